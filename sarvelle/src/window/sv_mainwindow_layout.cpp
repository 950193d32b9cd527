// The window's frame: the button row, the view-mode bar and the working area
// with the main view over the thumbnail strip and the side panel that the
// cells fill; the external view; and the top bar's own handlers (About, the
// changelog, Help and Process folder).

#include "window/sv_mainwindow.h"

#include "olv/app/language.h"
#include "olv/widgets/dialog_about.h"
#include "olv/widgets/label.h"
#include "olv/widgets/panel.h"
#include "olv/widgets/qt_layout.h"
#include "olv/widgets/qt_property.h"
#include "olv/widgets/style_scrollbars.h"

#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using namespace olv::qt;

// The Mask cell's icons use the same two colour values under names of their own, so a change here
// must be repeated there to keep the icons alike.
const olv::pixel_argb icon_colour(0xFFF0F0F0u);
const olv::pixel_argb icon_key(0xFF818885u);

// Chooses the setter in make_top_button: `tinted` goes through set_icon, `own` through
// set_multicolor_icon. Both receive the same two colours.
enum class icon_colours { tinted, own };

// The callers fill this by position, as in {icon, colours, header, checkable}. The last two are
// both bool, so a swapped pair still compiles and gives a button of the wrong type that also
// toggles.
struct top_button
{
    const char* icon;
    icon_colours colours;
    bool header;
    // True for the five view-mode buttons, which show a lasting state; the others act once per
    // click and stay false.
    bool checkable;
};

// Setting the type, the icon and the tool tip is all that happens here. The caller still has to
// place the button, connect its click and, where needed, gate its input.
olv::button_dark* make_top_button(const top_button& spec, const QString& tool_tip)
{
    auto* button = new olv::button_dark;
    if (spec.header) {
        button->set_type(QStringLiteral("header"));
    }
    if (spec.colours == icon_colours::own) {
        button->set_multicolor_icon(QString::fromLatin1(spec.icon), -1, -1, icon_colour, icon_key);
    } else {
        button->set_icon(QString::fromLatin1(spec.icon), -1, -1, icon_colour, icon_key);
    }
    button->setCheckable(spec.checkable);
    button->setToolTip(tool_tip);
    return button;
}

// The signs make the mode bar read as a sum: photo + mask + background = composite. The output
// view follows without a sign.
olv::label* make_sign(const QString& text)
{
    auto* sign = new olv::label(text);
    sign->setAlignment(Qt::AlignHCenter);
    // A Qt style sheet without a selector also reaches child widgets, so the sign switches off
    // both backgrounds itself rather than show an ancestor's picture behind its text.
    sign->setStyleSheet(QStringLiteral("font-size:24px;font-weight:bold;color:rgb(215,215,215);background-image:none;"
                                       "background-color:none;text-align:center;"));
    return sign;
}

// The about dialog and the changelog window: one each for the process, made
// on first use.
olv::dialog_about* about_dialog = nullptr;
// Closing this window only hides it, as WA_DeleteOnClose is not set, so the pointer stays good for
// the next opening.
QTextEdit* changelog_window = nullptr;

} // namespace

