/*
 * Implements two foldable sections. The first keeps its state in the checked state of its header
 * button: a click runs a group of parallel height animations, whose ranges and durations
 * set_content_layout has to fill in beforehand, and the signals follow when the group finishes.
 * The second, in namespace qt, has no animations of its own. It keeps a folded flag, finds its
 * cell in the enclosing grid through layout::widgets_in_cells and asks that cell to resize its
 * row, remembering the open height for the way back.
 */
#include "olv/widgets/widget_fold.h"

#include "olv/widgets/qt_layout.h"
#include "olv/widgets/qt_property.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace olv {

namespace {

const char* const tool_tip_style = "QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
                                   "background-color:rgb(47,47,47);}";

QPropertyAnimation* animation_at(QParallelAnimationGroup& group, int index)
{
    // The unchecked cast relies on the constructor adding only QPropertyAnimation objects. Indexes
    // 0 and 1 are the section's minimum and maximum height, index 2 is the content area's maximum
    // height.
    return static_cast<QPropertyAnimation*>(group.animationAt(index));
}

} // namespace

// ---------------------------------------------------------------- widget_fold

widget_fold::widget_fold(const QString& title, QAbstractButton* header_button, int32_t duration, bool open_at_start,
                         QWidget* parent)
    : QWidget(parent)
    , header_button_(header_button)
    , duration_(duration)
    , open_at_start_(open_at_start)
{
    setStyleSheet(QStringLiteral("*{color:rgb(150,150,150);}"));
    // Noted before header_button_ is filled in, because the header row needs it below: the
    // section's own check box shows the title itself, while a supplied button gets a separate
    // label.
    const bool own_button = header_button_ == nullptr;
    if (own_button) {
        header_button_ = new QCheckBox(title);
        header_button_->setStyleSheet(QStringLiteral("QCheckBox{font-size: 16px;}"
                                                     "QCheckBox::indicator:unchecked{image:url(:/gui/fold_closed.png);}"
                                                     "QCheckBox::indicator:checked{image:url(:/gui/fold_open.png);}")
                                      + QString::fromLatin1(tool_tip_style));
    }
    // A supplied button must be checkable too, since its checked state is what is_folded reads.
    // setChecked doesn't emit clicked, so no animation starts here.
    header_button_->setCheckable(true);
    header_button_->setChecked(open_at_start_);

    content_area_.setObjectName(QStringLiteral("olv--widget_fold.scroll"));
    content_area_.setStyleSheet(QStringLiteral("olv--widget_fold.scroll { border: none; }"));
    content_area_.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    content_area_.setFrameShape(QFrame::NoFrame);
    // Holds the content at height 0 until set_content_layout knows how tall it is.
    content_area_.setMinimumHeight(0);
    content_area_.setMaximumHeight(0);

    // The order matters: animation_at and the loops in set_content_layout address these by index.
    animation_group_.addAnimation(new QPropertyAnimation(this, "minimumHeight"));
    animation_group_.addAnimation(new QPropertyAnimation(this, "maximumHeight"));
    animation_group_.addAnimation(new QPropertyAnimation(&content_area_, "maximumHeight"));

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    header_row_ = new QHBoxLayout;
    header_row_->setContentsMargins(10, 5, 10, 5);
    header_row_->setSpacing(10);
    header_row_->addWidget(header_button_);
    if (!own_button) {
        auto* label = new QLabel(title);
        label->setStyleSheet(QStringLiteral("QLabel{font-size: 16px; }"));
        header_row_->addWidget(label);
    }
    header_row_->addStretch(1);
    column->addLayout(header_row_);
    column->addWidget(&content_area_, 1);
    setLayout(column);

    // clicked rather than toggled drives the animation, so setChecked alone changes the state
    // without moving anything; open, close and toggle therefore emit clicked themselves.
    connect(header_button_, &QAbstractButton::clicked, this, &widget_fold::start_animation);
}

void widget_fold::start_animation(bool checked)
{
    // The start values describe the initial state, so going back to it means running backward.
    // With open_at_start_ false, checking the button runs forward from closed to open; with it
    // true, checking runs backward to the open start values.
    animation_group_.setDirection(checked == open_at_start_ ? QAbstractAnimation::Backward
                                                            : QAbstractAnimation::Forward);
    // start() does nothing on a running group, so a click during a run just reverses it from where
    // it is.
    animation_group_.start();
}

