/*
 * Keeps a set of buttons mutually exclusive through a shared list of raw pointers that they join
 * on construction and leave on destruction. Calls to setChecked enforce the group rules directly,
 * while a mouse click changes the state inside Qt first and is corrected afterwards by
 * group_integrity_check. Painting draws the frame from a flag that is refreshed from the checked
 * state when the button is set to follow it.
 */
#include "olv/widgets/button_toggle.h"

#include <QColor>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <utility>

namespace olv {

button_toggle::button_toggle(const QString& text, std::shared_ptr<group_list> group_, bool keep_one_checked_,
                             bool highlight_follows_checked_, QWidget* parent)
    : QPushButton(text, parent),
      group(group_ ? std::move(group_) : std::make_shared<group_list>()),
      keep_one_checked(keep_one_checked_),
      highlight_follows_checked(highlight_follows_checked_)
{
    setCheckable(true);
    group->push_back(this);
    // Qt's click handling toggles through the non-virtual QAbstractButton::setChecked and so
    // bypasses the one below; this slot applies the group rules afterwards.
    connect(this, &QAbstractButton::clicked, this, &button_toggle::group_integrity_check);
}

button_toggle::~button_toggle()
{
    // The list can outlive this button, and the remaining members call through its pointers.
    group->erase(std::remove(group->begin(), group->end(), this), group->end());
}

bool button_toggle::other_checked() const
{
    return std::any_of(group->begin(), group->end(),
                       [this](const button_toggle* member) { return member != this && member->isChecked(); });
}

void button_toggle::uncheck_others()
{
    // A copy: unchecking runs no code that changes the list, but a slot
    // connected to toggled() might.
    const group_list members = *group;
    for (button_toggle* member : members) {
        if (member != this) {
            // Callers run this only while this button is checked, so a member with
            // keep_one_checked finds another one checked and gives way.
            member->setChecked(false);
        }
    }
}

void button_toggle::setChecked(bool checked)
{
    // Returning for setChecked(true) as well loses nothing: the button is checked already and has
    // no others to uncheck.
    if (keep_one_checked && isChecked() && !other_checked()) {
        return;
    }
    QPushButton::setChecked(checked);
    if (isChecked()) {
        uncheck_others();
    }
    if (highlight_follows_checked) {
        highlighted = isChecked();
    }
}

void button_toggle::group_integrity_check(bool)
{
    if (keep_one_checked && !isChecked() && !other_checked()) {
        // Clicking the only checked button lands here: it is unchecked by now, so the guard in
        // setChecked lets it be checked again.
        setChecked(true);
    }
    if (isChecked()) {
        uncheck_others();
    }
}

void button_toggle::mousePressEvent(QMouseEvent* event)
{
    QPushButton::mousePressEvent(event);
    if (highlight_follows_checked) {
        highlighted = isChecked();
    }
    repaint();
}

void button_toggle::mouseReleaseEvent(QMouseEvent* event)
{
    QPushButton::mouseReleaseEvent(event);
    if (highlight_follows_checked) {
        highlighted = isChecked();
    }
    repaint();
}

void button_toggle::paintEvent(QPaintEvent* event)
{
    // A default QRect is 0 by 0 and counts as not set. A button 100 wide gets x 1 and width 98, so
    // the stroke covers 0 to 2 and 98 to 100.
    if (highlight_rect.width() == 0 && highlight_rect.height() == 0) {
        // Inside the button: the 2-pixel pen is centred on the outline.
        highlight_rect = QRect(1, 1, width() - 2, height() - 2);
    }
    if (highlight_follows_checked) {
        highlighted = isChecked();
    }
    QPushButton::paintEvent(event);
    if (highlighted) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(222, 222, 222), 2));
        painter.drawRect(highlight_rect);
    }
}

} // namespace olv
