// Tone operations of the FreeImage kind: 1-byte masks, 32-bit photos and
// 16-bit-per-channel (RGBA16) photos, through the generic walks.
#include "olv/image/image_freeimage.h"
#include "olv/image/image_tone.h"

namespace olv {

template void image_unified<image_freeimage>::gamma(float);
template void image_unified<image_freeimage>::adjust_black_white(float);

} // namespace olv