// Adds the button row and then the view-mode bar to central_layout, which must exist by then. Busy
// protection comes in two forms: Reset, Settings and Process folder ask refuse_while_busy when
// clicked, while the view-mode buttons are gated through gate_widget_input.
void MainWindow::add_top_bar()
{
    auto* button_row = new olv::qt::layout(1, true);
    central_layout->add(button_row, property::margin_top(5), property::height(27), property::row_height(32));

    button_reset = make_top_button({":/images/icon_undo.png", icon_colours::tinted, false, false},
        tr("Reset all values to their defaults"));
    button_row->add(button_reset, property::size(23, 22), property::margin_left(30), property::column_width(52));
    connect(button_reset, &QAbstractButton::clicked, this, [this] {
        // Reset empties the photo, its masks and the path field: never under
        // a running step.
        if (!refuse_while_busy(sv_input::reset)) {
            reset_all();
        }
    });

    button_settings = make_top_button({":/images/icon_settings.png", icon_colours::tinted, false, false},
        tr("Open the settings dialog"));
    button_row->add(button_settings, property::size(23, 22), property::margin_left(10), property::column_width(32));
    connect(button_settings, &QAbstractButton::clicked, this, [this] {
        if (!refuse_while_busy(sv_input::settings)) {
            open_settings_dialog();
        }
    });

    button_about = make_top_button({":/images/icon_about.png", icon_colours::tinted, false, false},
        tr("Show information about the application"));
    button_row->add(button_about, property::size(23, 22), property::margin_right(10));
    // No busy check is needed: show_about works on its own dialog and leaves the photo and its
    // masks alone.
    connect(button_about, &QAbstractButton::clicked, this, [this] { show_about(); });

    button_help = make_top_button({":/images/icon_help.png", icon_colours::tinted, false, false},
        tr("Show documentation, shortcuts and usage information"));
    button_row->add(button_help, property::size(23, 22), property::margin_right(30), property::column_width(52));
    // The %1 is handed over unfilled: open_help receives a pattern, not a finished path.
    connect(button_help, &QAbstractButton::clicked, this,
        [] { olv::open_help(QStringLiteral(":/help/index_%1.html")); });

    auto* mode_bar = new olv::qt::layout(1, true);
    central_layout->add(mode_bar,
        property::background_style_sheet(QStringLiteral(
            "background-color:none;background-image:url(:/images/head_medium_dark_without_shadow.png);")),
        property::style_sheet(QStringLiteral("background-color:none;background-image:none;")),
        property::row_height(66));

    button_view_mode_0 = make_top_button({":/images/icon_mode_0.png", icon_colours::tinted, true, true},
        tr("Switch to the photo view"));
    mode_bar->add(button_view_mode_0, property::size(68, 46), property::margin_left(30), property::column_width(98),
        property::background_disable);
    mode_bar->add(make_sign(QStringLiteral("+")), property::size(24, 30), property::column_width(30),
        property::background_disable);
    button_view_mode_1 = make_top_button({":/images/icon_mode_1.png", icon_colours::tinted, true, true},
        tr("Switch to the mask view"));
    mode_bar->add(button_view_mode_1, property::size(68, 46), property::column_width(68), property::background_disable);
    mode_bar->add(make_sign(QStringLiteral("+")), property::width(24), property::height(30),
        property::column_width(30), property::background_disable);
    button_view_mode_2 = make_top_button({":/images/icon_mode_2.png", icon_colours::own, true, true},
        tr("Switch to the background view"));
    mode_bar->add(button_view_mode_2, property::size(68, 46), property::column_width(68), property::background_disable);
    mode_bar->add(make_sign(QStringLiteral("=")), property::width(24), property::height(30),
        property::column_width(30), property::background_disable);
    button_view_mode_3 = make_top_button({":/images/icon_mode_3.png", icon_colours::own, true, true},
        tr("Switch to the composite view"));
    mode_bar->add(button_view_mode_3, property::size(68, 46), property::column_width(68), property::background_disable);
    button_view_mode_4 = make_top_button({":/images/icon_mode_4.png", icon_colours::own, true, true},
        tr("Switch to the output view"));
    mode_bar->add(button_view_mode_4, property::size(68, 46), property::margin_left(10), property::column_width(68),
        property::background_disable);

    // An exclusive group keeps exactly one mode button checked once the first has been set: a
    // click on the checked one does not clear it. The tool group in the Mask cell is deliberately
    // not exclusive.
    view_mode_group = new QButtonGroup(this);
    view_mode_group->setExclusive(true);
    int mode = 0;
    for (olv::button_dark* button :
        {button_view_mode_0, button_view_mode_1, button_view_mode_2, button_view_mode_3, button_view_mode_4}) {
        // The ids follow the order of the list, from 0 for the photo view to 4 for the output
        // view. Reordering the list renumbers the views and breaks the match with the button
        // names.
        view_mode_group->addButton(button, mode++);
        gate_widget_input(sv_input::view_control, {button});
    }
    // The first check comes after the button has joined the group, so the group knows it, and
    // before connect_view_mode_buttons, so that the handlers connected there do not react to it.
    button_view_mode_0->setChecked(true);
    connect_view_mode_buttons();

    button_delete = make_top_button({":/images/icon_trash_big.png", icon_colours::tinted, true, false},
        tr("Delete the current photo and saved image."));
    mode_bar->add(button_delete, property::size(46, 46), property::margin_left(50), property::column_width(96),
        property::background_disable);
    connect(button_delete, &QAbstractButton::clicked, this, &MainWindow::slot_remove_single);

    button_save_picture = make_top_button({":/images/icon_save_picture.png", icon_colours::own, true, false},
        tr("Save this photo"));
    mode_bar->add(button_save_picture, property::size(90, 46), property::margin_left(10), property::column_width(100),
        property::background_disable);
    connect(button_save_picture, &QAbstractButton::clicked, this, &MainWindow::slot_save_single);

    button_process_folder = make_top_button({":/images/icon_save_folder.png", icon_colours::tinted, true, false},
        tr("Process all photos from this folder"));
    mode_bar->add(button_process_folder, property::size(90, 46), property::margin_left(10),
        property::column_width(100), property::background_disable);
    // The busy check is the first step of process_folder itself, so the click handler needs none.
    connect(button_process_folder, &QAbstractButton::clicked, this, [this] { process_folder(); });

    // An empty widget that shows the logo as its background. It has no content to give it a size,
    // so the width and height passed below decide how much of the picture is seen.
    auto* logo = new QWidget;
    logo->setStyleSheet(QStringLiteral(
        "background-repeat:no-repeat;background-image:url(:/images/logo_head.png);background-color:none;"));
    mode_bar->add(logo, property::margin_right(10), property::width(217), property::height(49),
        property::background_disable);
}

