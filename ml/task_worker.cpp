/*
 * Works through a task record's step list, whose head is the current step. A create step asks for
 * an order and then waits; the service's parameters arrive through params_from_ml_service, which
 * has the image scaled, encoded as JPEG and submitted, and the answer arrives through
 * data_from_ml_service, which has the mask checked and stored. do_step_done removes the head and,
 * when no answer is awaited, schedules the next step. An error, a cancellation or an empty list
 * leads to end_task, which sets ended and emits done; steps and answers that come later find ended
 * set and return.
 */
#include "ml/task_worker.h"

#include "ml/banded_rescale.h"
#include "ml/freeimage_memory_io.h"

#include "olv/core/out_of_memory.h"
#include "olv/core/thread.h"
#include "olv/image/image_freeimage.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Upper limit for a mask's sides whatever the definition says. At one byte per pixel a mask of
// this size takes 16384 * 16384 bytes, which is 256 MiB.
constexpr int max_mask_edge = 16384;

// The sides a PNG file declares in its IHDR chunk (which follows the
// signature); false for bytes that are no PNG or whose sides are 0 or beyond
// 2^31 - 1.
bool png_declared_size(const QByteArray& data, QSize& size)
{
    static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    // The 24 bytes are the signature (8), the chunk's length (4) and type (4), then width and
    // height (4 each). Hence the type is read at 12 and the sides at 16 and 20.
    if (data.size() < 24 || std::memcmp(data.constData(), signature, sizeof(signature)) != 0 ||
        std::memcmp(data.constData() + 12, "IHDR", 4) != 0) {
        return false;
    }
    const auto big_endian = [&data](int at) {
        // The bytes are read as unsigned because a plain char may be negative and would spill ones
        // into the higher bits. The bytes 00 00 04 00 give 1024.
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    };
    const quint32 width = big_endian(16);
    const quint32 height = big_endian(20);
    if (width == 0 || height == 0 || width > quint32(INT_MAX) || height > quint32(INT_MAX)) {
        return false;
    }
    size = QSize(int(width), int(height));
    return true;
}

// Save flags of a request image: quality 100, 4:2:2 chroma subsampling.
constexpr int request_jpeg_flags = JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_422;

int step_number(task_step step)
{
    return static_cast<int>(step);
}

// Limits a coordinate to one network size outside the image on either side: for 1024 the range is
// -1024 to 2048. A box may thus reach past the edge, while absurd values cannot overflow the
// arithmetic in scale_network_box.
int clamp_coordinate(int value, int network_size)
{
    const int n = std::max(network_size, 1);
    return std::clamp(value, -n, 2 * n);
}

// A box [x1, y1, x2, y2] (x2 and y2 one past the last column and row) as an
// inclusive QRect, or no box when the value is not an array of 4 elements.
// what names the box in the message.
bool read_box(const QJsonObject& obj, const char* key, QRect* box, QString* error, const char* what)
{
    const QJsonValue value = obj.value(QLatin1String(key));
    // A value that is no array becomes an empty one and fails the length test. The elements are
    // not checked: one that is not a number reads as 0.
    const QJsonArray array = value.toArray();
    if (array.size() != 4) {
        *error = QStringLiteral("No valid %1 bounding box received: type=%2, when converted to array length is %3.")
                     .arg(QLatin1String(what))
                     .arg(int(value.type()))
                     .arg(array.size());
        return false;
    }
    // Turns an exclusive end into the last row or column: [10, 20, 110, 220] becomes columns 10 to
    // 109 and rows 20 to 219. INT_MIN is kept as it is, because subtracting 1 from it would
    // overflow.
    const auto last = [](int end) { return end == INT_MIN ? INT_MIN : end - 1; };
    *box = QRect(QPoint(array.at(0).toInt(), array.at(1).toInt()),
                 QPoint(last(array.at(2).toInt()), last(array.at(3).toInt())));
    return true;
}

} // namespace

