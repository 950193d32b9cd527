// The Save cell: the output folder and the output size options that the
// composition reads when it builds the output preview and the saved image.

#include "window/sv_mainwindow.h"

#include "olv/widgets/panel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

// The output-folder dialog's start folder: "path_save", else "photo_path",
// else the Pictures folder; the Pictures folder when nothing exists there.
QString save_dialog_start(const QSettings& settings)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The inner default counts only when "path_save" is absent. A stored "path_save" whose folder
    // is gone does not fall back to "photo_path": the check below goes straight to Pictures.
    QString folder =
        settings.value(QStringLiteral("path_save"), settings.value(QStringLiteral("photo_path"), pictures))
            .toString();
    if (!QFileInfo::exists(folder)) {
        folder = pictures;
    }
    // The stored output folder ends in a slash, so one is taken off before the file name is joined
    // on: "/home/a/out/" becomes "/home/a/out/dummy.file", not "/home/a/out//dummy.file".
    if (folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    return folder + QStringLiteral("/dummy.file");
}

// One fixed size for the four number fields, so that those of the "X:" row and the margin row line
// up in the grid. The caller places the field; the parent owns it.
olv::lineedit* make_number_field(QWidget* parent)
{
    auto* field = new olv::lineedit(parent);
    field->setFixedSize(40, 20);
    return field;
}

} // namespace

