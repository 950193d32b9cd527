/*
 * Makes a strip button, paints it and loads its photo on a click. The constructor takes the brush
 * file's flags and sets the name's weight once, while paintEvent looks up the picture, the
 * background and the current photo's AI state in MainWindow at each paint. The click ends in the
 * static load_clicked_photo, which uses only the path it was given and MainWindow::instance. It
 * writes the brush file, then saves automatically, then loads, and a failed first step stops the
 * rest.
 */
#include "window/widget_thumbnail.h"

#include "olv/core/step_timer.h"
#include "olv/widgets/label.h"
#include "window/olv_graphics_view.h"
#include "window/sv_mainwindow.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_brush_flag_cache.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_controls.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// True when the decoded-image cache holds the photo as a photo and the mask
// as a mask.
bool both_buffered(const MainWindow* window, const QString& photo, const QString& mask)
{
    if (window == nullptr) {
        return false;
    }
    const std::vector<buffered_image>& cache = window->buffered_images;
    const auto holds = [&cache](const QString& path, int kind) {
        return std::any_of(cache.begin(), cache.end(),
            [&](const buffered_image& entry) { return entry.kind == kind && entry.path == path; });
    };
    // The kind has to match as well as the path: when photo and mask are the same file, the cache
    // needs two entries for it, one of each kind.
    return holds(photo, 0) && holds(mask, 1);
}

} // namespace

std::function<olv::exif_tag_map(const QString&)> widget_thumbnail::read_brush_tags = [](const QString& path) {
    return olv::exiftool::read_tags(path, false, false);
};

widget_thumbnail::widget_thumbnail(QString photo, QString mask, QWidget* parent)
    : QPushButton(parent)
    , photo_path(std::move(photo))
    , mask_path(std::move(mask))
{
    const QString brush = sv_brush_file::path_for(photo_path);
    // Without a brush file both flags stay false and the dot shows red.
    if (!brush.isEmpty()) {
        const sv_brush_file::ai_flags flags = sv_brush_flag_cache::flags_of(brush, read_brush_tags);
        ai_mask_flag = flags.ai_mask;
        ai_shadow_flag = flags.ai_shadow;
    }

    setFixedSize(85, 76);
    setToolTip(tr("Load this photo and mask combination."));

    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(2, 2, 2, 2);
    setLayout(layout);

    // The file name up to its first ".".
    const QString name = QFileInfo(photo_path).baseName();
    label = new olv::label(name, this);
    // The weight is set before the name is measured below. Bold text is wider, so measuring first
    // could centre a name that no longer fits its label.
    if (both_buffered(MainWindow::instance, photo_path, mask_path)) {
        QFont font = label->font();
        font.setWeight(75);
        label->setFont(font);
    }
    // The label is 75 wide, so a name below 76 fits completely.
    if (QFontMetrics(label->font()).horizontalAdvance(name) < 76) {
        label->setAlignment(Qt::AlignCenter);
        layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);
    } else {
        // A long name shows its end.
        label->setAlignment(Qt::AlignRight);
        layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    label->setFixedSize(75, 20);
    label->setToolTip(name);
    layout->addWidget(label, 0, Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);

    // The handler keeps its own copy: the strip may be rebuilt (and this
    // button deleted) while it runs.
    connect(this, &QPushButton::clicked, this, [photo = photo_path] { load_clicked_photo(photo); });
}

widget_thumbnail::~widget_thumbnail() = default;

QRect widget_thumbnail::picture_rect(QSize thumbnail, QSize button)
{
    // An empty height would be a divisor of 0 below.
    if (thumbnail.width() <= 0 || thumbnail.height() <= 0) {
        return QRect();
    }
    const double r = static_cast<double>(thumbnail.width()) / static_cast<double>(thumbnail.height());
    int w = 0;
    int h = 0;
    // Comparing with 1.5, the shape of the 75 x 50 box, keeps both sides within it. A 400 x 200
    // thumbnail gives 75 x 37, a 100 x 200 one 25 x 50, and 300 x 200 fills the box.
    if (r > 1.5) {
        w = 75;
        h = static_cast<int>(75.0 / r);
    } else {
        w = static_cast<int>(r * 50.0);
        h = 50;
    }
    // In the 85 x 76 button a 75 x 37 picture starts at x = 5 and y = 19 + 10 = 29; the added 10
    // moves it down, away from the name.
    return QRect((button.width() - w) / 2, (button.height() - h) / 2 + 10, w, h);
}

