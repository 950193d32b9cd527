// Shared test main: every test binary runs with a QApplication on the
// offscreen platform unless the environment already names a platform, and
// out-of-memory reports of the image model go to standard error (and are
// counted) instead of raising a modal message box.
#include "olv/core/out_of_memory.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    olv::set_out_of_memory_handler(olv::write_out_of_memory_to_stderr);
    return RUN_ALL_TESTS();
}
