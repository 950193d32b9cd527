#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace olv {

// Where the activities of app_nap_manager go. Linux throttles no program
// whose windows are hidden, so the process-wide backend does nothing by
// default; tests put a recording one in its place.
struct app_nap_backend
{
    // Begins an activity with the given options and reason; the returned
    // token is what end receives.
    std::function<std::uint64_t(std::uint64_t options, const QString& reason)> begin;
    // Ends the activity of a token that begin returned.
    std::function<void(std::uint64_t token)> end;
};

// Keeps the operating system from throttling the program while it works
// (App Nap): a user-initiated and a background activity, each held at most
// once. Used on the GUI thread only.
class app_nap_manager
{
public:
    // The options of the two activities: user-initiated with idle system
    // sleep still allowed, and background.
    static constexpr std::uint64_t user_initiated_allowing_idle_system_sleep = 0xEFFFFF;
    static constexpr std::uint64_t background = 0xFF;

    // Both slots empty.
    app_nap_manager();
    // Frees the slots without ending an activity still held: the system ends
    // it when the process exits.
    ~app_nap_manager();

    app_nap_manager(const app_nap_manager&) = delete;
    app_nap_manager& operator=(const app_nap_manager&) = delete;

    // Begins the user activity unless one is held (the first reason stays).
    void start_user(const QString& reason);
    // Ends the user activity when one is held.
    void stop_user();
    // The same for the background activity, independent of the user one.
    void start_background(const QString& reason);
    void stop_background();

    // Replaces the process-wide backend and returns the one it replaces. An
    // empty function in it does nothing (begin then gives token 0).
    static app_nap_backend set_backend(app_nap_backend backend);

private:
    struct holder;
    std::unique_ptr<holder> activities;
};

} // namespace olv
