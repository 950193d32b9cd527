// A service's result of a background-removal order as the task worker takes
// it: the "image" (a PNG, decoded by FreeImage from memory once its
// signature and declared size pass) and the two boxes, then
// the mask post-processing to the photo's size. Whatever arrives, the task
// ends exactly once, and a task that ends well holds an 8-bit mask of the
// photo's size.
//
// Input: one byte of flags (bit 0: high definition; bit 1: the rest is the
// image file itself, sent with fixed boxes; otherwise the rest is the
// result object as JSON text), then the rest.
#include "ml/task_worker.h"

#include "olv/image/image_freeimage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int photo_edge = 16;

void ignore_message(QtMsgType, const QMessageLogContext&, const QString&)
{
}

void fail(const char* what)
{
    std::fprintf(stderr, "ml_task_result: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_ml_task_result";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const olv::image_freeimage freeimage_setup(1, 1, false);
    static const bool quiet = (qInstallMessageHandler(&ignore_message), true);
    (void)quiet;
    (void)freeimage_setup;

    if (size < 1) {
        return 0;
    }
    const bool hd = (data[0] & 1) != 0;
    const bool raw_image = (data[0] & 2) != 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    QJsonObject obj;
    if (raw_image) {
        obj.insert(QStringLiteral("image"), QString::fromLatin1(rest.toBase64()));
        obj.insert(QStringLiteral("precise_bb"), QJsonArray{2, 2, 10, 10});
        obj.insert(QStringLiteral("expanded_bb"), QJsonArray{1, 1, 14, 14});
    } else {
        obj = QJsonDocument::fromJson(rest).object();
    }

    task_info info;
    info.order_code = enums::Generic_Background_Removal_SD;
    info.mask_rescale_filter = 2;
    info.hd_mode = hd;
    info.steps = {hd ? task_step::receive_hd_result : task_step::receive_sd_result, task_step::process_alpha_mask};
    info.expanded_box = QRect(QPoint(2, 2), QPoint(13, 13));
    info.input_image = FreeImage_Allocate(photo_edge, photo_edge, 32);
    ml_service_output_def def;
    def.image_size = QSize(photo_edge, photo_edge);
    def.output_type = 3;

    int done = 0;
    {
        TaskWorker worker(&info);
        QObject::connect(&worker, &TaskWorker::done, [&done](task_info*) { ++done; });
        worker.data_from_ml_service(info.order_code, def, obj);
        for (int i = 0; i < 50 && done == 0; ++i) {
            QCoreApplication::processEvents();
        }
    }
    if (done != 1) {
        fail("the task did not end exactly once");
    }
    if (info.error_text.isEmpty()) {
        FIBITMAP* mask = info.result_image;
        if (mask == nullptr || FreeImage_GetBPP(mask) != 8 || FreeImage_GetWidth(mask) != unsigned(photo_edge)
            || FreeImage_GetHeight(mask) != unsigned(photo_edge)) {
            fail("a task that ended well without an 8-bit mask of the photo's size");
        }
    }
    unload_task_images(info);
    return 0;
}
