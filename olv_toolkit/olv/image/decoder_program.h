#pragma once

// Running our decoder program (the image decoder olv_image_decoder) on
// outside file bytes, so that a crash or hang of a third-party decoder ends
// that program and not the application.
//
// The program gets its arguments, the bytes in a memory file on descriptor 3
// and an empty memory file on descriptor 4 for its reply; nothing else of
// ours. Once it has ended with status 0 the reply is sealed against change
// and mapped copy-on-write (this process's writes stay in this process); it
// starts with a decoder_reply_header
// (image_decoder_reply.h) whose payload size is checked against the reply's.

#include "olv/image/image_decoder_reply.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace olv {

// How long one decode may take. The processor time is what the program's
// busiest thread used (a decode spread over several threads is not stopped
// for their sum): a reader caught in a loop burns it in one thread, while a
// busy machine only stretches the wall clock. The wall-clock time is the
// backstop for a program that waits on nothing and uses no processor time;
// give it several times the processor time.
struct decoder_time_limits
{
    std::chrono::milliseconds processor{0};
    std::chrono::milliseconds wall{0};
};

struct decoder_run
{
    std::string program;
    std::vector<std::string> arguments;
    // How the error texts name the program ("the image decoder").
    std::string name;
    decoder_time_limits limits;
    // Keep the program running for the next decode (decoder_serve.h), when
    // the program serves on the socket it is given: starting a process costs
    // more than decoding a small file. Only decodes on the main thread, one
    // at a time, use the running program; others start one of their own.
    bool keep_warm = false;
};

// How a program was stopped before it could answer.
enum class decoder_stop {
    none,
    // It ran past one of its time limits and was killed here.
    time_limit,
    // Something outside ended it with SIGKILL while it decoded. On Linux
    // (overcommitting memory by default) this is how a program finds no
    // memory that others hold: the kernel's out-of-memory killer, or the
    // memory limit of the container or login slice it runs in, ends it. Our
    // own kills (the time limits, a kept program stopped between decodes)
    // are never taken for it.
    system_kill,
};

// A sealed, mapped reply: the header, then header.payload_bytes bytes at
// payload, which this process may write into (copy-on-write). The mapping
// lives as long as a copy of owner.
struct decoder_reply
{
    decoder_reply_header header{};
    unsigned char* payload = nullptr;
    std::shared_ptr<void> owner;
};

// Starts run.program (no shell), or hands the decode to the one kept
// running (run.keep_warm), hands it the bytes and waits for it within
// run.limits (its threads' processor times are read from /proc at most
// every 100 ms while it runs; when they cannot be read as the decode
// starts, only the wall clock limits it), then
// takes its reply. A kept program that crashes, hangs, answers
// wrongly or refuses a file is stopped; the next decode starts a new one. While it waits on a thread with
// a Qt event loop, that thread keeps processing its events other than user
// input (the photo workflow's rule for long steps); elsewhere it sleeps.
//
// False, with a one-line error that names the program as run.name, when
// the program could not be started, ended by a signal or with a non-zero
// status, ran past one of its time limits (it is then killed, and stopped
// is time_limit: "<name> used <t> of processor time without finishing and
// was stopped" or "<name> did not finish within <t> and was stopped"), or
// left a reply that cannot be sealed or mapped, is shorter than its header,
// has another magic than magic, or whose size is not its header and the
// payload size it announces. A program ended by a signal is "<name> stopped
// with signal <n> (<description>)", except one that something outside
// ended with SIGKILL (stopped is then system_kill): "the system stopped
// <name> with signal 9 (Killed) while it decoded, as it does when memory
// runs out". When the bytes could not be written into the program's input
// memory file, or its reply could not be mapped into this process,
// handover_error is the system's error number (EFBIG for the bytes: they
// are more than the file-size limit, ulimit -f, lets a file of this process
// hold; ENOMEM for the reply: this process's address space has no room for
// it); 0 otherwise. Never throws.
bool run_decoder_program(const decoder_run& run, const char (&magic)[8], const void* data, std::size_t size,
    decoder_reply& reply, std::string& error, decoder_stop& stopped, int& handover_error);

// The text of a malformed reply: "<name>'s reply is malformed (<what>)".
std::string malformed_reply_text(const std::string& name, const std::string& what);

// A reason carried in a reply, with everything outside printable ASCII
// made '?'.
std::string printable_reason(const unsigned char* text, std::size_t size);

// The root of the CMake build tree a program in folder (an absolute path)
// was built in: the nearest of folder and the folders above it that holds a
// CMakeCache.txt file. Empty when none does. Never throws.
std::string build_tree_root(const std::string& folder);

// A decoder program: program_name beside the running executable, else the
// file the environment variable environment_variable names, else
// in_build_tree (its path relative to the root of the build tree that made
// it, see build_tree_root; may be null) under the build tree the running
// executable sits in. Nothing of the build tree's own path is compiled in,
// so a tree built at another place finds its own program. Empty, with the
// places looked at in error, when none of them is an executable file.
// description names the program in that error ("the image decoder
// program"). Never throws.
std::string find_decoder_program(const char* program_name, const char* environment_variable,
    const char* in_build_tree, const char* description, std::string& error);

} // namespace olv