void widget_thumbnail::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    const MainWindow* window = MainWindow::instance;
    QPainter painter(this);

    bool mask_ready = ai_mask_flag;
    bool shadow_ready = ai_shadow_flag;
    const bool current = window != nullptr && photo_path == sv_controls::text(window->le_photo);
    if (current) {
        // The flags from the constructor can be out of date for the photo being worked on, so the
        // window's live state replaces them.
        mask_ready = window->ai_mask_ready;
        shadow_ready = window->ai_shadow_ready;
        painter.setPen(QPen(QColor(198, 213, 210), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(0, 0), QPoint(width() - 1, height() - 1)));
    }

    // The main view's background under the picture.
    QBrush fill(Qt::NoBrush);
    // Without a window or view the type counts as 0 and there is no tile, so the brush stays
    // empty.
    const olv_graphics_view* view = window != nullptr ? window->graphics_view : nullptr;
    const int background_type = view != nullptr ? view->background_type : 0;
    if (background_type == 1) {
        fill = QBrush(Qt::white);
    } else if (background_type == 2) {
        fill = QBrush(Qt::black);
    } else if (view != nullptr && !view->background_tile.isNull()) {
        fill = QBrush(view->background_tile);
    }
    painter.setPen(Qt::NoPen);

    if (window != nullptr) {
        // The picture is looked up by the mask's key, not the photo's. If there is no entry, the
        // picture is left out and the dot is still drawn.
        const auto found = window->thumbnail_cache.find(sv_brush_file::key_for(mask_path));
        if (found != window->thumbnail_cache.end()) {
            const QImage& thumbnail = found->second;
            // A thumbnail without pixels ends the painting here.
            if (thumbnail.width() <= 0 || thumbnail.height() <= 0) {
                return;
            }
            const QRect target = picture_rect(thumbnail.size(), size());
            painter.setBrush(fill);
            // The background goes first, so it shows through the thumbnail's transparent pixels.
            painter.drawRect(target);
            painter.drawImage(target, thumbnail);
        }
    }

    // The status dot: the AI mask's state, and on its right half the AI
    // shadow's where the ML service makes shadows.
    const bool request_running = current && window->ai_state[0] == 2;
    // A running request gives yellow whatever the ready flag says, on both halves of the dot, and
    // only on the current photo's button.
    const auto state_colour = [request_running](bool ready) {
        if (request_running) {
            return QColor(192, 192, 0);
        }
        return ready ? QColor(0, 192, 0) : QColor(192, 0, 0);
    };
    const QRect dot(5, 25, 10, 10);
    painter.setBrush(state_colour(mask_ready));
    if (window != nullptr && window->ml_integration.generate_shadow_mask_available()) {
        // Qt counts pie angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 90 and sweeping 180 covers the left half, starting at -90 the right half.
        painter.drawPie(dot, 90 * 16, 180 * 16);
        painter.setBrush(state_colour(shadow_ready));
        painter.drawPie(dot, -90 * 16, 180 * 16);
        // The ellipse below then draws only an outline and leaves both halves visible. Without
        // shadows the brush is still set, and the same ellipse fills the whole dot.
        painter.setBrush(Qt::NoBrush);
    }
    painter.setPen(QPen(QColor(32, 32, 32), 2));
    painter.drawEllipse(dot);
}

void widget_thumbnail::load_clicked_photo(const QString& photo)
{
    MainWindow* window = MainWindow::instance;
    // input_waits receives the same call with its own copy of the path. When it returns true, this
    // run ends before anything is saved or loaded.
    if (window == nullptr || window->input_waits(sv_input::thumbnail, [photo] { load_clicked_photo(photo); })) {
        return;
    }
    // The guard lives until the function returns, so the saving and the loading both happen under
    // it.
    const sv_transition_guard transition(*window);
    olv::step_timer timer("clicked thumbnail", true);
    // This has to come before load_photo, while the window still holds the photo whose brush is
    // written.
    if (!sv_write_brush_before_leaving(*window)) {
        // Staying on the photo: the strip still marks it (the frame follows
        // the photo shown) and scrolls back to it.
        window->scroll_to_current_thumbnail();
        return;
    }
    timer.add_step("save_brush");
    // A missing setting counts as false, so the automatic save runs here by default.
    if (!window->settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool()) {
        window->auto_save();
    }
    window->load_photo(photo, true, true, true, false);
}