// Creates the controls as children of the section's content area, connects them, sets their
// initial states and then hands over the grid. save_folder must already hold the output folder,
// because the path field takes its first text from it. Meant for a single call: another would
// build a second section, overwrite the member pointers and add to
// widgets_without_background_image again.
void MainWindow::add_save_cell(QVBoxLayout* side_panel)
{
    // 1. The section, open at start.
    fold_save = new olv::widget_fold(tr("Save"), nullptr, 300, true);
    auto* frame = new olv::panel(fold_save, false);
    frame->setFixedWidth(400);
    side_panel->addWidget(frame);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(10, 0, 15, 10);
    grid->setHorizontalSpacing(4);
    // Column 4, which holds the scaling box in row 7, takes the spare width. X and Y therefore
    // stay together on the left, while the padding and margin fields with their units stay on the
    // right.
    grid->setColumnStretch(4, 1);

    // The controls live in the section's content area from the start: the
    // four size choices are one exclusive choice through their shared
    // parent.
    QWidget* content = fold_save->content_area();

    // A pass only where its result is on screen: the output view.
    auto option_changed = [this] {
        // The lambda captures nothing but this, so the copy held by each connection stays valid
        // after the method has returned.
        if (view_mode == 4) {
            update_images(nullptr, false);
        }
    };

    // 2. The controls.
    auto* folder_button = new olv::button_dark(content);
    folder_button->set_icon(QStringLiteral(":/images/icon_open.png"), -1, -1, olv::pixel_argb(0xFFF0F0F0u),
        olv::pixel_argb(0xFF818885u));
    folder_button->set_style(true, true, true, true);
    folder_button->setToolTip(
        tr("Select image output directory. All processed images will be saved into this folder."));
    folder_button->setFixedSize(23, 22);
    grid->addWidget(folder_button, 0, 0);
    connect(folder_button, &QPushButton::clicked, this, [this] {
        if (refuse_while_busy(sv_input::output_folder)) {
            return;
        }
        // The dialog runs its own event loop: the output it names is not
        // changed under a step meanwhile.
        const sv_transition_guard dialog(*this, sv_busy_kind::dialog);
        const QString chosen = QFileDialog::getExistingDirectory(this, tr("choose directory to save images to"),
            save_dialog_start(settings), QFileDialog::ShowDirsOnly);
        // A cancelled dialog returns an empty string; the folder, the stored setting and the
        // output name then stay as they were.
        if (chosen.isEmpty()) {
            return;
        }
        // The dialog returns the folder without a closing slash, and save_folder is kept with one:
        // "/home/a/out" is stored as "/home/a/out/". save_dialog_start takes it off again.
        save_folder = chosen + QLatin1Char('/');
        settings.setValue(QStringLiteral("path_save"), save_folder);
        set_output_filename();
    });

    // Read-only, so typing cannot change the folder: a new one comes in through the button, which
    // also stores it in the settings.
    le_output_path = new olv::lineedit(save_folder, content);
    le_output_path->setReadOnly(true);
    le_output_path->setFixedHeight(22);
    grid->addWidget(le_output_path, 0, 1, 1, 8);

    // Row 1 holds no widget; its minimum height makes the gap, as row 4 does further down. A new
    // row in between means renumbering the rows below it.
    grid->setRowMinimumHeight(1, 5);

    auto* title = new olv::label(tr("Output Size"), content);
    title->setStyleSheet(QStringLiteral("font-size:16px;"));
    grid->addWidget(title, 2, 0, 1, 8);

    rb_output_keep_size = new olv::radio(tr("Keep original size"), content);
    rb_output_keep_size->setToolTip(
        tr("Save the result in the size of the loaded foreground photo (background mode black, white or "
           "transparent) or in the size of the background photo"));
    grid->addWidget(rb_output_keep_size, 3, 0, 1, 9);
    // clicked is used rather than toggled: switching between exclusive buttons toggles two of them
    // but clicks one, so the output is refreshed once. setChecked does not emit clicked, so
    // setting a button from code starts no pass.
    connect(rb_output_keep_size, &QAbstractButton::clicked, this, option_changed);

    grid->setRowMinimumHeight(4, 7);

    auto* subtitle = new olv::label(tr("Subject size relative options:"), content);
    subtitle->setStyleSheet(QStringLiteral("font-weight:bold;"));
    grid->addWidget(subtitle, 5, 0, 1, 8);

    cb_output_shrink_rect_as_subject_size = new olv::checkbox(
        tr("Use Shrink Mask rectangle instead of automatic\nbounding box to determine subject size"), content, false);
    grid->addWidget(cb_output_shrink_rect_as_subject_size, 6, 1, 1, 8);
    connect(cb_output_shrink_rect_as_subject_size, &QAbstractButton::clicked, this, [this, option_changed] {
        // Stored at each click whatever view is shown; only the refresh that follows depends on
        // the output view.
        settings.setValue(QStringLiteral("cb_output_shrink_rect_as_subject_size"),
            cb_output_shrink_rect_as_subject_size->isChecked());
        option_changed();
    });

    rb_output_size = new olv::radio(tr("X:"), content);
    rb_output_size->setToolTip(tr("Save the image in a specific size.\nWhen the background mode is black, white or "
                                  "transparent, you can add some space around the cropped subject.\nThe bounding "
                                  "box of the subject can be displayed by the turquoise rectangle button."));
    grid->addWidget(rb_output_size, 7, 0);
    connect(rb_output_size, &QAbstractButton::clicked, this, option_changed);

    le_output_size_x = make_number_field(content);
    grid->addWidget(le_output_size_x, 7, 1);
    // Unlike clicked, textChanged also fires when code sets a new text, and it fires at each
    // keystroke: typing 1920 into the empty field asks for four passes in the output view. Code
    // that fills the field without wanting a pass has to block its signals.
    connect(le_output_size_x, &QLineEdit::textChanged, this, option_changed);

    grid->addWidget(new olv::label(tr("Y:"), content), 7, 2);

    le_output_size_y = make_number_field(content);
    grid->addWidget(le_output_size_y, 7, 3);
    connect(le_output_size_y, &QLineEdit::textChanged, this, option_changed);

    combo_output_scaling = new olv::combobox(false, content);
    // The visible texts are translated, so the mode is to be told by the item's data or index,
    // never by its text. Both are 0 for Fit and 1 for Fill; keep them equal if an item is added.
    combo_output_scaling->addItem(tr("Fit", "Mode in Save panel"), 0);
    combo_output_scaling->addItem(tr("Fill", "Mode in Save panel"), 1);
    combo_output_scaling->setMaxVisibleItems(5);
    combo_output_scaling->setToolTip(
        tr("Select scaling mode.\nFit: Keep aspect ratio of the subjects bounding box and fit it into the specified "
           "size as large as possible.\nFill: Same as Fit and fill the canvas with the background color to the "
           "specified size."));
    combo_output_scaling->setFixedHeight(20);
    grid->addWidget(combo_output_scaling, 7, 4);
    // Connected after the items are added, because the first item put into an empty combo box
    // becomes the current one and would already emit this signal.
    connect(combo_output_scaling, &QComboBox::currentTextChanged, this, option_changed);

    // Kept in a local, like margin_label below, because step 4 lists it together with its field;
    // the "Y:" label is not on that list.
    auto* padding_label = new olv::label(tr("incl. padding:"), content);
    grid->addWidget(padding_label, 7, 5, Qt::AlignRight);

    le_output_size_border = make_number_field(content);
    grid->addWidget(le_output_size_border, 7, 6);
    connect(le_output_size_border, &QLineEdit::textChanged, this, option_changed);

    rb_output_size_px = new olv::radio(tr("px"), content);
    grid->addWidget(rb_output_size_px, 7, 7);
    connect(rb_output_size_px, &QAbstractButton::clicked, this, option_changed);
    rb_output_size_percent = new olv::radio(tr("%"), content);
    grid->addWidget(rb_output_size_percent, 7, 8);
    connect(rb_output_size_percent, &QAbstractButton::clicked, this, option_changed);
    // The unit buttons share their parent with the four size choices. Without a group of their own
    // they would join that exclusive choice, and clicking "px" would uncheck the chosen size
    // option.
    output_size_unit_group = new QButtonGroup(this);
    output_size_unit_group->setExclusive(true);
    output_size_unit_group->addButton(rb_output_size_px);
    output_size_unit_group->addButton(rb_output_size_percent);

    rb_output_keep_motive = new olv::radio(tr("Keep size of subject"), content);
    rb_output_keep_motive->setToolTip(
        tr("Crop the resulting image to the first pixel which is not fully transparent and add a margin around the "
           "subject if needed.\nThe bounding box of the subject can be displayed by the turquoise rectangle "
           "button."));
    grid->addWidget(rb_output_keep_motive, 8, 0, 1, 5, Qt::AlignLeft);
    connect(rb_output_keep_motive, &QAbstractButton::clicked, this, option_changed);

    auto* margin_label = new olv::label(tr("plus margin:"), content);
    grid->addWidget(margin_label, 8, 5, Qt::AlignRight);

    le_output_keep_motive_border = make_number_field(content);
    grid->addWidget(le_output_keep_motive_border, 8, 6);
    connect(le_output_keep_motive_border, &QLineEdit::textChanged, this, option_changed);

    rb_output_keep_motive_px = new olv::radio(tr("px"), content);
    grid->addWidget(rb_output_keep_motive_px, 8, 7);
    connect(rb_output_keep_motive_px, &QAbstractButton::clicked, this, option_changed);
    rb_output_keep_motive_percent = new olv::radio(tr("%"), content);
    grid->addWidget(rb_output_keep_motive_percent, 8, 8);
    connect(rb_output_keep_motive_percent, &QAbstractButton::clicked, this, option_changed);
    // A second group keeps the margin's unit apart from the padding's: one can be in percent while
    // the other is in pixels.
    keep_motive_unit_group = new QButtonGroup(this);
    keep_motive_unit_group->setExclusive(true);
    keep_motive_unit_group->addButton(rb_output_keep_motive_px);
    keep_motive_unit_group->addButton(rb_output_keep_motive_percent);

    rb_output_only_center = new olv::radio(tr("Keep size, only center subject"), content);
    rb_output_only_center->setToolTip(
        tr("Crop the subject and center it in a canvas which has the size of the original image.\nThe bounding box "
           "of the subject can be displayed by the turquoise rectangle button."));
    grid->addWidget(rb_output_only_center, 9, 0, 1, 9, Qt::AlignLeft);
    connect(rb_output_only_center, &QAbstractButton::clicked, this, option_changed);

    // 3. The initial states; setting them runs no handler.
    rb_output_keep_size->setChecked(true);
    // Each unit group starts with one button checked; as the groups are exclusive, a click can
    // move the choice but not clear it, so a reader finds exactly one unit per group.
    rb_output_size_px->setChecked(true);
    rb_output_keep_motive_px->setChecked(true);
    {
        // The box stands at Fit since its first item was added, so moving to Fill would emit
        // currentTextChanged and run option_changed. The braces end the blocking right after the
        // change, leaving later choices by the user connected.
        const QSignalBlocker quiet(combo_output_scaling);
        combo_output_scaling->setCurrentIndex(1);
    }

    // A running save reads the options: they are not changed under it.
    gate_widget_input(sv_input::output_option,
        {rb_output_keep_size, cb_output_shrink_rect_as_subject_size, rb_output_size, le_output_size_x,
            le_output_size_y, combo_output_scaling, le_output_size_border, rb_output_size_px, rb_output_size_percent,
            rb_output_keep_motive, le_output_keep_motive_border, rb_output_keep_motive_px,
            rb_output_keep_motive_percent, rb_output_only_center});

    // 4. The options that apply only to the plain background types.
    widgets_without_background_image.insert(widgets_without_background_image.begin(),
        {rb_output_keep_motive, rb_output_keep_motive_percent, rb_output_keep_motive_px, rb_output_size_percent,
            rb_output_size_px, rb_output_only_center, le_output_keep_motive_border, le_output_size_border,
            padding_label, margin_label, combo_output_scaling});

    // 5.
    set_output_filename();

    // 6.
    grid->setRowStretch(10, 1);
    // The grid is attached once its rows are complete. Row 10 is empty and takes the spare height,
    // which keeps rows 0 to 9 together at the top.
    fold_save->set_content_layout(grid);
}
