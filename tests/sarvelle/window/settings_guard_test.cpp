// The window writes its control values only once start-up has finished and
// while the switch "sv_dont_save_settings" is not set.
#include "window/sv_settings_guard.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(SettingsGuardTest, SwitchThenStartupFinished)
{
    struct row {
        std::optional<bool> dont_save; // nullopt: switch never set
        bool startup_finished;
        bool allowed;
    };
    const row rows[] = {
        {std::nullopt, true, true},
        {std::nullopt, false, false},
        {false, true, true},
        {false, false, false},
        {true, true, false},
        {true, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "switch " << (r.dont_save ? (*r.dont_save ? "on" : "off") : "unset")
                                        << ", startup finished " << r.startup_finished);
        if (r.dont_save) {
            olv::global_bool::set("sv_dont_save_settings", *r.dont_save);
        } else {
            olv::global_bool::erase("sv_dont_save_settings");
        }
        EXPECT_EQ(sv_settings_saving_allowed(r.startup_finished), r.allowed);
    }
    olv::global_bool::erase("sv_dont_save_settings");
}

} // namespace
