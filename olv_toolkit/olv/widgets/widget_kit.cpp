#include "olv/widgets/widget_kit.h"

#include <QFont>
#include <QString>
#include <QtGlobal>

// Q_INIT_RESOURCE declares a function at global scope, so it is called from
// outside any namespace.
static void olv_register_widget_kit_resources()
{
    Q_INIT_RESOURCE(widget_kit);
}

namespace olv {

void init_widget_kit()
{
    olv_register_widget_kit_resources();
    QFont::insertSubstitution(QStringLiteral("FreeSansBold"), QStringLiteral("FreeSans"));
}

} // namespace olv
