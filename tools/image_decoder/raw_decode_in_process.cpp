/*
 * Turns a camera raw file held in memory into 16-bit RGB rows with LibRaw. The processing
 * parameters are set before the buffer is opened; unpacking, processing and building the output
 * image then follow, each only if the step before succeeded. The finished image is checked against
 * its own header, then handed over with its ownership rather than copied. Failures, LibRaw's codes
 * and exceptions alike, come back as false with a text.
 */
#include "tools/image_decoder/raw_decode_in_process.h"

#include "tools/image_decoder/raw_libraw_params.h"

#include <libraw/libraw.h>

#include <exception>
#include <new>

namespace olv {

namespace {

// Deleter for the shared_ptr<void> that holds the processed image. shared_ptr runs it even for a
// null pointer, which is what a failed dcraw_make_mem_image leaves, hence the test.
void clear_processed_image(void* image) noexcept
{
    if (image != nullptr) {
        LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(image));
    }
}

std::string libraw_error_text(int code)
{
    const char* text = libraw_strerror(code);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(code);
}

// Data errors (short reads, damaged blocks) do not stop LibRaw; its default
// handler prints them to standard error. Decoding goes on, so they are not
// reported.
void ignore_data_error(void*, const char*, const int) {}

} // namespace

void set_raw_decoding_params(libraw_output_params_t& params, int flags)
{
    params.shot_select = 0;
    // The camera's white balance wins where the file has one; the automatic one is the fallback.
    params.use_camera_wb = 1;
    params.use_auto_wb = 1;
    params.use_camera_matrix = 1;
    params.half_size = 0;
    // The size check after decoding relies on this depth: it refuses output that is not 16 bits.
    params.output_bps = 16;
    // A power and toe slope of 1 keep the samples linear.
    params.gamm[0] = 1.0;
    params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.user_qual = 3;
    // The picture stays as stored; the EXIF orientation step is the only turn.
    params.user_flip = 0;

    const raw_noise_reduction noise = raw_noise_reduction_from_flags(flags);
    params.fbdd_noiserd = noise.fbdd_noiserd;
    params.threshold = noise.threshold;
}

bool libraw_decode_in_process(const void* data, std::size_t size, int flags, raw_decoded& out, std::string& error)
{
    // Cleared first, so that an early return cannot leave an earlier picture in out.
    out = raw_decoded();
    if (data == nullptr || size == 0) {
        error = "no data";
        return false;
    }
    try {
        // The processor holds several hundred kilobytes: keep it off the stack.
        std::unique_ptr<LibRaw> processor(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
        if (!processor) {
            error = "out of memory";
            return false;
        }
        processor->set_dataerror_handler(ignore_data_error, nullptr);
        set_raw_decoding_params(processor->imgdata.params, flags);

        // LibRaw's buffer stream only reads from the buffer.
        int code = processor->open_buffer(const_cast<void*>(data), size);
        if (code == LIBRAW_SUCCESS) {
            code = processor->unpack();
        }
        if (code == LIBRAW_SUCCESS) {
            code = processor->dcraw_process();
        }
        if (code != LIBRAW_SUCCESS) {
            error = libraw_error_text(code);
            return false;
        }
        code = LIBRAW_SUCCESS;
        // The image is a block of its own, so it outlives the processor destroyed on return.
        std::shared_ptr<void> owner(processor->dcraw_make_mem_image(&code), clear_processed_image);
        const auto* image = static_cast<const libraw_processed_image_t*>(owner.get());
        if (image == nullptr || code != LIBRAW_SUCCESS) {
            error = libraw_error_text(code != LIBRAW_SUCCESS ? code : LIBRAW_UNSPECIFIED_ERROR);
            return false;
        }

        // Only what the processed image itself reports is trusted.
        const std::size_t width = image->width;
        const std::size_t height = image->height;
        // Three colours of two bytes make 6 bytes a pixel, without row padding: 4000x3000 must
        // report exactly 72000000 bytes.
        if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 16 || width == 0 ||
            height == 0 || std::size_t(image->data_size) != width * height * 6) {
            error = "unexpected processed image: type " + std::to_string(int(image->type)) + ", " +
                    std::to_string(image->colors) + " colours, " + std::to_string(image->bits) + " bits, " +
                    std::to_string(width) + "x" + std::to_string(height) + ", " +
                    std::to_string(image->data_size) + " bytes";
            return false;
        }

        out.width = width;
        out.height = height;
        // Points into the block that out.owner keeps alive, so it is valid only as long as that
        // owner.
        out.rgb16 = image->data;
        out.owner = std::move(owner);
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& failure) {
        error = failure.what();
    } catch (...) {
        error = "unknown failure";
    }
    out = raw_decoded();
    return false;
}

} // namespace olv
