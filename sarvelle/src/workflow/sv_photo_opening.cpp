/*
 * Tracks the opens under way as a chain held together by one file-level pointer: each scope stores
 * the previous value when it starts and puts it back when it ends, so scopes must end in the
 * reverse order of their start. A leave sets the pointer to null instead, which hides the opens
 * around it.
 */
#include "workflow/sv_photo_opening.h"

#include "window/sv_mainwindow.h"

#include <new>
#include <utility>

namespace {

// The innermost open under way (an open that puts the photo before back runs
// inside the one that failed).
sv_photo_opening* innermost = nullptr;

} // namespace

sv_photo_opening::sv_photo_opening(MainWindow&) : outer_(innermost)
{
    innermost = this;
}

sv_photo_opening::~sv_photo_opening()
{
    innermost = outer_;
}

void sv_photo_opening::check() const
{
    if (memory_escaped_ || memory_.reported()) {
        throw std::bad_alloc();
    }
}

sv_photo_leaving::sv_photo_leaving() : hidden_(innermost)
{
    innermost = nullptr;
}

sv_photo_leaving::~sv_photo_leaving()
{
    innermost = hidden_;
}

bool sv_photo_opening_under_way()
{
    return innermost != nullptr;
}

bool sv_note_open_memory_escaped()
{
    if (innermost == nullptr) {
        return false;
    }
    innermost->memory_escaped_ = true;
    return true;
}

void sv_when_photo_whole(MainWindow& w, std::uint64_t photo, std::function<void()> work)
{
    if (photo != w.photo_counter) {
        return;
    }
    if (!sv_photo_opening_under_way()) {
        work();
        return;
    }
    // The counter is compared again when the work runs: work asked for photo 7 is dropped if the
    // counter reads 8 by then.
    w.when_no_transition([&w, photo, work = std::move(work)] {
        if (photo == w.photo_counter) {
            work();
        }
    });
}
