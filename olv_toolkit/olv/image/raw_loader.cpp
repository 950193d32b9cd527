/*
 * Copies a decoded raw picture into a new FreeImage bitmap, turning the row order round.
 * libraw_decode supplies the rows, and the local raw_decoded holds them until the copy is done. A
 * failure prints its reason and returns null, with failure telling the caller which kind it was.
 */
#include "olv/image/raw_loader.h"

#include "olv/image/raw_decode.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace olv {

namespace {

void report_failure(const std::string& reason, raw_failure failure)
{
    // The text must agree with failure: only the second message announces the fallback to
    // FreeImage's reader.
    if (failure == raw_failure::decoder_failed) {
        std::cerr << "The camera raw image could not be decoded: " << reason << "." << std::endl;
    } else {
        std::cerr << "LibRaw could not decode the raw image (" << reason << "); using FreeImage's raw reader."
                  << std::endl;
    }
}

} // namespace

FIBITMAP* libraw_load_from_memory(const void* data, std::size_t size, int flags, raw_failure& failure)
{
    FIBITMAP* dib = nullptr;
    failure = raw_failure::refused;
    try {
        raw_decoded decoded;
        std::string error;
        if (!libraw_decode(data, size, flags, decoded, error, failure)) {
            report_failure(error, failure);
            return nullptr;
        }
        dib = FreeImage_AllocateT(FIT_RGB16, int(decoded.width), int(decoded.height));
        if (dib == nullptr) {
            // The decoding itself succeeded and left failure at none, so it is set again here;
            // refused keeps the fallback open.
            failure = raw_failure::refused;
            report_failure("out of memory", failure);
            return nullptr;
        }
        // The decoded rows run top-down with red, green, blue samples in host
        // order, as FIRGB16 holds them; FreeImage's rows run bottom-up.
        static_assert(sizeof(FIRGB16) == 6, "FIRGB16 is three 16-bit samples");
        const std::size_t row_bytes = decoded.width * 6;
        for (std::size_t y = 0; y < decoded.height; ++y) {
            BYTE* row = FreeImage_GetScanLine(dib, int(decoded.height - 1 - y));
            std::memcpy(row, decoded.rgb16 + y * row_bytes, row_bytes);
        }
        failure = raw_failure::none;
        return dib;
    } catch (const std::exception& problem) {
        failure = raw_failure::refused;
        report_failure(problem.what(), failure);
    } catch (...) {
        failure = raw_failure::refused;
        report_failure("unknown failure", failure);
    }
    // Reached only after an exception; a bitmap allocated before it would otherwise leak.
    if (dib != nullptr) {
        FreeImage_Unload(dib);
    }
    return nullptr;
}

FIBITMAP* libraw_load_from_memory(const void* data, std::size_t size, int flags)
{
    raw_failure failure = raw_failure::none;
    return libraw_load_from_memory(data, size, flags, failure);
}

} // namespace olv
