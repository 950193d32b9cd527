// The App Nap activities through a recording backend.

#include "olv/app/app_nap_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every begin and end; tokens count up from 1.
class recording_backend : public testing::Test
{
protected:
    recording_backend()
    {
        // set_backend hands back the backend it replaces. It is kept because the two functions
        // installed here capture this fixture and must not outlive it.
        previous = olv::app_nap_manager::set_backend(olv::app_nap_backend{
            [this](std::uint64_t options, const QString& reason) {
                calls.push_back("begin " + std::to_string(options) + " " + reason.toStdString() + " -> " +
                                std::to_string(next_token));
                // The record above is built before the increment, so the token it names is the one
                // returned: the first begin logs "-> 1" and returns 1.
                return next_token++;
            },
            [this](std::uint64_t token) { calls.push_back("end " + std::to_string(token)); }});
    }
    ~recording_backend() override { olv::app_nap_manager::set_backend(previous); }

    std::vector<std::string> calls;
    std::uint64_t next_token = 1;
    olv::app_nap_backend previous;
};

// The backend records options in decimal, so the expectations convert them the same way: 0xEFFFFF
// becomes "15728639" and 0xFF becomes "255".
const std::string user_options = std::to_string(0xEFFFFF);
const std::string background_options = std::to_string(0xFF);

} // namespace

TEST_F(recording_backend, a_second_start_keeps_the_first_activity_and_a_stop_allows_a_new_one)
{
    olv::app_nap_manager manager;
    manager.start_user("Sarvelle AI");
    manager.start_user("other reason");
    EXPECT_EQ(calls, (std::vector<std::string>{"begin " + user_options + " Sarvelle AI -> 1"}));
    manager.stop_user();
    // The first stop gave the token back, so this one finds nothing held and must not add a second
    // "end 1".
    manager.stop_user();
    manager.start_user("again");
    EXPECT_EQ(calls, (std::vector<std::string>{"begin " + user_options + " Sarvelle AI -> 1", "end 1",
                         "begin " + user_options + " again -> 2"}));
}

TEST_F(recording_backend, the_two_activities_are_independent)
{
    olv::app_nap_manager manager;
    manager.start_user("user");
    // Stopping the background activity while just the user one is held must not end token 1.
    manager.stop_background();
    EXPECT_EQ(calls.size(), 1u) << "no background activity was held";
    manager.start_background("work");
    manager.start_background("more work");
    manager.stop_background();
    EXPECT_EQ(calls, (std::vector<std::string>{"begin " + user_options + " user -> 1",
                         "begin " + background_options + " work -> 2", "end 2"}));
    manager.stop_user();
    EXPECT_EQ(calls.back(), "end 1") << "the user activity was still held";
}

TEST_F(recording_backend, destroying_the_manager_ends_nothing)
{
    {
        olv::app_nap_manager manager;
        manager.start_user("user");
        manager.start_background("work");
    }
    // The manager is gone here, yet the two begins are the whole record: its destructor sent no
    // end.
    EXPECT_EQ(calls.size(), 2u);
    for (const std::string& call : calls) {
        EXPECT_EQ(call.rfind("begin", 0), 0u) << call;
    }
}