void widget_fold::set_content_layout(QLayout* content_layout)
{
    // A widget refuses a new layout while it still has one, so the old one goes first. Deleting a
    // layout doesn't delete the widgets it arranged.
    delete content_area_.layout();
    content_area_.setLayout(content_layout);

    const int content_height = content_layout->sizeHint().height();
    // Taking off the area's current maximum leaves the header part. On the first call that maximum
    // is 0: a hint of 34 with content of 200 gives 34 closed and 234 open.
    const int closed_height = sizeHint().height() - content_area_.maximumHeight();
    const int open_height = closed_height + content_height;
    if (open_at_start_) {
        content_area_.setMaximumHeight(content_height);
        setMinimumHeight(open_height);
        setMaximumHeight(open_height);
    }
    for (int i = 0; i < animation_group_.animationCount(); ++i) {
        animation_at(animation_group_, i)->setDuration(duration_);
    }
    for (int i = 0; i < 2; ++i) {
        // Minimum and maximum get the same range, so the section's height is pinned at each step.
        // With the heights 34 and 234, a section open at start runs from 234 to 34, another from
        // 34 to 234.
        animation_at(animation_group_, i)->setStartValue(open_at_start_ ? open_height : closed_height);
        animation_at(animation_group_, i)->setEndValue(open_at_start_ ? closed_height : open_height);
    }
    QPropertyAnimation* content = animation_at(animation_group_, 2);
    content->setStartValue(open_at_start_ ? content_height : 0);
    content->setEndValue(open_at_start_ ? 0 : content_height);

    // Once only, however often the content is replaced.
    connect(&animation_group_, &QAbstractAnimation::finished, this, &widget_fold::animation_finished,
            Qt::UniqueConnection);
}

void widget_fold::animation_finished()
{
    // The button already holds the new state when the run ends, so it tells which way the section
    // went. opened or closed is emitted before state_changed.
    const bool open = header_button_->isChecked();
    if (open) {
        emit opened();
    } else {
        emit closed();
    }
    emit state_changed(open);
}

void widget_fold::set_folded(bool folded)
{
    if (folded == is_folded()) {
        return;
    }
    if (folded) {
        close();
    } else {
        open();
    }
}

bool widget_fold::is_folded() const
{
    // Changes at the click, not at the end of the animation: during a run this already reports the
    // state being moved to.
    return !header_button_->isChecked();
}

void widget_fold::open()
{
    if (!is_folded()) {
        return;
    }
    // The state is set before clicked is emitted, so slots that ask is_folded see the new one.
    header_button_->setChecked(true);
    emit header_button_->clicked(true);
}

void widget_fold::close()
{
    if (is_folded()) {
        return;
    }
    header_button_->setChecked(false);
    emit header_button_->clicked(false);
}

void widget_fold::toggle()
{
    // Being folded now means being open afterwards, so the old state serves directly as the new
    // checked value.
    const bool open = is_folded();
    header_button_->setChecked(open);
    emit header_button_->clicked(open);
}

void widget_fold::insert_into_header_before_stretch(QWidget* widget, int stretch, Qt::Alignment alignment)
{
    header_row_->insertWidget(header_row_->count() - 1, widget, stretch, alignment);
}

void widget_fold::insert_into_header_after_stretch(QWidget* widget, int stretch, Qt::Alignment alignment)
{
    // The constructor's stretch takes the spare width, so widgets appended behind it gather at the
    // far end in call order.
    header_row_->addWidget(widget, stretch, alignment);
}

QHBoxLayout* widget_fold::get_fold_row_layout() const
{
    return header_row_;
}

void widget_fold::set_alternate_button_design()
{
    // This replaces the button's whole sheet, which is why the tool tip rule is added again. The
    // other rules select QCheckBox and don't style another kind of button.
    header_button_->setStyleSheet(
        QStringLiteral("QCheckBox{font-size:16px;spacing:7px;}"
                       "QCheckBox::indicator:unchecked{image:url(:/gui/checkbox/icon_arrow_down_2.png);"
                       "width:14px;height:14px;}"
                       "QCheckBox::indicator:checked  {image:url(:/gui/checkbox/icon_arrow_up_2.png);"
                       "width:14px;height:14px;}")
        + QString::fromLatin1(tool_tip_style));
}

