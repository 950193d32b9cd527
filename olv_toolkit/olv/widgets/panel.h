#pragma once

#include <QWidget>

namespace olv {

// A frame round one content widget: a 3-pixel border image on every side, or
// on every side but the top when `topless`. The frame widget is a child named
// "olv--panel" (or "olv--panel_topless") that holds the content; the panel
// owns both. GUI thread only.
class panel : public QWidget
{
public:
    // A panel without parent, built by init().
    panel(QWidget* content, bool topless);

    // Builds the structure (panel layout -> frame widget -> content, margins
    // 3 all round, top 0 when topless) and applies the border sheet.
    void init(QWidget* content, bool topless);
};

} // namespace olv
