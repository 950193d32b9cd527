#pragma once

#include <QPushButton>
#include <QRect>
#include <QString>

class QMouseEvent;
class QPaintEvent;
class QWidget;

namespace olv {

// A borderless push button that answers a release with a light 2-pixel frame
// for 200 ms: drawn round its highlight rectangle when that is valid, or as a
// style-sheet border otherwise. The release emits clicked(false), released()
// and toggled() itself; the standard release handling is not run.
// GUI thread only.
class button : public QPushButton
{
    Q_OBJECT

public:
    explicit button(const QString& text = QString(), QWidget* parent = nullptr);
    // The frame runs from (left + 4, top + 4) to (right + 1, bottom + 1) of r.
    button(QWidget* parent, const QRect& r);
    ~button() override;

    // Merges "name:value;" properties into the widget's style sheet, in
    // order: a property whose name (with its colon) is not in the sheet is
    // appended, one that is replaces the text from its name to the next
    // semicolon. A property already present with the same value ends the
    // merge and leaves the sheet as it was. An empty text changes nothing; a
    // missing final semicolon is added.
    static void merge_stylesheet(QWidget& widget, const QString& properties);

public slots:
    // Ends the release frame.
    void deaktivate_highlight();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    bool highlighted = false;
    QRect highlight_rect;
};

} // namespace olv
