#pragma once

namespace olv {

// Sets up the widget kit once per process: registers the kit's compiled-in
// images (the ":/gui/" resources; the toolkit is a static library, so they
// must be registered explicitly) and maps the bold font family the kit's style
// sheets name onto Debian's FreeSans, whose bold face it then picks for weight
// 75. The application and every test binary call it after creating the
// application object; calling it again does no harm.
void init_widget_kit();

} // namespace olv
