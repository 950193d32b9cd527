#pragma once

#include <QPushButton>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class QMouseEvent;
class QPaintEvent;
class QWidget;

namespace olv {

// A checkable push button in a group of toggle buttons that share one list:
// checking one unchecks the others, and with keep_one_checked the checked one
// cannot be unchecked while no other member is checked. An optional light
// 2-pixel frame marks the button (by default round the whole button, inside
// it), following the checked state when highlight_follows_checked is set.
// GUI thread only.
class button_toggle : public QPushButton
{
    Q_OBJECT

public:
    using group_list = std::vector<button_toggle*>;

    // Appends the button to `group` (a new list of its own when null); the
    // destructor removes it. A click runs group_integrity_check.
    button_toggle(const QString& text, std::shared_ptr<group_list> group, bool keep_one_checked,
                  bool highlight_follows_checked, QWidget* parent = nullptr);
    ~button_toggle() override;

    // Hides the standard setChecked: keeps the button checked when
    // keep_one_checked is set and no other member is checked; checking it
    // unchecks every other member.
    void setChecked(bool checked);

public slots:
    // Checks the button again when keep_one_checked is set and no member is
    // checked, then unchecks the others while it is checked.
    void group_integrity_check(bool);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    // Whether a member other than this button is checked.
    bool other_checked() const;
    // Unchecks every other member through setChecked.
    void uncheck_others();

    std::shared_ptr<group_list> group;
    bool keep_one_checked = false;
    QRect highlight_rect;
    bool highlighted = false;
    bool highlight_follows_checked = false;
};

} // namespace olv
