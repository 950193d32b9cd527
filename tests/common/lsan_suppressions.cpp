// Leak-checker suppressions built into every test binary, so that test
// discovery and direct runs of a sanitizer build need no environment. The
// allocations listed here are kept by Qt's platform plugins and the desktop
// bus until process exit; none of them come from our code.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\n"
           "leak:libQt5Gui\n"
           "leak:libQt5XcbQpa\n"
           "leak:libdbus-1\n"
           "leak:libfontconfig\n";
}
