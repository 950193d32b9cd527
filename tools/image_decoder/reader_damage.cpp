#include "tools/image_decoder/reader_damage.h"

// libjpeg's headers want stdio's FILE and size_t first.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

namespace olv {

namespace {

// One warning of the check decode.
struct jpeg_warning
{
    int code = 0;
    std::string text;
    // Extraneous bytes: met before the first scan, or all of them 0x00 or
    // 0xFF (padding).
    bool in_headers = false;
    bool padding = false;
};

// A decode stops listening after this many warnings: corrupt data can warn
// once per block.
constexpr std::size_t max_warnings = 32;

struct check_errors
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::vector<jpeg_warning> warnings;
    bool failed = false;
    std::string failure;
    // Every scan the picture needs was read to its end (checked once the
    // input is taken in): a file that ends then lacks no more than its end
    // marker.
    bool scans_whole = false;
};

jpeg_warning warning_now(j_common_ptr info)
{
    auto* errors = reinterpret_cast<check_errors*>(info->err);
    jpeg_warning seen;
    seen.code = info->err->msg_code;
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(info, text);
    seen.text = text;
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    seen.in_headers = decompress->input_scan_number == 0;
    if (seen.code == JWRN_EXTRANEOUS_DATA && decompress->src != nullptr) {
        // The marker reader warns with its source at the marker's first
        // 0xFF: the skipped bytes lie right before it.
        const std::size_t skipped = std::size_t(info->err->msg_parm.i[0] < 0 ? 0 : info->err->msg_parm.i[0]);
        const unsigned char* at = decompress->src->next_input_byte;
        if (at != nullptr && at >= errors->data && at <= errors->data + errors->size &&
            std::size_t(at - errors->data) >= skipped) {
            seen.padding = std::all_of(at - skipped, at, [](unsigned char byte) { return byte == 0x00 || byte == 0xFF; });
        }
    }
    return seen;
}

void note_message(j_common_ptr info, int level)
{
    // Level 0 and above are traces.
    auto* errors = reinterpret_cast<check_errors*>(info->err);
    if (level < 0 && errors->warnings.size() < max_warnings) {
        errors->warnings.push_back(warning_now(info));
    }
}

void stop_on_error(j_common_ptr info)
{
    auto* errors = reinterpret_cast<check_errors*>(info->err);
    if (info->err->msg_code == JERR_UNKNOWN_MARKER) {
        // The reader skips a marker it does not know and goes on; the check
        // does the same.
        if (errors->warnings.size() < max_warnings) {
            errors->warnings.push_back(warning_now(info));
        }
        return;
    }
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(info, text);
    errors->failed = true;
    errors->failure = text;
    std::longjmp(errors->jump, 1);
}

bool damaging(const jpeg_warning& warning, const check_errors& errors)
{
    switch (warning.code) {
    case JWRN_JPEG_EOF:
        // The end came before the picture's data did, or inside it.
        return !errors.scans_whole ||
               std::any_of(errors.warnings.begin(), errors.warnings.end(),
                   [](const jpeg_warning& other) { return other.code == JWRN_HIT_MARKER; });
    case JWRN_JFIF_MAJOR:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JERR_UNKNOWN_MARKER:
        return false;
    case JWRN_EXTRANEOUS_DATA:
        return !warning.in_headers && !warning.padding;
    default:
        // JWRN_JPEG_EOF, JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE,
        // JWRN_ARITH_BAD_CODE, JWRN_MUST_RESYNC, JWRN_BOGUS_PROGRESSION and
        // whatever this rule does not know.
        return true;
    }
}

// True when the input so far holds all of the picture: a single Huffman
// scan of every component that ran to its end (data that runs out inside a
// Huffman scan draws JWRN_HIT_MARKER), or progressive scans that brought
// every coefficient to its last bit. Arithmetic scans say nothing when
// their data runs out, and scans of single components are not counted:
// neither is taken as whole.
bool scans_read_whole(const jpeg_decompress_struct& info)
{
    if (info.arith_code) {
        return false;
    }
    if (!info.progressive_mode) {
        return info.input_scan_number == 1 && info.comps_in_scan == info.num_components;
    }
    if (info.coef_bits == nullptr) {
        return false;
    }
    for (int component = 0; component < info.num_components; ++component) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (info.coef_bits[component][k] != 0) {
                return false;
            }
        }
    }
    return true;
}

// Decodes the JPEG with libjpeg at an eighth of its size, the pixels
// thrown away, listening to its warnings (errors.failed after a fatal
// error).
void check_decode(const unsigned char* data, std::size_t size, check_errors& errors)
{
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.emit_message = note_message;
    errors.pub.error_exit = stop_on_error;
    errors.data = data;
    errors.size = size;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * JDIMENSION(info.output_components), 1);
    while (info.output_scanline < info.output_height) {
        if (jpeg_read_scanlines(&info, row, 1) == 0) {
            break;
        }
    }
    errors.scans_whole = info.output_scanline == info.output_height && scans_read_whole(info);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines joined, the one at first (if any) first, within max_bytes.
std::string joined(const std::vector<std::string>& lines, std::size_t first, std::size_t max_bytes)
{
    std::string text = first < lines.size() ? lines[first] : std::string();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != first) {
            text += (text.empty() ? "" : "\n") + lines[i];
        }
    }
    if (text.size() > max_bytes) {
        text.resize(max_bytes);
    }
    return text;
}

} // namespace

bool picture_damaged(damage_reader reader, bool rows_missing, const void* data, std::size_t size,
    std::string& messages, std::size_t max_bytes)
{
    if (rows_missing) {
        return true;
    }
    if (messages.empty()) {
        return false;
    }
    if (reader == damage_reader::other) {
        return true;
    }
    check_errors errors;
    check_decode(static_cast<const unsigned char*>(data), size, errors);
    std::vector<std::string> lines = lines_of(messages);
    // The line of the first message that means damage (npos: none).
    std::size_t damage = std::string::npos;
    const auto note = [&lines, &damage](const std::string& text, bool damages) {
        auto found = std::find(lines.begin(), lines.end(), text);
        if (found == lines.end()) {
            lines.push_back(text);
            found = lines.end() - 1;
        }
        if (damages && damage == std::string::npos) {
            damage = std::size_t(found - lines.begin());
        }
    };
    for (const jpeg_warning& warning : errors.warnings) {
        note(warning.text, damaging(warning, errors));
    }
    if (errors.failed) {
        // The check could not read what the reader read: taken as damage.
        note(errors.failure, true);
    }
    const bool damaged = damage != std::string::npos;
    messages = joined(lines, damage, max_bytes);
    return damaged;
}

} // namespace olv
