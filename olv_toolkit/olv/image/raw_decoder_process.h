#pragma once

// Running the raw decoder program olv_raw_decoder (tools/raw_decoder/) on
// camera-raw file bytes: olv::libraw_decode finds the program and calls
// decode_in_raw_decoder; the tests call it with programs of their own.

#include "olv/image/raw_decode.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace olv {

constexpr const char* raw_decoder_program_name = "olv_raw_decoder";

// How long one decode may take before the program is stopped: far beyond
// what the largest camera files need.
constexpr std::chrono::seconds raw_decoder_timeout{120};

// The raw decoder program: olv_raw_decoder beside the running executable,
// else the program the environment variable OLV_RAW_DECODER names, else the
// one this build tree made. Empty, with the places looked at in error, when
// none of them is an executable file.
std::string find_raw_decoder(std::string& error);

// Starts program (no shell; the bytes go through a memory file, never on
// its command line), waits up to timeout for it and takes its reply as
// raw_decoder_reply.h describes it. True with out set when it decoded the
// bytes. False with a reason in error and failure refused when it reports
// that LibRaw refused them; failure decoder_failed when the program could
// not be started, ended by a signal or with a non-zero status, ran past the
// timeout (it is then killed) or gave a reply of the wrong form. Never
// throws.
bool decode_in_raw_decoder(const std::string& program, const void* data, std::size_t size, int flags,
    std::chrono::milliseconds timeout, raw_decoded& out, std::string& error, raw_failure& failure);

} // namespace olv
