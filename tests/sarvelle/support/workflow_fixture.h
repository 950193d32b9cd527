#pragma once

// The main window set up for photo-workflow tests: the window fixture with
// every stand-in control of the workflow, the window's start-up finished, the
// built-in sRGB profile as the display profile, an empty settings store, the
// first file-open event more than a second away, and a temporary folder for
// the test's files. Image files come from ../../support/test_image_files.h,
// modal boxes are answered with ../../support/modal_dialog.h, IPC peers come
// from ../../support/ipc_peer.h and the window's ML integration reaches
// loopback direct ML servers through support/direct_ml_harness.h.

#include "support/window_fixture.h"

#include <QString>
#include <QTemporaryDir>

#include <string>

namespace sarvelle_test {

class workflow_fixture : public window_fixture
{
protected:
    workflow_fixture();
    ~workflow_fixture() override;

    // The path of name inside the test's temporary folder.
    QString file_path(const QString& name) const;

    // Loads the photo as the file-open event does (update, load_brush and
    // auto_save set); returns what the call wrote on standard output.
    std::string load_photo_file(const QString& path, bool update = true);

    // Sets the decoded-image cache's budget in MiB (the setting and the
    // window's byte budget).
    void set_cache_budget_mib(qint64 mib);

    QTemporaryDir folder;
};

} // namespace sarvelle_test
