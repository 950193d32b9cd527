#pragma once

// Foldable sections: a titled panel whose content opens and closes when its
// header is clicked. olv::widget_fold animates its height; olv::qt::widget_fold
// is the older section on the cell grid layout, which changes the height of
// its own row in the enclosing cell grid instead. GUI thread only.

#include <QParallelAnimationGroup>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <cstdint>

class QAbstractButton;
class QHBoxLayout;
class QLayout;
class QPushButton;

namespace olv::qt {
class layout;
}

namespace olv {

class widget_fold : public QWidget
{
    Q_OBJECT

public:
    // header_button: checked means open; null makes a check box showing the
    // title (otherwise a label after the button shows it). duration: of the
    // height animations, in ms. open_at_start: the state the section starts
    // in; the animations run forward away from it and backward back to it.
    widget_fold(const QString& title, QAbstractButton* header_button, int32_t duration, bool open_at_start,
                QWidget* parent = nullptr);

    // Puts the layout into the content area (an earlier one is deleted) and
    // sets the heights and the animations from its size hint.
    void set_content_layout(QLayout* content_layout);
    // Brings the section into the state with animation; nothing happens when
    // it already is in it.
    void set_folded(bool folded);
    bool is_folded() const; // the header button is not checked

    // Inserts before the header row's last item: the stretch, as long as
    // nothing was appended after it.
    void insert_into_header_before_stretch(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    // Appends at the right end of the header row.
    void insert_into_header_after_stretch(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    QHBoxLayout* get_fold_row_layout() const;
    // The arrow look for the header button.
    void set_alternate_button_design();

    QAbstractButton* header_button() const { return header_button_; }
    QScrollArea* content_area() { return &content_area_; }
    QParallelAnimationGroup* animation_group() { return &animation_group_; }

public slots:
    // Each sets the header button's state and emits its clicked(), which
    // starts the animation; open() and close() do nothing in that state.
    void open();
    void close();
    void toggle();

signals:
    // After the animation has finished.
    void opened();
    void closed();
    void state_changed(bool open);

private:
    void start_animation(bool checked);
    void animation_finished();

    QAbstractButton* header_button_ = nullptr;
    QParallelAnimationGroup animation_group_;
    QScrollArea content_area_;
    int32_t duration_;
    bool open_at_start_;
    QHBoxLayout* header_row_ = nullptr;
};

namespace qt {

// Header button at column 0 and the title at column 1 of row 0, content at
// row 1 across both columns. A click sets the height of the section's own
// row in the enclosing cell grid to the header height (folded) or back to
// the height it had before (open).
class widget_fold : public QWidget
{
    Q_OBJECT

public:
    // header_button: null makes a push button "fold" whose text the section
    // then switches between "fold" and "unfold". duration: accepted for the
    // row resize, which does not animate.
    widget_fold(const QString& title, QPushButton* header_button, double duration, int32_t header_height,
                QWidget* parent = nullptr);

    olv::qt::layout* get_content_layout() const { return content_layout_; }
    QPushButton* header_button() const { return header_button_; }
    bool is_folded() const { return folded_; }

signals:
    // True when the section is open after the change.
    void folded(bool open);

private:
    void on_click();
    // The height of the row holding this section in the enclosing cell grid;
    // -1 when the section is in none.
    int32_t own_row_height() const;

    olv::qt::layout* main_layout_;
    bool own_button_ = false;
    bool folded_ = false;
    int32_t header_height_;
    int32_t saved_height_ = 25;
    olv::qt::layout* title_layout_;
    olv::qt::layout* content_layout_;
    double duration_;
    QPushButton* header_button_;
};

} // namespace qt

} // namespace olv