// Must run before the other builders: it creates viewport_column, which add_thumbnail_strip
// appends to, graphics_view, which add_external_view passes on, and side_panel_layout for the
// cells.
void MainWindow::add_main_view()
{
    auto* working_area = new olv::qt::layout(2, false);

    auto* viewport = new QWidget;
    viewport_column = new QVBoxLayout(viewport);
    viewport_column->setContentsMargins(0, 0, 0, 0);
    viewport_column->setSpacing(0);

    // A QGraphicsView does not own its scene, so the window is made the parent. The scene in turn
    // owns the image item once it is added.
    auto* scene = new QGraphicsScene(this);
    scene_image_main = new scene_image;
    scene->addItem(scene_image_main);
    graphics_view = new olv_graphics_view(scene);
    graphics_view->setStyleSheet(QStringLiteral("background-color:rgb(0,0,0);border-style:none;"));
    olv::style_scrollbars(graphics_view);
    // Stretch 1 against the thumbnail strip's 0: the view takes all the height that the strip
    // leaves.
    viewport_column->addWidget(graphics_view, 1);
    working_area->add(viewport);

    auto* side_area = new QScrollArea;
    side_area->setStyleSheet(QStringLiteral("border-style:none;"));
    side_area->setContentsMargins(0, 0, 0, 0);
    side_area->setWidgetResizable(true);
    side_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hiding the bar does not stop sideways wheel movement from scrolling the panel; a disabled
    // bar takes no such input.
    side_area->horizontalScrollBar()->setEnabled(false);
    olv::style_scrollbars(side_area);
    auto* side_content = new QWidget;
    // QScrollArea wants the content's layout in place before setWidget. Cells added to it later
    // still show, because the area resizes its content.
    side_panel_layout = new QVBoxLayout(side_content);
    side_panel_layout->setContentsMargins(0, 0, 0, 0);
    side_panel_layout->setSpacing(0);
    side_area->setWidget(side_content);
    working_area->add(side_area, property::column_width(412));

    central_layout->add(working_area);
}

// Needs viewport_column from add_main_view and puts the strip below the main view.
void MainWindow::add_thumbnail_strip()
{
    thumbnail_area = new QScrollArea;
    thumbnail_area->setStyleSheet(QStringLiteral("border-style:none;"));
    thumbnail_area->setWidgetResizable(true);
    thumbnail_area->setAlignment(Qt::AlignTop);
    thumbnail_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbnail_area->setFixedHeight(100);
    olv::style_scrollbars(thumbnail_area);
    auto* strip = new QWidget;
    thumbnail_layout = new QHBoxLayout(strip);
    thumbnail_layout->setSpacing(15);
    // Of the fixed height of 100, the margins of 5 above and below leave at most 90 for a
    // thumbnail, and less while the horizontal scroll bar shows. The vertical bar is off, so
    // anything taller is cut.
    thumbnail_layout->setContentsMargins(10, 5, 10, 5);
    // Keeps a few thumbnails together at the left instead of spreading them over the width.
    thumbnail_layout->setAlignment(Qt::AlignLeft);
    thumbnail_area->setWidget(strip);
    viewport_column->addWidget(new olv::panel(thumbnail_area, false), 0);
}

// Needs graphics_view from add_main_view. The view is not shown here, and while it is hidden
// update_external_image copies nothing.
void MainWindow::add_external_view()
{
    auto* scene = new QGraphicsScene;
    // It draws the same images as the main item (`external` stays false).
    scene_image_external = new scene_image;
    scene->addItem(scene_image_external);
    external_view = new olv_graphics_view_external(graphics_view, nullptr, scene);
    // The view's constructor takes the scene, so the scene has to exist first; it becomes the
    // view's child only afterwards and is then deleted with it.
    scene->setParent(external_view);
}

