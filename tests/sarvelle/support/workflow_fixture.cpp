#include "support/workflow_fixture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <lcms2.h>

namespace sarvelle_test {

workflow_fixture::workflow_fixture()
{
    window->settings.clear();
    make_workflow_controls();
    window->startup_finished = true;
    // The window's own display profile is replaced: closed here, as the
    // destructor closes the one that replaces it.
    if (window->display_profile != nullptr) {
        cmsCloseProfile(window->display_profile);
    }
    window->display_profile = cmsCreate_sRGBProfile();
    // As the window's construction does: the first file-open event is never
    // taken for the second file of a pair.
    window->file_open_timer.start -= std::chrono::seconds(100);
    window->save_folder = folder.path() + QLatin1Char('/');
}

workflow_fixture::~workflow_fixture()
{
    if (window != nullptr && window->display_profile != nullptr) {
        cmsHPROFILE profile = window->display_profile;
        window->display_profile = nullptr;
        cmsCloseProfile(profile);
    }
    if (window != nullptr) {
        window->settings.clear();
    }
}

QString workflow_fixture::file_path(const QString& name) const
{
    return QDir(folder.path()).filePath(name);
}

std::string workflow_fixture::load_photo_file(const QString& path, bool update)
{
    testing::internal::CaptureStdout();
    window->load_photo(path, update, true, true, true);
    return testing::internal::GetCapturedStdout();
}

void workflow_fixture::set_cache_budget_mib(qint64 mib)
{
    window->settings.setValue(QStringLiteral("settings_images_buffer"), mib);
    window->image_buffer_budget = mib * 1048576;
}

} // namespace sarvelle_test
