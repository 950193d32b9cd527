#pragma once

// Colour-space conversions of single colours between RGB and two hue-based
// descriptions:
//
//   HSV, integer: hue in whole degrees (any int, reduced into 0-359),
//       saturation and value in percent 0-100;
//   HSV, float: hue in degrees (any float, reduced into [0, 360)),
//       saturation and value 0.0-1.0;
//   HCL: hue in thousandths of a degree (any int, reduced into 0-359,999;
//       60,000 per sector), chroma 0-100,000 (100,000 = the full channel
//       range), luminance 0-100,000 (the mean of the largest and smallest
//       channel).
//
// The functions keep no state and allocate nothing; any thread may call them.
// Integer divisions truncate toward zero and every integer product is formed
// in 64-bit arithmetic, so no input overflows. Float steps are single
// precision, in the order written in color_space.cpp.
//
// Pixel results use the byte orders of olv::pixel: pixel<3> is red, green,
// blue; pixel<4> is blue, green, red, alpha (alpha is set to 0).

#include "olv/image/image_simple.h"

namespace olv {

// HSV to a pixel. Channels are stored as their low 8 bits without clamping,
// so saturation or value above 100 (1.0 for the float form) wrap around.
// A saturation of 0 or below gives a grey of the value (truncated in the
// float form; other float results are rounded to nearest, halves away from
// zero). In the float form a channel that is not a finite number stores 0.
// T is olv::pixel<3, unsigned char> or olv::pixel<4, unsigned char>.
template <typename T>
T pixel_hsv(int h, int s, int v);

template <typename T>
T pixel_hsv_float(float h, float s, float v);

// HCL to RGB. Chroma and luminance are clamped into 0-100,000; a chroma that
// the luminance cannot hold is cut to the largest one it can.
// The 8-bit form scales by 256 / 100,000 and clamps to 255 (T = int or
// unsigned char); the 16-bit form scales by 65,536 / 100,000 and clamps to
// 65,535 (T = unsigned short, int or float; float holds the same integers).
template <typename T>
void hcl_to_rgb_8(int h, int c, int l, T& r, T& g, T& b);

template <typename T>
void hcl_to_rgb_16(int h, int c, int l, T& r, T& g, T& b);

// As hcl_to_rgb_16, but a chroma that the luminance cannot hold is kept and
// the luminance moves toward 50,000 until it fits. T = unsigned short.
template <typename T>
void hcl_to_rgb_16_adapt_luminance(int h, int c, int l, T& r, T& g, T& b);

// RGB to HSV: h 0-359, s and v 0-100 (integer form); h in [0, 360), s and v
// 0.0-1.0 (float form). A grey gives hue 0 and saturation 0.
void rgb_to_hsv(unsigned char r, unsigned char g, unsigned char b, int& h, int& s, int& v);
void rgb_to_hsv_float(unsigned char r, unsigned char g, unsigned char b, float& h, float& s, float& v);

// RGB to HCL for 8-bit and 16-bit channels: h 0-359,999, c and l 0-100,000.
void rgb_to_hcl(unsigned char r, unsigned char g, unsigned char b, int& h, int& c, int& l);
void rgb_to_hcl(unsigned short r, unsigned short g, unsigned short b, int& h, int& c, int& l);

// The types the templates are built for (defined in color_space.cpp).
extern template pixel<3, unsigned char> pixel_hsv<pixel<3, unsigned char>>(int, int, int);
extern template pixel<4, unsigned char> pixel_hsv<pixel<4, unsigned char>>(int, int, int);
extern template pixel<3, unsigned char> pixel_hsv_float<pixel<3, unsigned char>>(float, float, float);
extern template pixel<4, unsigned char> pixel_hsv_float<pixel<4, unsigned char>>(float, float, float);
extern template void hcl_to_rgb_8<int>(int, int, int, int&, int&, int&);
extern template void hcl_to_rgb_8<unsigned char>(int, int, int, unsigned char&, unsigned char&, unsigned char&);
extern template void hcl_to_rgb_16<unsigned short>(int, int, int, unsigned short&, unsigned short&, unsigned short&);
extern template void hcl_to_rgb_16<int>(int, int, int, int&, int&, int&);
extern template void hcl_to_rgb_16<float>(int, int, int, float&, float&, float&);
extern template void hcl_to_rgb_16_adapt_luminance<unsigned short>(int, int, int, unsigned short&, unsigned short&,
                                                                   unsigned short&);

} // namespace olv
