#pragma once

// Under a file-size limit (ulimit -f) the kernel sends SIGXFSZ to a process
// whose write goes beyond it, and that signal's default action ends the
// process: a photo larger than the limit, handed to the image decoder,
// would end the window with whatever work was unsaved. Ignored, the signal
// is not sent and the write fails with EFBIG ("File too large"), which the
// write's caller tells like any other failed write.
//
// Header-only and free of Qt, so that every program of ours calls it (the
// image decoder links no toolkit library), and async-signal-safe, so that a
// child may call it between fork and exec.

#include <csignal>

namespace olv {

// Sets SIGXFSZ to be ignored for the calling process (the disposition is
// process-wide and is kept through exec). True on success.
inline bool ignore_file_size_signal() noexcept
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

} // namespace olv
