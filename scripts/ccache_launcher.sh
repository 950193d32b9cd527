# Sourced by the build scripts: sets the array ccache_launcher_options to the
# CMake options that compile through ccache (nothing when ccache is missing).
# ccache takes the paths inside the base folder (the clone given as $1,
# unless CCACHE_BASEDIR names another) as relative ones, so that a clone at
# another path (a CI job's fresh folder) finds the same entries: nothing of
# the clone's path is compiled in (the tests and the application find their
# trees when they run). The build folder must sit at the same place inside
# each clone. The launcher carries the base folder, so a later
# `cmake --build` keeps it.
ccache_launcher_options=()
if command -v ccache >/dev/null 2>&1; then
  ccache_launcher_command="env;CCACHE_BASEDIR=${CCACHE_BASEDIR:-$1};ccache"
  ccache_launcher_options=(-DCMAKE_CXX_COMPILER_LAUNCHER="$ccache_launcher_command"
    -DCMAKE_C_COMPILER_LAUNCHER="$ccache_launcher_command")
fi
