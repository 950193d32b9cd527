// Themes: saved pairs of a background image and a LUT, shown as tiles in the
// Theme cell. A click on a tile's picture loads both, "Save" replaces the
// tile's pair by the pair in use, the trash button deletes the tile and "+"
// adds one for the pair in use. The tiles are stored under the setting
// "themes" and rebuilt at start-up.

#include "workflow/sv_themes.h"

#include "workflow/sv_controls.h"

#include "window/sv_mainwindow.h"
#include "window/widget_theme.h"

#include "olv/core/json.h"
#include "olv/core/regular_file.h"
#include "olv/core/step_timer.h"
#include "olv/image/bounded_image_read.h"
#include "olv/image/image_decode.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/message_box.h"
#include "olv/widgets/panel.h"
#include "olv/widgets/widget_fold.h"

#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayoutItem>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <variant>

namespace {

const QString themes_key = QStringLiteral("themes");

// The text of a string member named key; empty when there is none.
QString member_text(const olv::json::object& object, const char* key)
{
    for (const auto& member : object) {
        if (member.first == key) {
            if (const auto* text = std::get_if<std::string>(&member.second)) {
                return QString::fromUtf8(text->data(), static_cast<int>(text->size()));
            }
            return QString();
        }
    }
    return QString();
}

} // namespace