// The dialog is built at the first call and reused; its position is worked out again at every
// call, since the window may have moved.
void MainWindow::show_about()
{
    if (about_dialog == nullptr) {
        about_dialog = new olv::dialog_about(
            nullptr, true, QStringLiteral("#logobg{ background-image:url(:/images/Head.png);}"), 90, 15);
        about_dialog->default_3rdparty_libs(true, true);
        auto* changelog = new olv::clickable_label(
            QStringLiteral("<span style=\"color:#728a84; text-decoration:underline;\">") + tr("Changelog") +
                QStringLiteral("</span><br>"),
            true);
        changelog->setCursor(Qt::PointingHandCursor);
        changelog->setAlignment(Qt::AlignHCenter);
        connect(changelog, &olv::clickable_label::clicked, this, [this] { show_changelog(); });
        about_dialog->main_layout->addWidget(changelog);
        // Measured after the changelog link has been added, so that the height has room for it.
        // The width gets a fifth more, cut to whole pixels: a hint of 333 gives 399.
        const QSize hint = about_dialog->sizeHint();
        about_dialog->setFixedHeight(hint.height());
        about_dialog->setFixedWidth(static_cast<int>(1.2 * hint.width()));
    }

    // Setting the fixed size has already resized the dialog, so its geometry is right even before
    // the first show. It is centred on the window: with the window at x 100 and 1200 wide, a
    // dialog 480 wide goes to 100 + 600 - 240 = 460.
    QRect placed = about_dialog->geometry();
    const QRect own = geometry();
    placed.moveTo(own.x() + own.width() / 2 - placed.width() / 2, own.y() + own.height() / 2 - placed.height() / 2);
    QScreen* screen = QGuiApplication::primaryScreen();
    // The dialog moves only if it would lie wholly on the primary screen. With the window on
    // another screen or partly off the edge, it stays where it was or where the system puts it.
    if (screen != nullptr && screen->geometry().contains(placed)) {
        about_dialog->setGeometry(placed);
    }
    // An open dialog must not keep the application running once the main window is closed.
    about_dialog->setAttribute(Qt::WA_QuitOnClose, false);
    about_dialog->show();
    // For a dialog that is already open but covered, show changes nothing; this brings it to the
    // front.
    about_dialog->raise();
}

QString MainWindow::changelog_text()
{
    QString text = tr("<h2>Sarvelle</h2>"
                      "<h3>2.6.9</h3><ul>"
                      "<li>Sarvelle keeps a brush file beside every photo and restores its markings.</li>"
                      "<li>Watched folders open new photos as they arrive.</li>"
                      "<li>Remote commands over the local connection.</li></ul>"
                      "<h3>2.6.0</h3><ul>"
                      "<li>AI background removal and AI shadows.</li>"
                      "<li>Output as PNG, JPEG, BMP, TIFF or TGA with the photo's metadata.</li></ul>");
    // Done after the translation, so it covers every language. Inserted text is not searched
    // again, so each name gains the suffix once, but a translation that already carries the suffix
    // would end up with it twice.
    text.replace(QStringLiteral("Sarvelle"), QStringLiteral("Sarvelle AI"));
    return text;
}

// The text and title are set only when the window is first made, so they keep the language of that
// moment.
void MainWindow::show_changelog()
{
    if (changelog_window == nullptr) {
        changelog_window = new QTextEdit;
        changelog_window->setHtml(changelog_text());
        changelog_window->setWindowTitle(tr("Changelog"));
        changelog_window->resize(700, 700);
        changelog_window->setMinimumSize(200, 100);
        changelog_window->setReadOnly(true);
        olv::style_scrollbars(changelog_window);
    }
    changelog_window->setStyleSheet(QStringLiteral(
        "color:rgb(184,196,191);border-color:rgb(99,99,99);font-size:12px;background-color:rgb(47,47,47);"));
    changelog_window->setAttribute(Qt::WA_QuitOnClose, false);
    changelog_window->show();
    changelog_window->raise();
}

// Checks first, then prepares, then queues the run. A refusal or a missing photo returns before
// the file name or either flag is touched.
void MainWindow::process_folder()
{
    if (refuse_while_busy(sv_input::save_folder)) {
        return;
    }
    if (!image_input_rotated) {
        // The saving dialog is put away before the failure is told, so that it does not stay up
        // for a save that will not happen.
        if (saving_dialog != nullptr) {
            saving_dialog->hide();
        }
        sv_tell(*this,
            sv_failure_with(tr("Error"),
                tr("There's no output image which could be saved.\nYou need to load a photo first."),
                QStringLiteral("SaveFailed")));
        return;
    }
    set_output_filename();
    // Both flags are set before the run is queued, so slot_save_folder finds them in place.
    folder_run_keep_settings = false;
    save_pending = true;
    // A zero timer starts the run from the event loop, after the click handler has returned. With
    // the window as its receiver, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, &MainWindow::slot_save_folder);
}
