/*
 * Starts the current photo's AI mask request, on demand or automatically, and turns a lack of
 * memory in it into one message. An automatic request is first noted in w.auto_ai_asked as a pair
 * of photo_counter and ai_mask_requests. Then either the callback given to sv_when_photo_whole or
 * sv_run_asked_auto_ai_mask takes the note, clears it and runs the request. Both ways end in
 * sv_request_ai_mask, which calls calc_ai_mask.
 */
#include "workflow/sv_auto_ai_mask.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_photo_opening.h"
#include "workflow/sv_tell.h"

#include "olv/core/out_of_memory.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdint>
#include <exception>
#include <functional>

#include <sys/resource.h>

namespace {

// Whether Auto Calculate asks for the current photo's AI mask now.
bool auto_request_due(const MainWindow& w)
{
    return sv_controls::is_on(w.cb_auto_ai_mask) && w.auto_ai_request_enabled && !w.ai_mask_ready &&
           static_cast<bool>(w.image_input);
}

void request_auto_ai_mask(MainWindow& w)
{
    sv_request_ai_mask(w, std::function<void()>(), false);
}

} // namespace

void sv_request_ai_mask(MainWindow& w, const std::function<void()>& done, bool force)
{
    const QString path = w.photo_file.path;
    const QSize size(w.image_input.width(), w.image_input.height());
    bool out_of_memory = false;
    {
        // A picture that cannot be had is a log line: the request tells its
        // lack of memory once, as its own.
        const sv_memory_told_by_caller memory_told;
        // Memory can fail in two ways here: as an exception, or as a report that only memory_told
        // knows of. Both end in out_of_memory, read before memory_told goes out of scope, so the
        // message below is given once and after that scope.
        try {
            w.calc_ai_mask(done, force);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!olv::is_memory_exception(error)) {
                throw;
            }
            out_of_memory = true;
        }
        out_of_memory = out_of_memory || memory_told.reported();
    }
    if (out_of_memory) {
        qWarning("The AI mask request of '%s' stopped for want of memory; the photo stays open.",
            qUtf8Printable(path));
        sv_tell_ai_mask_beyond_memory(w, path, size);
    }
}

bool sv_ask_auto_ai_mask(MainWindow& w)
{
    if (!auto_request_due(w) || !w.startup_finished) {
        return false;
    }
    // The pair names one photo and one state of the request counter, say {7, 3}. It is stored
    // before sv_when_photo_whole because the callback may run at once and compares the note with
    // its own copy.
    const MainWindow::auto_ai_request asked{w.photo_counter, w.ai_mask_requests};
    w.auto_ai_asked = asked;
    sv_when_photo_whole(w, asked.photo, [&w, asked] {
        // Not once the run that opened the photo has run it, nor once
        // another request has started since.
        if (w.auto_ai_asked.photo != asked.photo || w.auto_ai_asked.requests != asked.requests) {
            return;
        }
        // Cleared before the request, so one note cannot start two. The conditions are tested
        // again because the box or the mask may have changed while the callback waited.
        w.auto_ai_asked = MainWindow::auto_ai_request();
        if (w.ai_mask_requests == asked.requests && auto_request_due(w)) {
            request_auto_ai_mask(w);
        }
    });
    return true;
}

void sv_run_asked_auto_ai_mask(MainWindow& w)
{
    // A photo of 0 means nothing was asked, and a number other than photo_counter means the note
    // belongs to another photo. Clearing the note makes the waiting callback return, as its photo
    // no longer matches.
    const MainWindow::auto_ai_request asked = w.auto_ai_asked;
    if (asked.photo == 0 || asked.photo != w.photo_counter) {
        return;
    }
    w.auto_ai_asked = MainWindow::auto_ai_request();
    if (w.ai_mask_requests == asked.requests && auto_request_due(w)) {
        request_auto_ai_mask(w);
    }
}

void sv_tell_ai_mask_beyond_memory(MainWindow& w, const QString& path, QSize size)
{
    QString cause = QCoreApplication::translate("MainWindow",
        "there was not enough memory for the request of %1 (%2 x %3 pixels)")
                        .arg(QFileInfo(path).fileName())
                        .arg(size.width())
                        .arg(size.height());
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The shift turns bytes into MiB: a soft limit of 4294967296 gives 4096.
        cause = QCoreApplication::translate("MainWindow",
            "there was not enough memory for the request of %1 (%2 x %3 pixels) within the address-space limit of "
            "this session (ulimit -v, %4 MiB)")
                    .arg(QFileInfo(path).fileName())
                    .arg(size.width())
                    .arg(size.height())
                    .arg(static_cast<qulonglong>(limit.rlim_cur >> 20));
    }
    const QString title = QStringLiteral("Error while getting AI mask");
    sv_tell(w, sv_failure_with(title,
                   title + QStringLiteral(": ") + cause + QLatin1Char('\n') +
                       QCoreApplication::translate("MainWindow",
                           "The photo stays open without an AI mask. Close other programs or work with smaller "
                           "photos, then click Calculate Mask to ask again."),
                   QStringLiteral("AIFailed"), path));
}