QString sv_themes_json(const std::vector<sv_theme_paths>& themes)
{
    QJsonArray array;
    for (const sv_theme_paths& theme : themes) {
        QJsonObject object;
        object.insert(QStringLiteral("background"), theme.first);
        object.insert(QStringLiteral("lut"), theme.second);
        array.append(object);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

std::vector<sv_theme_paths> sv_themes_read(const QString& text)
{
    std::vector<sv_theme_paths> themes;
    const olv::json::value root = olv::json::interpret(text.toUtf8().toStdString());
    const auto* elements = std::get_if<olv::json::array>(&root);
    if (elements == nullptr) {
        return themes;
    }
    themes.reserve(elements->size());
    for (const olv::json::value& element : *elements) {
        if (const auto* object = std::get_if<olv::json::object>(&element)) {
            themes.emplace_back(member_text(*object, "background"), member_text(*object, "lut"));
        } else {
            themes.emplace_back(QString(), QString());
        }
    }
    return themes;
}

void MainWindow::add_theme_cell(QVBoxLayout* layout)
{
    fold_theme = new olv::widget_fold(tr("Theme"), nullptr, 300, false);
    auto* frame = new olv::panel(fold_theme, false);
    frame->setFixedWidth(400);
    layout->addWidget(frame);

    auto* tiles = new QWidget;
    theme_layout = new QHBoxLayout(tiles);
    theme_layout->setSpacing(12);
    theme_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    theme_layout->setContentsMargins(0, 5, 0, 5);

    auto* area = new QScrollArea;
    // The main window's own style sheet replaces this one.
    area->setStyleSheet(QStringLiteral("border-style:none;"));
    area->setWidgetResizable(true);
    area->setAlignment(Qt::AlignTop);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFixedHeight(100);
    area->setWidget(tiles);

    auto* add = new olv::button_dark;
    add->setFixedSize(20, 20);
    add->setToolTip(tr("Create a new theme from current lookup table (Photo section) and background image"));
    add->paint_callback = [](QPainter& painter) {
        QFont font = painter.font();
        font.setPixelSize(24);
        painter.setFont(font);
        painter.drawText(3, 16, QStringLiteral("+"));
    };
    fold_theme->insert_into_header_before_stretch(add);
    connect(add, &QPushButton::clicked, this, [this] {
        add_theme(sv_controls::text(le_background), sv_controls::text(le_lut));
        save_themes();
    });

    auto* content = new QHBoxLayout;
    content->setContentsMargins(10, 0, 15, 0);
    content->setSpacing(0);
    content->addWidget(area);
    fold_theme->set_content_layout(content);
}

void MainWindow::add_theme(const QString& background, const QString& lut)
{
    // Without the cell there is no row to hold a tile.
    if (theme_layout == nullptr) {
        return;
    }
    // The tile's picture is decoded in the image decoder program, and the
    // wait for it processes events.
    const sv_transition_guard transition(*this);
    auto* theme = new widget_theme(background, lut);
    theme_layout->addWidget(theme);
    connect(theme->b_apply, &QPushButton::clicked, this, [this, theme] { apply_theme(theme); });
    connect(theme->b_save, &QPushButton::clicked, this, [this, theme] { update_theme(theme); });
    connect(theme->b_delete, &QPushButton::clicked, this, [this, theme] { delete_theme(theme); });
}

void MainWindow::save_themes()
{
    // Without the cell no tile exists; the stored themes stay as they are.
    if (theme_layout == nullptr) {
        return;
    }
    std::vector<sv_theme_paths> themes;
    for (int i = 0; i < theme_layout->count(); ++i) {
        QLayoutItem* item = theme_layout->itemAt(i);
        if (auto* theme = qobject_cast<widget_theme*>(item != nullptr ? item->widget() : nullptr)) {
            themes.emplace_back(theme->background_path, theme->lut_path);
        }
    }
    // Written whatever the switch "sv_dont_save_settings" says: the user
    // asked for this change.
    settings.setValue(themes_key, sv_themes_json(themes));
}

void MainWindow::restore_themes()
{
    const QString text = settings.value(themes_key, QStringLiteral("[]")).toString();
    for (const sv_theme_paths& theme : sv_themes_read(text)) {
        add_theme(theme.first, theme.second);
    }
}

void MainWindow::apply_theme(widget_theme* theme)
{
    if (refuse_while_busy(sv_input::theme)) {
        return;
    }
    const sv_transition_guard transition(*this);
    olv::step_timer timer("select theme", true);
    // The tile's background is this photo's from now on; so is its LUT, in
    // place of a table the photo's brush file names but that did not open,
    // unless the tile's table is there and cannot be read (for whatever
    // reason the system gives, a folder on its way that cannot be searched
    // included): then the photo keeps its table, its field, its LUT switch
    // and its reference (the box names the file and the reason). Only a
    // table the system says is not there counts as missing. The tile's table
    // is read again even when it is the one in use, since the file may have
    // changed under the same time.
    const bool changed_before = controls_changed;
    controls_changed = true;
    bool lut_taken = true;
    if (!olv::nothing_at(theme->lut_path)) {
        lut_taken = load_lut(theme->lut_path, true);
    } else {
        // No table, or one that is gone: the identity, unless the person
        // finds the file when asked.
        reset_lut();
        load_lut(theme->lut_path);
    }
    if (lut_taken) {
        lut_unopened = unopened_reference();
    }
    timer.add_step("1");
    const bool background_taken = load_background(theme->background_path, true, true);
    timer.add_step("2");
    // Neither the table nor a background came: nothing of the photo changed,
    // and its brush file is not written for this click.
    if (!lut_taken && !background_taken) {
        controls_changed = changed_before;
    }
    if (!lut_taken || sv_controls::is_on(button_lut_enabled)) {
        update_images(nullptr, false);
    } else if (button_lut_enabled != nullptr) {
        // Its handler switches the LUT on and runs the compute pass.
        button_lut_enabled->click();
    }
}

void MainWindow::update_theme(widget_theme* theme)
{
    const QString background = sv_controls::text(le_background);
    const QString lut = sv_controls::text(le_lut);
    // The background as shown (the file may have changed since; a FIFO in
    // its place is not opened, and a picture of more pixels than a
    // background may have is not decoded).
    QImage image;
    QFile file;
    if (!background.isEmpty() && olv::open_regular_file(background, file)) {
        const olv::bounded_read read =
            olv::read_image_within(file, nullptr, olv::image_bound{0, olv::image_pixel_limit()});
        if (read.outcome == olv::bounded_read_outcome::too_large) {
            qWarning("The theme's background '%s' is %d x %d, more than the %llu megapixels this machine opens; the "
                     "tile shows black.",
                qUtf8Printable(background), read.declared.width(), read.declared.height(),
                static_cast<unsigned long long>(olv::image_megapixels(olv::image_pixel_limit(), false)));
        }
        image = read.image;
    }
    theme->lut_path = lut;
    theme->background_path = background;
    theme->thumbnail = widget_theme::make_thumbnail(image);
    theme->update();
    save_themes();
}

void MainWindow::delete_theme(widget_theme* theme)
{
    const QMessageBox::StandardButton answer = olv::message_box::question(this, tr("Delete theme?"),
        tr("Are you sure you want to delete this theme?"), QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
        QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        return;
    }
    theme_layout->removeWidget(theme);
    theme->deleteLater();
    save_themes();
}
