/*
 * Runs a separate program on the raw bytes and turns its reply into a picture or a reason for
 * failure. decode_in_raw_decoder describes the run, run_decoder_program fills the reply, and
 * take_picture then checks the header's status, sides and byte count before out gets the payload.
 * The failure value separates bytes that were refused from a decoder that did not work.
 */
#include "olv/image/raw_decoder_process.h"

#include "olv/image/decoder_program.h"
#include "olv/image/raw_decoder_reply.h"

#include <new>

namespace olv {

namespace {

const char* const raw_decoder_name = "the raw decoder";

// Takes the payload of a reply whose header and size have been checked.
bool take_picture(const decoder_reply& reply, raw_decoded& out, std::string& error, raw_failure& failure)
{
    // Set first so that each malformed return below leaves decoder_failed; only a well-formed
    // refusal or a picture changes it.
    failure = raw_failure::decoder_failed;
    const auto malformed = [&error](const std::string& what) {
        error = malformed_reply_text(raw_decoder_name, what);
        return false;
    };
    const raw_decoder_reply_header& header = reply.header;
    if (header.status == raw_decoder_refused) {
        if (header.payload_bytes > raw_decoder_max_reason) {
            return malformed("a reason of " + std::to_string(header.payload_bytes) + " bytes");
        }
        error = header.payload_bytes > 0 ? printable_reason(reply.payload, std::size_t(header.payload_bytes))
                                         : std::string("refused");
        failure = raw_failure::refused;
        return false;
    }
    if (header.status != raw_decoder_decoded) {
        return malformed("status " + std::to_string(header.status));
    }
    // Sides up to 65535 keep width x height x 6 far inside 64 bits.
    if (header.width == 0 || header.height == 0 || header.width > raw_decoder_max_side ||
        header.height > raw_decoder_max_side) {
        return malformed("a picture of " + std::to_string(header.width) + " x " + std::to_string(header.height));
    }
    // The payload must match the sides exactly, since rows are later found in it by width and
    // height: 4000 x 3000 needs 72000000 bytes, and one byte more or less is malformed.
    if (header.width * header.height * 6 != header.payload_bytes) {
        return malformed(std::to_string(header.payload_bytes) + " bytes for a picture of " +
                         std::to_string(header.width) + " x " + std::to_string(header.height));
    }
    out.width = std::size_t(header.width);
    out.height = std::size_t(header.height);
    out.rgb16 = reply.payload;
    // The reply is a local of decode_in_raw_decoder, so out takes the owner together with the
    // payload pointer to outlast it.
    out.owner = reply.owner;
    failure = raw_failure::none;
    return true;
}

} // namespace

std::string find_raw_decoder(std::string& error)
{
#ifdef OLV_RAW_DECODER_BUILD_PATH
    const char* build_path = OLV_RAW_DECODER_BUILD_PATH;
#else
    const char* build_path = nullptr;
#endif
    return find_decoder_program(raw_decoder_program_name, "OLV_RAW_DECODER", build_path, "the raw decoder program", error);
}

bool decode_in_raw_decoder(const std::string& program, const void* data, std::size_t size, int flags,
    std::chrono::milliseconds timeout, raw_decoded& out, std::string& error, raw_failure& failure)
{
    out = raw_decoded();
    failure = raw_failure::decoder_failed;
    if (data == nullptr || size == 0) {
        error = "no data";
        failure = raw_failure::refused;
        return false;
    }
    try {
        decoder_run run;
        run.program = program;
        run.arguments.push_back(std::to_string(flags));
        run.name = raw_decoder_name;
        run.timeout = timeout;
        decoder_reply reply;
        if (run_decoder_program(run, raw_decoder_magic, data, size, reply, error) &&
            take_picture(reply, out, error, failure)) {
            return true;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (...) {
        error = "unknown failure";
    }
    // A failed run leaves out empty, whatever step it stopped at.
    out = raw_decoded();
    // Only a refusal reported by take_picture is kept; exceptions and failed runs end as
    // decoder_failed.
    if (failure != raw_failure::refused) {
        failure = raw_failure::decoder_failed;
    }
    return false;
}

} // namespace olv