bool encode_request_jpeg(FIBITMAP* image, QByteArray* out, bool* out_of_memory)
{
    if (out_of_memory != nullptr) {
        *out_of_memory = false;
    }
    out->clear();
    // Cleared so that a failure here is not reported with the text of an earlier one.
    olv::last_freeimage_error.clear();
    if (image == nullptr) {
        return false;
    }
    byte_array_io_handle handle{out, 0};
    FreeImageIO io;
    setQByteArrayIO(&io, true);
    if (!FreeImage_SaveToHandle(FIF_JPEG, image, &io, static_cast<fi_handle>(&handle), request_jpeg_flags)) {
        // A failed save may have written part of the file; the caller gets an empty array instead.
        out->clear();
        if (handle.out_of_memory) {
            // The encoder's own word blames the disk.
            olv::last_freeimage_error = QStringLiteral("no memory for the file's bytes");
        }
        // A failure counts as memory when the buffer could not grow, or when the bitmap is of a
        // type and depth that JPEG can store, so that its format cannot be the reason.
        if (out_of_memory != nullptr) {
            *out_of_memory = handle.out_of_memory ||
                             (FreeImage_GetImageType(image) == FIT_BITMAP &&
                              FreeImage_FIFSupportsExportBPP(FIF_JPEG, int(FreeImage_GetBPP(image))));
        }
        return false;
    }
    return true;
}

