/*
 * Shows a light frame for 200 ms after a mouse press on a flat push button is released. The
 * release handler sets the highlighted flag, starts a timer and emits the signals itself; the
 * timer's slot takes the flag back. Whether the highlight rectangle is valid decides how the frame
 * appears: painted over the finished button, or swapped into the style sheet by the property
 * merge.
 */
#include "olv/widgets/button.h"

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QTimer>

namespace olv {

namespace {

// Margin and border add up to 2 pixels in both states, so the content does not shift when the
// frame comes and goes.
const char* const frame_off = "border:none;margin:2px 2px 2px 2px;";
const char* const frame_on = "margin:0px 0px 0px 0px;border:2px solid rgb(222,222,222);";

} // namespace

button::button(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    merge_stylesheet(*this, QString::fromLatin1(frame_off));
    setFocusPolicy(Qt::NoFocus);
}

button::button(QWidget* parent, const QRect& r)
    : button(QString(), parent)
{
    // A default QRect() has right and bottom at -1, which gives (4, 4) to (0, 0): not valid, so
    // such a button uses the style-sheet frame.
    highlight_rect = QRect(QPoint(r.left() + 4, r.top() + 4), QPoint(r.right() + 1, r.bottom() + 1));
}

button::~button() = default;

void button::merge_stylesheet(QWidget& widget, const QString& properties)
{
    if (properties.isEmpty()) {
        return;
    }
    QString text = properties;
    if (!text.endsWith(QLatin1Char(';'))) {
        text += QLatin1Char(';');
    }
    QString sheet = widget.styleSheet();
    int start = 0;
    while (start < text.size()) {
        const int end = text.indexOf(QLatin1Char(';'), start);
        const QString property = text.mid(start, end - start + 1);
        start = end + 1;
        if (property.size() == 1) {
            continue; // an empty property
        }

        const int colon = property.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? property.chopped(1) : property.left(colon + 1);
        const int at = sheet.indexOf(name);
        if (at < 0) {
            sheet += property;
            continue;
        }
        const int semicolon = sheet.indexOf(QLatin1Char(';'), at);
        const int length = semicolon < 0 ? sheet.size() - at : semicolon - at + 1;
        if (sheet.midRef(at, length) == property) {
            return;
        }
        // With "border:none;margin:2px 2px 2px 2px;" in the sheet, merging frame_on first replaces
        // the margin text at position 12, then the border text at 0; the sheet keeps its own
        // order.
        sheet.replace(at, length, property);
    }
    widget.setStyleSheet(sheet);
}

void button::deaktivate_highlight()
{
    if (!highlight_rect.isValid()) {
        merge_stylesheet(*this, QString::fromLatin1(frame_off));
    }
    highlighted = false;
    update();
}

void button::mouseReleaseEvent(QMouseEvent*)
{
    // The standard release is not run, so the press's down state is ended
    // here; the button would stay drawn pressed otherwise.
    setDown(false);
    if (!highlight_rect.isValid()) {
        merge_stylesheet(*this, QString::fromLatin1(frame_on));
    }
    // Bound to this object, so a button destroyed within the 200 ms gets no call.
    QTimer::singleShot(200, this, &button::deaktivate_highlight);
    highlighted = true;
    update();
    emit clicked(false);
    emit released();
    emit toggled(isChecked());
}

void button::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (highlight_rect.isValid() && highlighted) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(222, 222, 222), 2));
        painter.drawRect(highlight_rect);
    }
}

} // namespace olv
