#pragma once
// Dark, thin scroll bars without arrow buttons for a scroll area.

#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>

namespace olv {

// The sheets of the two bars: 11 pixels thick on the dark panel colour, a
// round black handle of at least 20 pixels and no arrow buttons.
inline const char* scrollbar_sheet_vertical()
{
    return "QScrollBar:vertical { border: none; background: rgb(47,47,47); width: 11px; margin: 0px 0px 0px 0px; }"
           " QScrollBar::handle:vertical { border: 1px solid black; border-radius: 5px; background: black;"
           " min-height: 20px; }"
           " QScrollBar::add-line:vertical { background: black; height: 0px; subcontrol-position: bottom;"
           " subcontrol-origin: margin; }"
           " QScrollBar::sub-line:vertical { background: black; height: 0px; subcontrol-position: top;"
           " subcontrol-origin: margin; }";
}

inline const char* scrollbar_sheet_horizontal()
{
    return "QScrollBar:horizontal { border: none; background: rgb(47,47,47); height: 11px; margin: 0px 0px 0px 0px; }"
           " QScrollBar::handle:horizontal { border: 1px solid black; border-radius: 5px; background: black;"
           " min-width: 20px; }"
           " QScrollBar::add-line:horizontal { background: black; width: 0px; subcontrol-position: left;"
           " subcontrol-origin: margin; }"
           " QScrollBar::sub-line:horizontal { background: black; width: 0px; subcontrol-position: right;"
           " subcontrol-origin: margin; }";
}

// Gives both scroll bars of the area (any QAbstractScrollArea) the "fusion"
// style, owned by the area, and their sheets: the vertical bar first.
template <typename T>
void style_scrollbars(T* area)
{
    QStyle* style = QStyleFactory::create(QStringLiteral("fusion"));
    if (style != nullptr) {
        style->setParent(area);
    }
    QScrollBar* vertical = area->verticalScrollBar();
    QScrollBar* horizontal = area->horizontalScrollBar();
    if (style != nullptr) {
        vertical->setStyle(style);
    }
    vertical->setStyleSheet(QString::fromLatin1(scrollbar_sheet_vertical()));
    if (style != nullptr) {
        horizontal->setStyle(style);
    }
    horizontal->setStyleSheet(QString::fromLatin1(scrollbar_sheet_horizontal()));
}

} // namespace olv
