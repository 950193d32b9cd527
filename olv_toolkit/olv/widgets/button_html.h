#pragma once

#include "olv/widgets/button.h"

#include <QString>

class QWidget;

namespace olv {

// An olv::button showing rich text: the HTML is laid out by a text document
// and drawn into a transparent pixmap of the document's size, which becomes
// the button's icon at its own size. Its release frame is the style-sheet
// border. GUI thread only.
class button_html : public button
{
    Q_OBJECT

public:
    explicit button_html(const QString& html, QWidget* parent = nullptr);
    explicit button_html(QWidget* parent = nullptr);
    ~button_html() override;
};

} // namespace olv
