#include "olv/app/application_log.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace olv {

namespace {

QPointer<application_log>& the_log()
{
    static QPointer<application_log> log;
    return log;
}

} // namespace

application_log::application_log(QObject* parent) : QObject(parent)
{
    if (the_log().isNull()) {
        the_log() = this;
    }
}

application_log::~application_log() = default;

application_log* application_log::instance()
{
    return the_log().data();
}

void application_log::install_shortcuts(QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    for (const char* keys : {"Ctrl+Shift+L", "Ctrl+Shift+R"}) {
        auto* shortcut = new QShortcut(QKeySequence(QLatin1String(keys)), widget);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &application_log::open_log_window);
    }
}

} // namespace olv