// Maps an inclusive box from network to photo pixels by scaling its left edge and its width, not
// both edges. With a photo 4000 wide and a network 1000 wide, columns 100 to 199 become 400 to
// 799: 100 * 4 is the left edge, and 100 columns * 4 give a width of 400. A network side of 0 is
// taken as 1 to avoid dividing by zero.
QRect scale_network_box(const QRect& box, const QSize& photo, const QSize& network)
{
    const float sx = float(photo.width()) / float(network.width() == 0 ? 1 : network.width());
    const float sy = float(photo.height()) / float(network.height() == 0 ? 1 : network.height());
    const int x1 = clamp_coordinate(box.left(), network.width());
    const int y1 = clamp_coordinate(box.top(), network.height());
    const int x2 = clamp_coordinate(box.right(), network.width());
    const int y2 = clamp_coordinate(box.bottom(), network.height());
    const int left = static_cast<int>(float(x1) * sx);
    const int top = static_cast<int>(float(y1) * sy);
    const int right = left + static_cast<int>(float(x2 - x1 + 1) * sx) - 1;
    const int bottom = top + static_cast<int>(float(y2 - y1 + 1) * sy) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// currentThread is read during construction, so it names the constructing thread even if the
// worker is moved to another one later.
TaskWorker::TaskWorker(task_info* info, QObject* parent)
    : QObject(parent)
    , info(info)
    , creator_thread(QThread::currentThread())
{
}

void TaskWorker::start()
{
    execute_task_step();
}

void TaskWorker::fail_with(const std::exception_ptr& error)
{
    // What this task was doing is over: no half-made result is kept.
    info->out_of_memory = olv::is_memory_exception(error);
    const QString cause = QString::fromStdString(olv::describe_exception(error));
    // Uses the one-argument form, which leaves the out_of_memory value set above untouched.
    mark_error(info->out_of_memory
                   ? QStringLiteral("The ML task stopped: the memory or the thread it needed could not be had (%1).")
                         .arg(cause)
                   : QStringLiteral("The ML task stopped: %1.").arg(cause));
}

// ended is set before the emit, so that whatever the signal triggers finds the task over and done
// is not emitted a second time through mark_error.
void TaskWorker::end_task()
{
    ended = true;
    report([&] { emit done(info); });
}

void TaskWorker::mark_error(QString message)
{
    if (ended) {
        return;
    }
    info->error_text = message;
    end_task();
}

// The flag is written before done is emitted, so its receiver can tell a lack of memory from other
// failures. The test of ended comes first because a finished task's record must no longer be
// changed.
void TaskWorker::mark_error(QString message, bool out_of_memory)
{
    if (ended) {
        return;
    }
    info->out_of_memory = out_of_memory;
    mark_error(message);
}

void TaskWorker::execute_task_step()
{
    guarded([this] { run_head_step(); });
}

// Starts the head step. The create and process steps have an action here; prepare and receive
// steps are driven by the service's answers, so meeting one here is only logged and the step stays
// at the head.
void TaskWorker::run_head_step()
{
    if (ended) {
        return;
    }
    // Tested before cancelled: a task whose steps are all done ends without the cancellation text.
    if (info->steps.isEmpty()) {
        end_task();
        return;
    }
    if (info->cancelled) {
        info->error_text = QStringLiteral("Cancelled");
        end_task();
        return;
    }
    switch (info->steps.first()) {
    case task_step::create_sd_order:
        create_sd_order();
        break;
    case task_step::create_hd_order:
        create_hd_order();
        break;
    case task_step::create_shadow_gen_order:
        create_shadow_gen_order();
        break;
    case task_step::process_alpha_mask:
        process_alpha_mask();
        break;
    case task_step::process_shadow:
        process_shadow();
        break;
    case task_step::prepare_sd:
        qWarning("execute_task_step hit task_step::prepare_sd. Should be via params_from_ml_service.");
        break;
    case task_step::receive_sd_result:
        qWarning("execute_task_step hit task_step::receive_sd_result. Should be via data_from_ml_service.");
        break;
    case task_step::prepare_hd:
        qWarning("execute_task_step hit task_step::prepare_hd. Should be via params_from_ml_service.");
        break;
    case task_step::receive_hd_result:
        qWarning("execute_task_step hit task_step::receive_hd_result. Should be via data_from_ml_service.");
        break;
    case task_step::prepare_shadow_gen:
        qWarning("execute_task_step hit task_step::prepare_shadow_gen. Should be via params_from_ml_service.");
        break;
    case task_step::receive_generated_shadow:
        qWarning("execute_task_step hit task_step::receive_generated_shadow. Should be via data_from_ml_service.");
        break;
    case task_step::read_metadata:
    case task_step::load_input_image:
    case task_step::apply_alpha_mask:
    case task_step::apply_shadow:
    case task_step::save_result_image:
    case task_step::write_metadata:
    case task_step::send_to_cnr:
        // No task kind puts these steps into a list.
        break;
    }
}

// Removes the finished head and reports it. Callers pass false for continue_with_next when the
// next step has to wait for the service, and true when the worker can go on by itself.
void TaskWorker::do_step_done(task_step step, bool continue_with_next)
{
    if (ended) {
        return;
    }
    // Cancellation is noticed between steps: one that arrives while a step runs takes effect here,
    // before the step counts as done.
    if (info->cancelled) {
        info->error_text = QStringLiteral("Cancelled");
        end_task();
        return;
    }
    if (info->steps.isEmpty()) {
        qWarning("do_step_done(%d, %d) called but step list is empty.", step_number(step), int(continue_with_next));
        return;
    }
    // A mismatch is only logged; the head is removed all the same.
    if (info->steps.first() != step) {
        qWarning("do_step_done(%d, %d) called but current step is %d.", step_number(step), int(continue_with_next),
                 step_number(info->steps.first()));
    }
    info->steps.removeFirst();
    report([&] { emit step_done(info, step); });
    if (continue_with_next) {
        // Goes through the event loop instead of calling directly, so pending events get their
        // turn between steps and the call stack does not grow. With this as context, the call is
        // dropped if the worker is destroyed first.
        QTimer::singleShot(0, this, &TaskWorker::execute_task_step);
    }
}

// The order is requested while this step is still the head, and only then is the step removed. The
// parameters must therefore be handled after this method returns: take_params would refuse them
// while create_sd_order is the head. The other two create methods work the same way.
void TaskWorker::create_sd_order()
{
    report([&] { emit create_new_order_at_service(info, info->order_code); });
    do_step_done(task_step::create_sd_order, false);
}

void TaskWorker::create_hd_order()
{
    // The high-definition order has the standard order's code; only the image
    // sent differs.
    report([&] { emit create_new_order_at_service(info, info->order_code); });
    do_step_done(task_step::create_hd_order, false);
}

void TaskWorker::create_shadow_gen_order()
{
    report([&] { emit create_new_order_at_service(info, info->shadow_order_code); });
    do_step_done(task_step::create_shadow_gen_order, false);
}

// Checks that an answer fits the current step. A refusal has already ended the task with an error,
// so callers just return.
bool TaskWorker::head_accepted(const QList<task_step>& accepted, const char* what)
{
    if (info->steps.isEmpty()) {
        mark_error(QStringLiteral("Received %1 from ML service but remaining steps is empty.").arg(QLatin1String(what)));
        return false;
    }
    const task_step head = info->steps.first();
    if (!accepted.contains(head)) {
        mark_error(QStringLiteral("Received %1 from ML service but current step %2 isn't a receive one.")
                       .arg(QLatin1String(what))
                       .arg(step_number(head)));
        return false;
    }
    return true;
}

void TaskWorker::params_from_ml_service(enums::StableOrderCode order_code, ml_service_input_def def,
                                        void* order_context)
{
    guarded([&] { take_params(order_code, def, order_context); });
}

void TaskWorker::take_params(enums::StableOrderCode order_code, const ml_service_input_def& def, void* order_context)
{
    if (ended) {
        return;
    }
    // Kept for the submit at the end of the prepare step, which hands it back so the service can
    // find its order.
    info->order_context = order_context;
    info->network_parameters = def.parameters;

    QList<task_step> accepted;
    // The standard and high-definition orders share one code, so the code narrows the choice and
    // the head of the list decides between the two prepare steps.
    if (order_code == info->order_code) {
        accepted = {task_step::prepare_sd, task_step::prepare_hd};
    } else if (order_code == info->shadow_order_code) {
        accepted = {task_step::prepare_shadow_gen};
    } else {
        mark_error(QStringLiteral("params_from_ml_service: Unimplemented order_code %1.").arg(int(order_code)));
        return;
    }
    if (!head_accepted(accepted, "params")) {
        return;
    }
    switch (info->steps.first()) {
    case task_step::prepare_sd:
        prepare_sd(def);
        break;
    case task_step::prepare_hd:
        prepare_hd(def);
        break;
    // Only prepare_shadow_gen can get here, as head_accepted let no other step through.
    default:
        prepare_shadow_gen(def);
        break;
    }
}

void TaskWorker::data_from_ml_service(enums::StableOrderCode order_code, ml_service_output_def def, QJsonObject obj)
{
    guarded([&] { take_data(order_code, def, obj); });
}

// Decodes the answer's image and hands it to the receive step at the head. Results for order_code
// must carry both boxes, those of the high-definition order included, while a shadow result needs
// none.
void TaskWorker::take_data(enums::StableOrderCode order_code, const ml_service_output_def& def, const QJsonObject& obj)
{
    if (ended) {
        return;
    }
    const QJsonValue image = obj.value(QStringLiteral("image"));
    // A missing image gives empty data, which is refused later where a mask is loaded. A standard
    // result in high-definition mode does not load one and so gets by without it.
    const QByteArray data = image.isString() ? QByteArray::fromBase64(image.toString().toLatin1()) : QByteArray();

    QList<task_step> accepted;
    QRect precise;
    QRect expanded;
    if (order_code == info->order_code) {
        accepted = {task_step::receive_sd_result, task_step::receive_hd_result};
        QString error;
        if (!read_box(obj, "precise_bb", &precise, &error, "precise")
            || !read_box(obj, "expanded_bb", &expanded, &error, "expanded")) {
            mark_error(error);
            return;
        }
    } else if (order_code == info->shadow_order_code) {
        accepted = {task_step::receive_generated_shadow};
    } else {
        mark_error(QStringLiteral("Unimplemented net_role %1.").arg(int(order_code)));
        return;
    }
    if (!head_accepted(accepted, "data")) {
        return;
    }
    switch (info->steps.first()) {
    case task_step::receive_sd_result:
        receive_sd_result(data, def, precise, expanded);
        break;
    case task_step::receive_hd_result:
        receive_hd_result(data, def, precise, expanded);
        break;
    default:
        receive_generated_shadow(data, def);
        break;
    }
}

// Returns a new bitmap that the caller has to unload, or null. The image passed in is left as it
// is.
FIBITMAP* TaskWorker::to_request_rgb(FIBITMAP* image) const
{
    if (image == nullptr) {
        return nullptr;
    }
    if (info->input_alpha_mode == 1) {
        RGBQUAD white;
        white.rgbRed = 255;
        white.rgbGreen = 255;
        white.rgbBlue = 255;
        white.rgbReserved = 255;
        // FALSE ignores a background colour stored in the image, and the null background image
        // makes the white colour count.
        return FreeImage_Composite(image, FALSE, &white, nullptr);
    }
    return FreeImage_ConvertTo24Bits(image);
}

// Scales the whole photo to the network's size, makes it RGB, encodes it and submits it. The
// record keeps its input_image, which the high-definition cut needs later; only the copies made
// here are unloaded.
void TaskWorker::prepare_sd(const ml_service_input_def& def)
{
    const int nw = def.image_size.width();
    const int nh = def.image_size.height();
    FIBITMAP* input = info->input_image;
    // A photo that already has the network's size is used directly; scaled then stays null and
    // nothing has to be unloaded for it.
    const bool same_size =
        input != nullptr && int(FreeImage_GetWidth(input)) == nw && int(FreeImage_GetHeight(input)) == nh;
    FIBITMAP* scaled = nullptr;
    if (!same_size) {
        if (input != nullptr && nw > 0 && nh > 0) {
            scaled = olv_ml::rescale(input, nw, nh, FREE_IMAGE_FILTER(info->sd_rescale_filter));
        }
        if (scaled == nullptr) {
            // A bitmap of the photo's kind scales unless its copy finds no
            // memory.
            info->out_of_memory =
                input != nullptr && nw > 0 && nh > 0 && FreeImage_GetImageType(input) == FIT_BITMAP;
            mark_error(QStringLiteral("prepare_sd: FreeImage_Rescale(%1,%2) failed").arg(nw).arg(nh));
            return;
        }
    }
    FIBITMAP* rgb = to_request_rgb(scaled != nullptr ? scaled : input);
    if (scaled != nullptr) {
        FreeImage_Unload(scaled);
    }
    if (rgb == nullptr && info->input_alpha_mode == 1) {
        // The photo's 32-bit bitmap composites unless the result finds no
        // memory.
        info->out_of_memory = input != nullptr && FreeImage_GetBPP(input) == 32;
        mark_error(QStringLiteral("prepare_sd: FreeImage_Composite failed"));
        return;
    }
    QByteArray jpeg;
    bool jpeg_memory = false;
    if (!encode_request_jpeg(rgb, &jpeg, &jpeg_memory)) {
        // rgb can be null here when input_alpha_mode is not 1; the encoder refuses a null image.
        if (rgb != nullptr) {
            FreeImage_Unload(rgb);
        }
        mark_error(QStringLiteral("Failed to save %1 to QByteArray based buffer: %2.")
                       .arg(info->input_path, olv::last_freeimage_error),
            jpeg_memory);
        return;
    }
    report([&] { emit submit_data_to_service(info, info->order_context, jpeg); });
    FreeImage_Unload(rgb);
    do_step_done(task_step::prepare_sd, false);
}

// Cuts expanded_box, which the standard result left in photo pixels, out of the full photo and
// scales it to n by n. The network thus sees the object's region in more detail than in the
// standard request. Only the definition's width is used, as its sizes are square.
void TaskWorker::prepare_hd(const ml_service_input_def& def)
{
    const int n = def.image_size.width();
    FIBITMAP* input = info->input_image;
    const QRect box = info->expanded_box;
    FIBITMAP* cut = nullptr;
    // FreeImage takes the box with exclusive right and bottom edges; a box
    // that does not lie inside the photo counts as a failed cut.
    const bool box_inside = input != nullptr && n > 0 && !box.isEmpty() && box.left() >= 0 && box.top() >= 0 &&
                            box.right() < int(FreeImage_GetWidth(input)) &&
                            box.bottom() < int(FreeImage_GetHeight(input));
    if (box_inside) {
        // With columns 100 to 499 the call gets 100 and 500, so 400 columns are scaled to n.
        cut = olv_ml::rescale_rect(input, n, n, box.left(), box.top(), box.right() + 1, box.bottom() + 1,
                                   FREE_IMAGE_FILTER(info->hd_rescale_filter));
    }
    FIBITMAP* rgb = to_request_rgb(cut);
    if (cut != nullptr) {
        FreeImage_Unload(cut);
    }
    // A box inside a bitmap of the photo's kind is cut, scaled and made RGB
    // unless a copy finds no memory.
    const bool no_memory = rgb == nullptr && box_inside && FreeImage_GetImageType(input) == FIT_BITMAP;
    if (rgb == nullptr && info->input_alpha_mode == 1) {
        mark_error(QStringLiteral("prepare_hd: FreeImage_Composite failed"), no_memory);
        return;
    }
    QByteArray jpeg;
    bool jpeg_memory = false;
    if (!encode_request_jpeg(rgb, &jpeg, &jpeg_memory)) {
        if (rgb != nullptr) {
            FreeImage_Unload(rgb);
        }
        // A null rgb reaches this point when input_alpha_mode is not 1. The encoder does not count
        // null as a lack of memory, so no_memory carries that cause.
        mark_error(QStringLiteral("Failed to save HD aread of %1 to QByteArray based buffer: %2.")
                       .arg(info->input_path, olv::last_freeimage_error),
            no_memory || jpeg_memory);
        return;
    }
    report([&] { emit submit_data_to_service(info, info->order_context, jpeg); });
    // The order's handle is not needed after the submit, and the record does not keep a pointer to
    // it.
    info->order_context = nullptr;
    FreeImage_Unload(rgb);
    do_step_done(task_step::prepare_hd, false);
}

void TaskWorker::receive_sd_result(const QByteArray& data, const ml_service_output_def& def, const QRect& precise,
                                   const QRect& expanded)
{
    FIBITMAP* input = info->input_image;
    const QSize photo = input != nullptr ? QSize(int(FreeImage_GetWidth(input)), int(FreeImage_GetHeight(input)))
                                         : QSize(0, 0);
    info->expanded_box_net = expanded;
    // Without an input image the photo size is 0 by 0 and both boxes come out empty.
    info->expanded_box = scale_network_box(expanded, photo, def.image_size);
    info->precise_box_net = precise;
    info->precise_box = scale_network_box(precise, photo, def.image_size);
    // In high-definition mode only the boxes of this result are used; its mask is not even
    // decoded, because receive_hd_result supplies the final one.
    if (!info->hd_mode) {
        FIBITMAP* mask = load_generated_mask(data, def);
        if (mask == nullptr) {
            // load_generated_mask has already ended the task with an error, so the step must not
            // be reported as done.
            return;
        }
        info->result_image = mask;
    }
    do_step_done(task_step::receive_sd_result, true);
}

void TaskWorker::receive_hd_result(const QByteArray& data, const ml_service_output_def& def, const QRect& precise,
                                   const QRect& expanded)
{
    // The boxes of the high-definition result are not used.
    Q_UNUSED(precise);
    Q_UNUSED(expanded);
    replace_result_image(data, def, task_step::receive_hd_result);
}

void TaskWorker::receive_generated_shadow(const QByteArray& data, const ml_service_output_def& def)
{
    replace_result_image(data, def, task_step::receive_generated_shadow);
}

// Unloads the previous result before decoding the next, so the two are not in memory together. The
// pointer is nulled at once: if loading fails, the task ends with the record holding no freed
// bitmap that would be unloaded again.
void TaskWorker::replace_result_image(const QByteArray& data, const ml_service_output_def& def, task_step step)
{
    if (info->result_image != nullptr) {
        FreeImage_Unload(info->result_image);
        info->result_image = nullptr;
    }
    FIBITMAP* mask = load_generated_mask(data, def);
    if (mask == nullptr) {
        return;
    }
    info->result_image = mask;
    do_step_done(step, true);
}

// Gives an 8-bit grey bitmap that the caller owns, or null after the task has been ended with an
// error.
FIBITMAP* TaskWorker::load_generated_mask(const QByteArray& data, const ml_service_output_def& def)
{
    const auto fail_to_load = [this](const QString& reason, bool no_memory = false) {
        mark_error(QStringLiteral("Failed to load mask for '%1' from memory: '%2'.").arg(info->input_path, reason),
            no_memory);
    };
    // The protocol's masks are PNG: whatever else an answer holds never
    // reaches a reader. The sides come from the header (IHDR, the first
    // chunk) before a pixel is decoded.
    QSize declared;
    if (!png_declared_size(data, declared)) {
        fail_to_load(QStringLiteral("the answer is not a PNG image"));
        return nullptr;
    }
    // The definition's size is the limit, itself cut to max_mask_edge: for 1024 by 1024 a mask
    // 1025 wide is refused, a smaller one passes. A definition without a size, at its default of
    // -1 by -1, leaves max_mask_edge alone as the limit.
    const QSize bound = def.image_size.width() > 0 && def.image_size.height() > 0
                            ? def.image_size.boundedTo(QSize(max_mask_edge, max_mask_edge))
                            : QSize(max_mask_edge, max_mask_edge);
    if (declared.width() > bound.width() || declared.height() > bound.height()) {
        fail_to_load(QStringLiteral("image too large (%1 x %2, more than the request's %3 x %4)")
                         .arg(declared.width())
                         .arg(declared.height())
                         .arg(bound.width())
                         .arg(bound.height()));
        return nullptr;
    }

    // The handle wants a pointer to a non-const array. The copy shares its bytes with data until
    // one of them is written to.
    QByteArray bytes = data;
    byte_array_io_handle handle{&bytes, 0};
    FreeImageIO io;
    setQByteArrayIO(&io, false);
    olv::last_freeimage_error.clear();
    FIBITMAP* image = FreeImage_LoadFromHandle(FIF_PNG, &io, static_cast<fi_handle>(&handle), 0);
    if (image == nullptr) {
        fail_to_load(olv::last_freeimage_error);
        return nullptr;
    }
    // The limit was tested on the declared sides; this comparison makes it hold for the decoded
    // bitmap as well.
    if (FreeImage_GetWidth(image) != unsigned(declared.width()) ||
        FreeImage_GetHeight(image) != unsigned(declared.height())) {
        FreeImage_Unload(image);
        fail_to_load(QStringLiteral("the decoded mask does not have its declared size"));
        return nullptr;
    }
    const unsigned bpp = FreeImage_GetBPP(image);
    // Other depths, such as a 24-bit image, are refused instead of converted.
    if (bpp != 8) {
        FreeImage_Unload(image);
        mark_error(QStringLiteral("Expected a single-channel 8 bit/pixel mask for %1. Got %2 bit/pixel instead.")
                       .arg(info->input_path)
                       .arg(bpp));
        return nullptr;
    }
    // A colour palette would make the curve change the palette instead of the
    // values: the mask is made grey first.
    if (FreeImage_GetColorType(image) != FIC_MINISBLACK) {
        FIBITMAP* grey = FreeImage_ConvertToGreyscale(image);
        // The original is unloaded before the result is tested, so it is freed on both paths.
        FreeImage_Unload(image);
        if (grey == nullptr) {
            // An 8-bit bitmap turns grey unless its copy finds no memory.
            fail_to_load(olv::last_freeimage_error, true);
            return nullptr;
        }
        image = grey;
    }
    return image;
}
