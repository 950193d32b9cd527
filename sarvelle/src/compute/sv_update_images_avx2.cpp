// The compute pass for processors with AVX2.
//
// This unit is compiled with the baseline flags like every other; AVX2 is
// switched on only for the pass body, after the last header has been read.
// The body's helpers live in compute_pass_avx2, so the linker can never pick
// one of them for the baseline build, and functions that the headers define
// stay baseline code. Nothing here runs unless olv::simd_availability
// reports AVX2.

#include "compute/sv_update_images_includes.h"

// GCC takes the target from its pragma, clang from the attribute it applies
// to every function up to the matching pop.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define SV_PASS_NAMESPACE compute_pass_avx2
#define SV_PASS_ENTRY update_images_avx2
#define SV_VIEW_ENTRY compose_view_avx2
#include "compute/sv_update_images_body.h"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