// ---------------------------------------------------------------- qt::widget_fold

namespace qt {

widget_fold::widget_fold(const QString& title, QPushButton* header_button, double duration, int32_t header_height,
                         QWidget* parent)
    : QWidget(parent)
    , main_layout_(new olv::qt::layout(2, false))
    , header_height_(header_height)
    , title_layout_(new olv::qt::layout(1, false))
    , content_layout_(new olv::qt::layout(1, false))
    , duration_(duration)
    , header_button_(header_button)
{
    if (header_button_ == nullptr) {
        header_button_ = new QPushButton(QStringLiteral("fold"));
        // Only the section's own button has its text switched between "fold" and "unfold"; a
        // supplied one keeps its text.
        own_button_ = true;
    }
    main_layout_->add(header_button_, [this] { on_click(); }, property::row_height(header_height_));

    // A hint of 75 gives a column of 55; a hint of exactly 20 would give 0, and the header height
    // is used instead.
    int32_t first_width = header_button_->sizeHint().width() - 20;
    if (first_width == 0) {
        first_width = header_height_;
    }
    // at() throws for a widget that isn't listed, so this has to come after the button was added.
    olv::qt::layout::widgets_in_cells.at(header_button_)->resize_column(first_width);

    main_layout_->add(title_layout_, 1, 0);
    if (!title.isEmpty()) {
        title_layout_->add(new QLabel(title));
    }
    main_layout_->add(content_layout_, property::column_span(2), property::height(400), property::margin_top(0));

    // The enclosing grid places the section only once it is laid out.
    for (int i = 0; i < 2; ++i) {
        // Runs when control is back in the event loop, and not at all if the section is destroyed
        // first. Outside a grid own_row_height gives -1 and the content cell keeps its height of
        // 400.
        QTimer::singleShot(0, this, [this] {
            const int32_t height = own_row_height();
            auto found = main_layout_->cells.find(cell_position{0, 1});
            if (height >= 0 && found != main_layout_->cells.end()) {
                found->second.height = static_cast<float>(height);
            }
        });
    }

    setLayout(main_layout_);
    QWidget* top = window();
    const QSize size = top->size();
    // Resizing to the current size would change nothing, so the window grows by one pixel and is
    // then put back.
    top->resize(size.width(), size.height() + 1);
    top->resize(size);
    top->repaint();
}

int32_t widget_fold::own_row_height() const
{
    // The const_cast is only for the lookup, as the map's key is a non-const pointer. The result
    // is -1 when the section is in no grid, and 0 when its row has no entry in row_heights.
    auto found = olv::qt::layout::widgets_in_cells.find(const_cast<widget_fold*>(this));
    if (found == olv::qt::layout::widgets_in_cells.end() || found->second->parent_layout == nullptr) {
        return -1;
    }
    const cell& own = *found->second;
    const std::vector<int32_t>& heights = own.parent_layout->row_heights;
    return own.row >= 0 && static_cast<size_t>(own.row) < heights.size() ? heights[static_cast<size_t>(own.row)] : 0;
}

void widget_fold::on_click()
{
    folded_ = !folded_;
    // Unfolding goes back to the height saved at the last fold. A row of 300 with a header of 20
    // saves 300 and shrinks to 20, and the next click returns it to 300.
    int32_t new_height = saved_height_;
    if (folded_) {
        const int32_t current = own_row_height();
        // Outside a grid there is no height to save, so the earlier one is kept. The flag, the
        // button text and the signal change all the same.
        if (current >= 0) {
            saved_height_ = current;
        }
        new_height = header_height_;
        if (own_button_) {
            header_button_->setText(QStringLiteral("unfold"));
        }
    } else if (own_button_) {
        header_button_->setText(QStringLiteral("fold"));
    }
    auto found = olv::qt::layout::widgets_in_cells.find(this);
    if (found != olv::qt::layout::widgets_in_cells.end()) {
        found->second->resize_row(new_height, static_cast<float>(duration_));
    }
    emit folded(!folded_);
}

} // namespace qt

} // namespace olv
