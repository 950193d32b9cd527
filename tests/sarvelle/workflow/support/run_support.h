#pragma once

// Helpers of the tests of saving and AI runs over a photo or a folder:
// photos with packed brush files that hold a ready AI mask (written by the
// window's own brush writer, so that no ML order is needed for them),
// loopback direct ML servers that answer with an ellipse and count the
// orders, and a watch that answers every modal box at once and records it.

#include "support/direct_ml_harness.h"
#include "support/window_fixture.h"
#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"

#include "../../../support/modal_dialog.h"
#include "../../../support/test_image_files.h"

#include "olv/widgets/message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace sarvelle_test {

// The workflow fixture with a photo folder "photos/" and an output folder
// "out/" in the test's folder (both paths end in "/"); the window saves into
// out/ on a transparent ground, with FreeImage ready.
class save_folders_fixture : public workflow_fixture
{
protected:
    save_folders_fixture()
    {
        olv::image_freeimage::init();
        QDir(folder.path()).mkpath(QStringLiteral("photos"));
        QDir(folder.path()).mkpath(QStringLiteral("out"));
        photos = file_path(QStringLiteral("photos")) + QLatin1Char('/');
        out = file_path(QStringLiteral("out")) + QLatin1Char('/');
        window->save_folder = out;
        window->graphics_view->background_type = 0;
    }

    QString photos;
    QString out;
};

// Writes a gradient PNG photo of size (40 x 30 unless told); with
// with_ready_mask also its brush file holding an AI mask (a disc), which
// leaves the photo loaded in the window.
inline void prepare_photo(MainWindow& window, const QString& path, bool with_ready_mask, QSize size = QSize(40, 30))
{
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(size.width(), size.height()), path, FIF_PNG));
    if (!with_ready_mask) {
        return;
    }
    testing::internal::CaptureStdout();
    // A file written before under the same name may be gone: write it again.
    window.last_brush_save = brush_save_record{};
    window.load_photo(path, true, true, true, false);
    window.image_mask_ai = make_subject_disc(size.width(), size.height());
    window.update_image_mask_combined_rotated();
    window.brush_markings_changed = true;
    window.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(window.ai_mask_ready);
    ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(path))) << path.toStdString();
}

// Starts the servers of the background removal process (networks of edge
// 64) for the window, each answering with an ellipse touching the middle of
// every edge; "use_hd_mode_for_bgr_when_available" is turned off.
inline bool start_ellipse_servers(MainWindow& window, olv_test::direct_ml_servers& servers)
{
    MainWindow::register_metatypes();
    window.settings.setValue(QStringLiteral("use_hd_mode_for_bgr_when_available"), false);
    if (!start_direct_ml(window, servers, enums::GenericBackgroundRemoval, 64)) {
        return false;
    }
    servers.answer_with_ellipses();
    return true;
}

// The orders the servers have received.
inline int orders_received(olv_test::direct_ml_servers& servers)
{
    int count = 0;
    for (auto& entry : servers.by_id) {
        count += entry.second->received_count();
    }
    return count;
}

// Answers every modal dialog at once with Ok and records its title and
// text, so that an unexpected box can neither hang a test nor go unseen.
class box_watch
{
public:
    box_watch()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget());
            if (dialog != nullptr && dialog->isVisible()) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                titles << dialog->windowTitle();
                texts << (box != nullptr ? box->text() : QString());
                qt_own_box.push_back(box != nullptr && dynamic_cast<olv::message_box*>(box) == nullptr &&
                                     box->parentWidget() == nullptr);
                dialog->done(QMessageBox::Ok);
            }
        });
        timer_.start(5);
    }
    box_watch(const box_watch&) = delete;
    box_watch& operator=(const box_watch&) = delete;

    QStringList titles;
    QStringList texts;
    // Per box: Qt's own message box (not the kit's) without a parent.
    std::vector<bool> qt_own_box;

private:
    QTimer timer_;
};

// A folder run's end as its box says it: "<done> of <total> photos <verb>;
// not <verb>: <entry>, <entry>", each entry "<file name> (<reason>)".
struct run_end
{
    // -1 when the text is no such end.
    int done = -1;
    int total = -1;
    QStringList left_out;
    // The file names of left_out.
    QStringList named() const
    {
        QStringList names;
        for (const QString& entry : left_out) {
            names << entry.section(QStringLiteral(" ("), 0, 0);
        }
        return names;
    }
};

inline run_end read_run_end(const QString& text, const QString& verb)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^(\\d+) of (\\d+) photos %1; not %1: (.*\\))$")
                               .arg(QRegularExpression::escape(verb)))
            .match(text);
    run_end end;
    if (!match.hasMatch()) {
        return end;
    }
    end.done = match.captured(1).toInt();
    end.total = match.captured(2).toInt();
    for (const QString& entry : match.captured(3).split(QStringLiteral("), "))) {
        end.left_out << (entry.endsWith(QLatin1Char(')')) ? entry : entry + QLatin1Char(')'));
    }
    return end;
}

} // namespace sarvelle_test
