/*
 * Turns start and stop calls into begin and end calls on one backend shared by the whole process.
 * Each manager keeps the tokens in two slots; a stop hands its token to end and empties the slot.
 * The backend is looked up at every call, so a replacement takes effect at once, also for ending
 * activities already held.
 */
#include "olv/app/app_nap_manager.h"

#include <optional>
#include <utility>

namespace olv {

namespace {

app_nap_backend& current_backend()
{
    static app_nap_backend backend;
    return backend;
}

std::uint64_t begin_activity(std::uint64_t options, const QString& reason)
{
    const app_nap_backend& backend = current_backend();
    return backend.begin ? backend.begin(options, reason) : 0;
}

void end_activity(std::uint64_t token)
{
    const app_nap_backend& backend = current_backend();
    if (backend.end) {
        backend.end(token);
    }
}

} // namespace

struct app_nap_manager::holder
{
    // Empty means not held; a token of 0 counts as held, since begin_activity gives 0 without a
    // begin function.
    std::optional<std::uint64_t> user;
    std::optional<std::uint64_t> background;
};

app_nap_manager::app_nap_manager() : activities(std::make_unique<holder>()) {}

app_nap_manager::~app_nap_manager() = default;

void app_nap_manager::start_user(const QString& reason)
{
    if (!activities->user) {
        activities->user = begin_activity(user_initiated_allowing_idle_system_sleep, reason);
    }
}

void app_nap_manager::stop_user()
{
    if (activities->user) {
        end_activity(*activities->user);
        activities->user.reset();
    }
}

void app_nap_manager::start_background(const QString& reason)
{
    if (!activities->background) {
        activities->background = begin_activity(background, reason);
    }
}

void app_nap_manager::stop_background()
{
    if (activities->background) {
        end_activity(*activities->background);
        activities->background.reset();
    }
}

app_nap_backend app_nap_manager::set_backend(app_nap_backend backend)
{
    return std::exchange(current_backend(), std::move(backend));
}

} // namespace olv
