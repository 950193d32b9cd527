/*
 * Replaces the bar's native look, since platform styles may ignore parts of a style sheet.
 */
#include "olv/widgets/progressbar.h"

#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>

namespace olv {

void style_progressbar(QProgressBar* bar)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("fusion"))) {
        // QWidget::setStyle does not take ownership, so the bar becomes the parent and the style
        // is deleted with it.
        fusion->setParent(bar);
        bar->setStyle(fusion);
    }
    bar->setStyleSheet(QStringLiteral("QProgressBar{    color: rgb(198,213,210);    "
                                      "background-color: rgb(47,47,47);    border: 2px solid rgb(55,63,61);    "
                                      "border-radius: 4px;    text-align: center;}"
                                      "QProgressBar::chunk{    background-color: rgb(91,91,91);    width: 5px}"));
}

} // namespace olv
