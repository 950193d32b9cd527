// The compute pass for the x86-64 baseline (SSE2).

#include "compute/sv_update_images_includes.h"

#define SV_PASS_NAMESPACE compute_pass_sse2
#define SV_PASS_ENTRY update_images_sse2
#define SV_VIEW_ENTRY compose_view_sse2
#include "compute/sv_update_images_body.h"
