#pragma once

namespace olv {

// Keeps the operating system from throttling the program while it works
// (App Nap). Created by the main window; idle until its activities are used.
class app_nap_manager
{
public:
    app_nap_manager() = default;
    ~app_nap_manager() = default;

    app_nap_manager(const app_nap_manager&) = delete;
    app_nap_manager& operator=(const app_nap_manager&) = delete;
};

} // namespace olv
