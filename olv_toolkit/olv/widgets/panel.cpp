/*
 * Wraps a content widget in a frame drawn from a border image, with or without the top edge.
 */
#include "olv/widgets/panel.h"

#include <QVBoxLayout>

namespace olv {

panel::panel(QWidget* content, bool topless) : QWidget(nullptr)
{
    init(content, topless);
}

void panel::init(QWidget* content, bool topless)
{
    const QString suffix = topless ? QStringLiteral("_topless") : QString();

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QWidget;
    // The name must match the selector below, or the border is not drawn.
    frame->setObjectName(QStringLiteral("olv--panel") + suffix);
    outer->addWidget(frame, 1);

    auto* inner = new QVBoxLayout(frame);
    inner->setSpacing(0);
    inner->setContentsMargins(3, topless ? 0 : 3, 3, 3);
    // The layout makes the frame the content's parent, so the panel deletes it.
    inner->addWidget(content, 1);

    // Both %1 take the suffix, giving `#olv--panel_topless` and `border_topless.png` when topless.
    setStyleSheet(QStringLiteral("#olv--panel%1 {border-style:solid; border-width:3px; "
                                 "border-image:url(:/gui/panel/border%1.png) 3 stretch;}")
                      .arg(suffix));
}

} // namespace olv
