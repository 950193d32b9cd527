#pragma once

// Everything the shared body of the compute pass (sv_update_images_body.h)
// needs. The two build units include this first, so that no header is read
// inside the AVX2 unit's target region.

#include "compute/sv_compute_pass.h"
#include "compute/sv_control_values.h"
#include "compute/sv_view_stages.h"
#include "window/sv_mainwindow.h"

#include "olv/core/debug_output.h"
#include "olv/core/image_threaded_process.h"
#include "olv/core/step_timer.h"
#include "olv/mask/mask_filters.h"
#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_shadow.h"
#include "olv/mask/mask_shrink.h"
#include "olv/mask/mask_window.h"

#include <QRect>
#include <QRectF>
#include <QSize>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>
