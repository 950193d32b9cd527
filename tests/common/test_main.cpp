// Shared test main: every test binary runs with a QApplication on the
// offscreen platform unless the environment already names a platform, with
// the widget kit set up, with its own empty settings folder (XDG_CONFIG_HOME
// points at a fresh temporary folder, so no test reads or writes the user's
// settings), and out-of-memory reports of the image model go to standard
// error (and are counted) instead of raising a modal message box. Main
// windows reach no ML service: SARVELLE_ML_CONNECTION names loopback ports
// where nothing listens, unless the environment sets it. A quit the program
// asks for during a test is cleared once the test has ended.
#include "olv/core/out_of_memory.h"
#include "olv/core/tsan_handover.h"
#include "olv/widgets/widget_kit.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "../support/application_quit.h"
#include "../support/unreachable_ml.h"

namespace {

// A quit a test asked for (the program's Quit) ends that test's event loops,
// not those of the tests after it in the same process.
class quit_request_clearing : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override { olv_test::clear_quit_request(); }
};

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Before the application object exists: Qt reads the variable once.
    QTemporaryDir config_home;
    if (!config_home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary settings folder: %s\n",
                     qPrintable(config_home.errorString()));
        return 1;
    }
    setenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit().constData(), 1);

    // Main windows built by tests talk to a direct ML service on ports where
    // nothing listens, never to one that the application's run started.
    olv_test::set_unreachable_ml_connection();

    testing::InitGoogleTest(&argc, argv);
    // Before any thread but this one exists (ThreadSanitizer builds only).
    olv::tsan_handover::install();
    QApplication app(argc, argv);
    olv::init_widget_kit();
    olv::set_out_of_memory_handler(olv::write_out_of_memory_to_stderr);
    testing::UnitTest::GetInstance()->listeners().Append(new quit_request_clearing);
    return RUN_ALL_TESTS();
}
