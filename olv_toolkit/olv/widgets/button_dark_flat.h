#pragma once

#include "olv/widgets/button_dark.h"

#include <QString>

class QWidget;

namespace olv {

// A dark button on the flat blank border image with grey text, brighter while
// checked. Its style-sheet pieces have no placeholders, so type, alignment,
// padding and text colour do not reach its base rule. GUI thread only.
class button_dark_flat : public button_dark
{
    Q_OBJECT

public:
    explicit button_dark_flat(const QString& text = QString(), QWidget* parent = nullptr);
    ~button_dark_flat() override;
};

} // namespace olv
