#include "window/widget_thumbnail.h"

#include "olv/core/packet.h"
#include "olv/core/step_timer.h"
#include "window/sv_mainwindow.h"
#include "workflow/sv_brush_file.h"

#include <QFileInfo>

#include <utility>

std::function<olv::exif_tag_map(const QString&)> widget_thumbnail::read_brush_tags = [](const QString& path) {
    return olv::exiftool::read_tags(path, false, false);
};

widget_thumbnail::widget_thumbnail(QString photo, QString mask, QWidget* parent)
    : QPushButton(parent)
    , photo_path(std::move(photo))
    , mask_path(std::move(mask))
{
    const QString brush = sv_brush_file::path_for(photo_path);
    if (!brush.isEmpty() && QFileInfo(brush).isFile()) {
        olv::packet packet;
        if (sv_brush_file::packet_in_tags(read_brush_tags(brush), packet) &&
            packet.uint8_values.size() > sv_brush_file::ai_shadow_ready) {
            ai_mask_flag = packet.uint8_values[sv_brush_file::ai_mask_ready] != 0;
            ai_shadow_flag = packet.uint8_values[sv_brush_file::ai_shadow_ready] != 0;
        }
    }

    setFixedSize(85, 76);
    setToolTip(tr("Load this photo and mask combination."));

    // The handler keeps its own copy: the strip may be rebuilt (and this
    // button deleted) while it runs.
    connect(this, &QPushButton::clicked, this, [photo = photo_path] { load_clicked_photo(photo); });
}

widget_thumbnail::~widget_thumbnail() = default;

void widget_thumbnail::load_clicked_photo(const QString& photo)
{
    MainWindow* window = MainWindow::instance;
    if (window == nullptr) {
        return;
    }
    olv::step_timer timer("clicked thumbnail", true);
    window->save_brush(false, QString(), true);
    timer.add_step("save_brush");
    if (!window->settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool()) {
        window->auto_save();
    }
    window->load_photo(photo, true, true, true, false);
}
