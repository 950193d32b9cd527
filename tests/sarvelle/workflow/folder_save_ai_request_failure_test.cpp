// A folder save started by a companion (ExportAllInFolder) over a.png, b.png
// and c.png, none with an AI mask yet, whose AI mask request for b.png fails
// for another cause than memory (the service answers that it could not
// compute the mask): the companion hears one AIFailed that names b.png
// ("Path") with the cause; b.png gets no cut-out, and the run goes on to
// c.png and ends with one FolderRunDone that counts a.png and c.png as saved
// and names b.png with the request's failure.

#include "support/workflow_fixture.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <vector>

namespace {

using sarvelle_test::entries;

class folder_save_ai_request_failure : public sarvelle_test::save_folders_fixture
{
protected:
    folder_save_ai_request_failure()
    {
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_jpeg", false);
    }
    ~folder_save_ai_request_failure() override { window->ml_integration.stop(); }

    // The notices the companion heard named name.
    std::vector<QVariantMap> heard(const QString& name) const
    {
        std::vector<QVariantMap> found;
        for (const QVariantMap& notice : peer.notices) {
            if (notice.value("Name").toString() == name) {
                found.push_back(notice);
            }
        }
        return found;
    }

    QString names_heard() const
    {
        QStringList names;
        for (const QVariantMap& notice : peer.notices) {
            names << notice.value("Name").toString();
        }
        return names.join(", ");
    }

    olv_test::direct_ml_servers servers;
    sarvelle_test::action_done_peer peer;
};

TEST_F(folder_save_ai_request_failure, names_the_photo_without_its_mask_and_saves_no_cut_out_of_it)
{
    MainWindow& w = *window;
    const QString b = photos + "b.png";
    const QSize size(60, 45);
    sarvelle_test::prepare_photo(w, photos + "a.png", false, size);
    // b.png is red all over: the stand-in service knows it by that (in the
    // service's colours) and cannot compute its mask.
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::solid_image(size.width(), size.height(), 0xFFFF0000u), b, FIF_PNG));
    sarvelle_test::prepare_photo(w, photos + "c.png", false, size);
    ASSERT_FALSE(HasFailure());
    load_photo_file(photos + "a.png");
    ASSERT_FALSE(w.ai_mask_ready);
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    const QString cannot = olv_standin::could_not_compute(QStringLiteral("the network gave no mask"));
    for (auto& entry : servers.by_id) {
        entry.second->set_async_compute(
            [cannot](olv_standin::direct_image_source source, int edge, olv_standin::direct_result_sink done) {
                const QImage image = source();
                const QRgb middle = image.pixel(edge / 2, edge / 2);
                olv_standin::direct_result result;
                if (qRed(middle) >= 200 && qGreen(middle) <= 50 && qBlue(middle) <= 50) {
                    result.failure = cannot;
                } else {
                    result = olv_test::ellipse_mask_result(image, edge);
                }
                QTimer::singleShot(0, [done, result] { done(result); });
                return olv_standin::direct_job_drop([] {});
            });
    }
    ASSERT_TRUE(peer.connect_remote(w));

    testing::internal::CaptureStdout();
    peer.call(QStringLiteral("DoAction"), {{QStringLiteral("Name"), QStringLiteral("ExportAllInFolder")}});
    const bool ended = olv_test::process_events_until(
        [&w] {
            return !w.save_pending && w.folder_run_photo.isEmpty() && !w.is_busy_saving &&
                   !w.ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool();
        },
        120000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << "the run did not end: " << names_heard().toStdString();
    peer.wait_for(QStringLiteral("FolderRunDone"), 20000);
    ASSERT_TRUE(peer.settle());

    // One AIFailed, for b.png, with the service's word.
    const std::vector<QVariantMap> failed = heard("AIFailed");
    ASSERT_EQ(failed.size(), 1u) << names_heard().toStdString();
    EXPECT_EQ(failed.front().value("Path").toString().toStdString(), b.toStdString());
    const QString cause = failed.front().value("Message").toString();
    EXPECT_TRUE(cause.startsWith("Error while getting AI mask: ") && cause.contains(cannot)) << cause.toStdString();
    for (const char* beside : {"SaveFailed", "OutOfMemory", "ActionFailed", "AIUnreachable"}) {
        EXPECT_TRUE(heard(beside).empty()) << beside << " in " << names_heard().toStdString();
    }

    // a.png and c.png are saved; b.png is named with its request's failure.
    EXPECT_EQ(entries(out), (QStringList{"a_sv_transparent_background.png", "c_sv_transparent_background.png"}));
    EXPECT_EQ(heard("ImageSaved").size(), 2u) << names_heard().toStdString();
    const std::vector<QVariantMap> done = heard("FolderRunDone");
    ASSERT_EQ(done.size(), 1u) << names_heard().toStdString();
    const QString told = done.front().value("Message").toString();
    EXPECT_EQ(done.front().value("Done").toInt(), 2) << told.toStdString();
    EXPECT_EQ(done.front().value("Total").toInt(), 3) << told.toStdString();
    const QStringList left_out = done.front().value("LeftOut").toStringList();
    ASSERT_EQ(left_out.size(), 1) << told.toStdString();
    EXPECT_TRUE(left_out.front().startsWith("b.png (AI mask request failed: ") && left_out.front().contains(cannot))
        << told.toStdString();
}

} // namespace
