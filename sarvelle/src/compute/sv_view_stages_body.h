// The view stage of the compute pass, compiled once per instruction set as
// part of the pass body (sv_update_images_body.h includes it inside the
// build's namespace). No include guard and no includes.
//
// Pixels are 32-bit words 0xAARRGGBB. Every band writes only its own rows of
// the result and reads the block's images and the value record, which
// nothing changes while the bands run; the record is read on the GUI thread
// before the first band is queued.

using view_values = sv_view::view_values;

// The display colour table's entry of a colour (the identity when the
// record holds no table).
inline std::uint32_t display_colour(const std::uint32_t* icc, std::uint32_t colour)
{
    const std::uint32_t index = colour & 0xFFFFFFu;
    return icc != nullptr ? icc[index] : (index | 0xFF000000u);
}

// int(a x b x 0.003921569) in single precision: the photo view's alpha of a
// table colour q over a photo alpha.
inline std::uint32_t alpha_product(std::uint32_t q, std::uint32_t p)
{
    const float product = static_cast<float>(q >> 24) * static_cast<float>(p >> 24) * 0.003921569f;
    return static_cast<std::uint32_t>(static_cast<int>(product));
}

// Red, green and blue through the tint curves; alpha kept.
inline std::uint32_t tinted(const view_values& v, std::uint32_t c)
{
    const std::uint32_t r = v.tint_tables[0][(c >> 16) & 0xFFu];
    const std::uint32_t g = v.tint_tables[1][(c >> 8) & 0xFFu];
    const std::uint32_t b = v.tint_tables[2][c & 0xFFu];
    return (c & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

// The photo view's partial LUT: each byte ((k x L) >> 8) + ((k' x p) >> 8),
// at most 255.
inline std::uint32_t integer_blend(std::uint32_t lut_colour, std::uint32_t photo, std::uint32_t k, std::uint32_t k_rest)
{
    std::uint32_t out = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
        const std::uint32_t c = ((k * ((lut_colour >> shift) & 0xFFu)) >> 8) + ((k_rest * ((photo >> shift) & 0xFFu)) >> 8);
        out |= (c < 255u ? c : 255u) << shift;
    }
    return out;
}

// The subject view's partial LUT: each byte rint((1 - f) x p + f x L) in
// single precision (halves to even), held to 0..255.
inline std::uint32_t float_blend(std::uint32_t lut_colour, std::uint32_t photo, float f)
{
    const float keep = 1.0f - f;
    std::uint32_t out = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
        const float p = static_cast<float>((photo >> shift) & 0xFFu);
        const float l = static_cast<float>((lut_colour >> shift) & 0xFFu);
        const float blended = std::nearbyint(keep * p + f * l);
        const int c = blended <= 0.0f ? 0 : (blended >= 255.0f ? 255 : static_cast<int>(blended));
        out |= static_cast<std::uint32_t>(c) << shift;
    }
    return out;
}

// Every byte half-way towards the target: (b + t) >> 1.
inline std::uint32_t half_way(std::uint32_t pixel, std::uint32_t target)
{
    return ((pixel & 0xFEFEFEFEu) >> 1) + ((target & 0xFEFEFEFEu) >> 1) + (pixel & target & 0x01010101u);
}

// The row of the result image (detached by the band runner on the calling
// thread) as words.
inline std::uint32_t* result_row(result_image& image, int y)
{
    return reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(image.constBits()) +
                                            static_cast<std::ptrdiff_t>(y) * image.bytesPerLine());
}

inline const std::uint32_t* photo_row(const olv::image_access_argb32& input, int y)
{
    return reinterpret_cast<const std::uint32_t*>(input.row(y));
}

// ---------------------------------------------------------------------------
// Per-pixel terms shared by the mask and the subject view

// The block's masks (all of the result's size) and the crop.
struct view_masks
{
    const unsigned char* working = nullptr;
    const unsigned char* brush = nullptr;
    const unsigned char* polygon = nullptr;
    const unsigned char* stain = nullptr;
    int width = 0;
    int working_width = 0;
    // Crop: rows crop_top <= y <= crop_bottom (doubles), columns
    // crop_left <= x <= crop_right (truncated toward zero).
    double crop_top = 0.0;
    double crop_bottom = -1.0;
    long long crop_left = 0;
    long long crop_right = -1;

    std::ptrdiff_t offset(int y) const { return static_cast<std::ptrdiff_t>(y) * width; }
};

view_masks masks_of(const MainWindow::update_images_parameters& params, int width, int height)
{
    view_masks m;
    m.working = params.image_mask_optimized->data;
    m.brush = params.image_mask_brush->data;
    m.polygon = params.image_mask_polygon->data;
    m.stain = params.image_mask_stain->data;
    m.width = width;
    m.working_width = params.image_mask_optimized->width;
    const QRectF crop = sv_compute::sanitised_crop(params.rect_crop, width, height);
    m.crop_top = crop.y();
    m.crop_bottom = crop.y() + crop.height();
    m.crop_left = static_cast<long long>(crop.x());
    m.crop_right = static_cast<long long>(crop.x() + crop.width());
    return m;
}

// Sets m[a - left .. b - left] (when a <= b) to value.
inline void fill_values(unsigned char* m, long long left, long long a, long long b, unsigned char value)
{
    if (a <= b) {
        std::memset(m + (a - left), value, static_cast<std::size_t>(b - a + 1));
    }
}

// Columns from .. to of a row: the working mask plus the brush term held to
// 0..255 (working the row's working mask, or null for columns beyond it,
// which count as 255). One pass without branches, so that the compiler
// turns it into vector code.
inline void masked_run(const unsigned char* working, const unsigned char* brush, unsigned char* m, long long from,
    long long to)
{
    for (long long x = from; x <= to; ++x) {
        const int b = brush[x];
        const int t = b == 127 ? 0 : 2 * b - 255;
        const int value = (working != nullptr ? working[x] : 255) + t;
        m[x - from] = static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
    }
}

// The mask values m of columns left .. left + n - 1 of row y: inside the
// crop the working mask plus the brush term, held to 0..255 (255 for a
// column beyond the working mask); 0 outside the crop. The crop is applied
// by column ranges, not per pixel.
void mask_values(const view_masks& masks, int y, int left, int n, unsigned char* m)
{
    const double row = static_cast<double>(y);
    const long long right = static_cast<long long>(left) + n - 1;
    if (!(masks.crop_top <= row && row <= masks.crop_bottom)) {
        std::memset(m, 0, static_cast<std::size_t>(n));
        return;
    }
    const long long first = std::max<long long>(left, masks.crop_left);
    const long long last = std::min(right, masks.crop_right);
    if (first > last) {
        std::memset(m, 0, static_cast<std::size_t>(n));
        return;
    }
    fill_values(m, left, left, first - 1, 0);
    fill_values(m, left, last + 1, right, 0);
    const std::ptrdiff_t offset = masks.offset(y);
    const unsigned char* working = masks.working + offset;
    const unsigned char* brush = masks.brush + offset;
    const long long working_last = std::min(last, static_cast<long long>(masks.working_width) - 1);
    if (first <= working_last) {
        masked_run(working, brush, m + (first - left), first, working_last);
    }
    const long long beyond = std::max(first, working_last + 1);
    if (beyond <= last) {
        masked_run(nullptr, brush, m + (beyond - left), beyond, last);
    }
}

// The overlays over columns left .. left + n - 1 of row y, left being the
// band's left edge. The tested value is the mask value (the blue byte of
// the mask view's grey) or the pixel's alpha.
// True when none of the 16 pixels from i on needs an overlay: the markings
// and stains all 127 where they are shown, the tested value 0 or 255 where
// the mask border is shown. Most of a row passes this test.
inline bool overlay_free(const view_values& v, const std::uint32_t* out, const unsigned char* brush,
    const unsigned char* polygon, const unsigned char* stain, bool tested_is_alpha)
{
    const __m128i neutral = _mm_set1_epi8(127);
    __m128i plain = _mm_set1_epi8(-1);
    if (v.markings) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(brush));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(polygon));
        plain = _mm_and_si128(plain, _mm_and_si128(_mm_cmpeq_epi8(b, neutral), _mm_cmpeq_epi8(q, neutral)));
    }
    if (v.stains) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stain));
        plain = _mm_and_si128(plain, _mm_cmpeq_epi8(t, neutral));
    }
    if (_mm_movemask_epi8(plain) != 0xFFFF) {
        return false;
    }
    if (v.mask_border) {
        const __m128i low = _mm_set1_epi32(0xFF);
        for (int k = 0; k < 16; k += 4) {
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + k));
            const __m128i tested = tested_is_alpha ? _mm_srli_epi32(o, 24) : _mm_and_si128(o, low);
            const __m128i ends = _mm_or_si128(_mm_cmpeq_epi32(tested, _mm_setzero_si128()), _mm_cmpeq_epi32(tested, low));
            if (_mm_movemask_epi8(ends) != 0xFFFF) {
                return false;
            }
        }
    }
    return true;
}

void overlay_row(const view_values& v, const view_masks& masks, std::uint32_t* out, int y, int left, int n,
    bool tested_is_alpha)
{
    constexpr std::uint32_t magenta = 0xFFFF00FFu;
    constexpr std::uint32_t red = 0xFFFF0000u;
    constexpr std::uint32_t stain_even = 0xFF7FFF00u;
    constexpr std::uint32_t stain_odd = 0xFFFF7F00u;
    const std::ptrdiff_t offset = masks.offset(y) + left;
    const unsigned char* brush = masks.brush + offset;
    const unsigned char* polygon = masks.polygon + offset;
    const unsigned char* stain = masks.stain + offset;
    auto one = [&](int i) {
        std::uint32_t o = out[i];
        const std::uint32_t tested = tested_is_alpha ? o >> 24 : o & 0xFFu;
        if (v.mask_border && tested >= 1 && tested <= 254) {
            o = half_way(o, magenta);
        }
        if (v.markings && (brush[i] != 127 || polygon[i] != 127)) {
            o = half_way(o, red);
        }
        if (v.stains && stain[i] != 127) {
            o = half_way(o, (i & 1) != 0 ? stain_odd : stain_even);
        }
        out[i] = o;
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        if (overlay_free(v, out + i, brush + i, polygon + i, stain + i, tested_is_alpha)) {
            continue;
        }
        for (int k = i; k < i + 16; ++k) {
            one(k);
        }
    }
    for (; i < n; ++i) {
        one(i);
    }
}

// Areas up to this many pixels (a brush dab's region) run as one band on
// the calling thread: waking the pool would cost more than the work.
constexpr long long small_area = 1LL << 15;

void run_bands(result_image& result, QRect area, const std::function<void(result_image&, QRect)>& band)
{
    if (static_cast<long long>(area.width()) * area.height() <= small_area) {
        olv::image_threaded_process<olv::image_crossbreed, 1>(result, area, band, false);
        return;
    }
    olv::image_threaded_process<olv::image_crossbreed, 0>(result, area, band, false);
}

// ---------------------------------------------------------------------------
// Photo view (mode 0)

// The photo view of n pixels. The work goes in short runs, each step over
// the whole run before the next: the table reads of one step then overlap
// in the processor instead of waiting behind the arithmetic of each pixel.
void photo_run(const view_values& v, const std::uint32_t* in, std::uint32_t* out, int n)
{
    constexpr int run = 256;
    std::uint32_t colour[run];
    std::uint32_t shown[run];
    const std::uint32_t* const lut = v.lut;
    const std::uint32_t* const icc = v.icc;
    const std::uint32_t k = static_cast<std::uint32_t>(v.k);
    const std::uint32_t k_rest = static_cast<std::uint32_t>(v.k_rest);
    for (int start = 0; start < n; start += run) {
        const int count = std::min(run, n - start);
        const std::uint32_t* p = in + start;
        std::uint32_t* o = out + start;
        // The colour that indexes the display table.
        if (!v.lut_active) {
            for (int i = 0; i < count; ++i) {
                colour[i] = p[i];
            }
        } else {
            for (int i = 0; i < count; ++i) {
                colour[i] = lut[p[i] & 0xFFFFFFu];
            }
            if (!v.lut_full_intensity) {
                for (int i = 0; i < count; ++i) {
                    colour[i] = integer_blend(colour[i], p[i], k, k_rest);
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            shown[i] = display_colour(icc, colour[i]);
        }
        if (!v.lut_active) {
            for (int i = 0; i < count; ++i) {
                o[i] = (shown[i] & 0xFFFFFFu) | (p[i] & 0xFF000000u);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                o[i] = (shown[i] & 0xFFFFFFu) | (alpha_product(shown[i], p[i]) << 24);
            }
        }
        if (v.tint) {
            for (int i = 0; i < count; ++i) {
                o[i] = tinted(v, o[i]);
            }
        }
    }
}

void photo_band(const view_values& v, const olv::image_access_argb32& input, result_image& image, QRect band)
{
    for (int y = band.top(); y <= band.bottom(); ++y) {
        photo_run(v, photo_row(input, y) + band.left(), result_row(image, y) + band.left(), band.width());
    }
}

// A full pass composes the whole photo, a region pass its region (the photo
// view does not depend on the masks).
void photo_view(const view_values& v, MainWindow::update_images_parameters& params, QRect region)
{
    result_image& result = *params.image_result;
    const long long amount = 3LL * result.width() * result.height() * result.bytes_per_pixel();
    olv::step_timer timer("update input view", true, static_cast<std::uint64_t>(amount));
    const olv::image_access_argb32 input = params.image_input_rotated;
    const QRect whole(0, 0, result.width(), result.height());
    run_bands(result, params.rect.isNull() ? whole : region.intersected(whole),
        [&v, input](result_image& image, QRect band) { photo_band(v, input, image, band); });
}

// ---------------------------------------------------------------------------
// Mask view (mode 1)

void mask_view(const view_values& v, MainWindow::update_images_parameters& params, QRect region)
{
    result_image& result = *params.image_result;
    const view_masks masks = masks_of(params, result.width(), result.height());
    run_bands(result, region, [&v, &masks](result_image& image, QRect band) {
        const int n = band.width();
        std::vector<unsigned char> m(static_cast<std::size_t>(n));
        for (int y = band.top(); y <= band.bottom(); ++y) {
            std::uint32_t* out = result_row(image, y) + band.left();
            mask_values(masks, y, band.left(), n, m.data());
            for (int i = 0; i < n; ++i) {
                out[i] = 0xFF000000u | (static_cast<std::uint32_t>(m[static_cast<std::size_t>(i)]) * 0x010101u);
            }
            if (v.any_overlay()) {
                overlay_row(v, masks, out, y, band.left(), n, false);
            }
        }
    });
}

// ---------------------------------------------------------------------------
// Subject view (modes 3 and 4)

// The subject's alpha: the colour's alpha less 255 - m, at least 0.
inline std::uint32_t subject_pixel(std::uint32_t colour, unsigned char m)
{
    const int alpha = static_cast<int>(colour >> 24) - (255 - static_cast<int>(m));
    return (colour & 0xFFFFFFu) | (static_cast<std::uint32_t>(alpha > 0 ? alpha : 0) << 24);
}

// One row of the subject view. Without a LUT or tinting every step is a
// plain pass over the row, which the compiler turns into vector code; icc
// (when not null) takes the colours to sRGB, one table read per pixel, and
// keeps the alpha.
void subject_run(const view_values& v, const std::uint32_t* icc, const std::uint32_t* in, const unsigned char* m,
    std::uint32_t* out, int n)
{
    if (!v.lut_active && !v.tint) {
        // 16 pixels at a time: each alpha byte less 255 - m with unsigned
        // saturation (the colour bytes less 0).
        int i = 0;
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i rest = _mm_xor_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i)), _mm_set1_epi8(-1));
            const __m128i low = _mm_unpacklo_epi8(zero, rest);
            const __m128i high = _mm_unpackhi_epi8(zero, rest);
            const __m128i taken[4] = {_mm_unpacklo_epi16(zero, low), _mm_unpackhi_epi16(zero, low),
                _mm_unpacklo_epi16(zero, high), _mm_unpackhi_epi16(zero, high)};
            for (int k = 0; k < 4; ++k) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4 * k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * k), _mm_subs_epu8(p, taken[k]));
            }
        }
        for (; i < n; ++i) {
            out[i] = subject_pixel(in[i], m[i]);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t p = in[i];
            std::uint32_t h = p;
            if (v.lut_active) {
                const std::uint32_t l = v.lut[p & 0xFFFFFFu];
                h = v.lut_full_intensity ? l : float_blend(l, p, v.f);
            }
            if (v.tint) {
                h = tinted(v, h);
            }
            out[i] = subject_pixel(h, m[i]);
        }
    }
    if (icc != nullptr) {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t o = out[i];
            out[i] = (icc[o & 0xFFFFFFu] & 0xFFFFFFu) | (o & 0xFF000000u);
        }
    }
}

void subject_band(const view_values& v, const std::uint32_t* icc, const view_masks& masks,
    const olv::image_access_argb32& input, result_image& image, QRect band)
{
    const int n = band.width();
    std::vector<unsigned char> m(static_cast<std::size_t>(n));
    for (int y = band.top(); y <= band.bottom(); ++y) {
        mask_values(masks, y, band.left(), n, m.data());
        subject_run(v, icc, photo_row(input, y) + band.left(), m.data(), result_row(image, y) + band.left(), n);
    }
}

// The AI shadow under the subject: a pixel of opacity d over a black shadow
// of opacity a = (1 - d) x A / 255, A = min(255, int(S x s)) held to 0 and
// above.
void shadow_band(const mask_image& shadow, float strength, result_image& image, QRect band)
{
    for (int y = band.top(); y <= band.bottom(); ++y) {
        std::uint32_t* out = result_row(image, y);
        const unsigned char* s_row = shadow.data + static_cast<std::ptrdiff_t>(y) * shadow.width;
        for (int x = band.left(); x <= band.right(); ++x) {
            const std::uint32_t pixel = out[x];
            const float d = static_cast<float>(pixel >> 24) / 255.0f;
            if (d > 0.999f) {
                continue;
            }
            const float product = static_cast<float>(s_row[x]) * strength;
            const int a_byte = product >= 255.0f ? 255 : (product > 0.0f ? static_cast<int>(product) : 0);
            if (d < 0.001f) {
                out[x] = static_cast<std::uint32_t>(a_byte) << 24;
                continue;
            }
            const float a = (1.0f - d) * static_cast<float>(a_byte) / 255.0f;
            const float opacity = d + a;
            std::uint32_t composed = static_cast<std::uint32_t>(static_cast<int>(opacity * 255.0f)) << 24;
            for (unsigned shift = 0; shift < 24; shift += 8) {
                const float c = static_cast<float>((pixel >> shift) & 0xFFu);
                composed |= static_cast<std::uint32_t>(static_cast<int>(c * d / opacity)) << shift;
            }
            out[x] = composed;
        }
    }
}

// The AI shadow at the result's size, kept between passes (GUI thread):
// the source it was made from and the rescaled image.
struct kept_shadow
{
    mask_image source;
    mask_image scaled;
};

kept_shadow& kept_scaled_shadow()
{
    static kept_shadow kept;
    return kept;
}

bool same_mask(const mask_image& a, const mask_image& b)
{
    return a.width == b.width && a.height == b.height && a.size == b.size &&
           (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

// The shadow at width x height: the shadow itself when it has that size,
// else its bilinear rescaling, made again only when the shadow's pixels or
// the size have changed since the last one.
const mask_image& shadow_at_size(const mask_image& shadow, int width, int height)
{
    if (shadow.width == width && shadow.height == height) {
        return shadow;
    }
    kept_shadow& kept = kept_scaled_shadow();
    if (kept.scaled.width != width || kept.scaled.height != height || !same_mask(kept.source, shadow)) {
        kept.scaled = mask_image();
        kept.scaled = shadow.scaled_bilinear(width, height);
        kept.source = shadow;
    }
    return kept.scaled;
}

void ai_shadow(const view_values& v, const mask_image& shadow, result_image& result, QRect region)
{
    const int bytes = amount_of(static_cast<long long>(result.bytesPerLine()) * result.height());
    olv::step_timer timer("ai shadow", true, 0);
    timer.add_step("init", bytes);
    const mask_image* used = &shadow_at_size(shadow, result.width(), result.height());
    timer.add_step("conditional scale", bytes);
    const float strength = v.shadow_strength;
    run_bands(result, region,
        [used, strength](result_image& image, QRect band) { shadow_band(*used, strength, image, band); });
    timer.add_step("composition", bytes);
}

// The alpha of the subject view (without shadow) over `part`, as an image
// of its own: without a LUT or tinting the photo's alpha less 255 - m,
// else the subject's pixels made row by row without the colour table
// (which keeps the alpha).
mask_image subject_alpha(const view_values& v, const view_masks& masks, const olv::image_access_argb32& input,
    result_image& result, QRect part)
{
    mask_image alpha(part.width(), part.height(), false);
    run_bands(result, part, [&](result_image&, QRect band) {
        const int n = band.width();
        std::vector<unsigned char> m(static_cast<std::size_t>(n));
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(n));
        for (int y = band.top(); y <= band.bottom(); ++y) {
            mask_values(masks, y, band.left(), n, m.data());
            const std::uint32_t* in = photo_row(input, y) + band.left();
            unsigned char* out = alpha.data + static_cast<std::ptrdiff_t>(y - part.top()) * alpha.width +
                                 (band.left() - part.left());
            if (!v.lut_active && !v.tint) {
                for (int i = 0; i < n; ++i) {
                    out[i] = static_cast<unsigned char>(subject_pixel(in[i], m[static_cast<std::size_t>(i)]) >> 24);
                }
                continue;
            }
            subject_run(v, nullptr, in, m.data(), pixels.data(), n);
            for (int i = 0; i < n; ++i) {
                out[i] = static_cast<unsigned char>(pixels[static_cast<std::size_t>(i)] >> 24);
            }
        }
    });
    return alpha;
}

// The subject view over region. The artificial shadow reaches beyond the
// pixels it darkens: with it the pass recomposes the region grown by the
// shadow's reach, and shadows that area from the alpha of the pixels its
// shadow reads (olv::shadow_artificial_region, the whole view's pixels
// there); an area that covers the view is composed and shadowed whole.
void subject_view(const view_values& v, MainWindow& window, MainWindow::update_images_parameters& params,
    QRect region)
{
    result_image& result = *params.image_result;
    const view_masks masks = masks_of(params, result.width(), result.height());
    const olv::image_access_argb32 input = params.image_input_rotated;
    const bool has_shadow = params.image_ai_shadow != nullptr;
    const bool artificial = !has_shadow && v.artificial_shadow && v.shadow_strength > 0.0f;
    const QSize size(result.width(), result.height());
    const float t = v.shadow_blur;
    const float u = v.shadow_offset;
    const olv::shadow_artificial_lengths lengths =
        olv::shadow_artificial_lengths::of(size, t, 0.666f * t, u, 3.5f * u);
    bool artificial_whole = false;
    if (artificial) {
        region = olv::shadow_artificial_area(size, region, lengths);
        artificial_whole = region == QRect(QPoint(0, 0), size) || result.format() != QImage::Format_ARGB32;
        if (artificial_whole) {
            region = QRect(QPoint(0, 0), size);
        }
    }

    // 1, 2. The window's own result in sRGB.
    const bool own_result = params.image_result == &window.image_result;
    const std::uint32_t* icc = own_result ? v.icc : nullptr;
    run_bands(result, region, [&v, icc, &masks, input](result_image& image, QRect band) {
        subject_band(v, icc, masks, input, image, band);
    });

    // 3.
    olv::debug_out() << "!!params.image_ai_shadow" << ": " << (has_shadow ? 1 : 0) << " " << std::endl;

    // 4.
    if (has_shadow) {
        ai_shadow(v, *params.image_ai_shadow, result, region);
    } else if (artificial_whole) {
        result.shadow_artificial(v.shadow_strength, t, 0.666f * t, u, 3.5f * u);
    } else if (artificial) {
        const QRect source = olv::shadow_artificial_source(size, region, lengths);
        const mask_image alpha = subject_alpha(v, masks, input, result, source);
        const int padding = result.bytesPerLine() / 4 - result.width();
        const olv::image_access<olv::pixel_argb> view{
            reinterpret_cast<olv::pixel_argb*>(result_row(result, 0)), result.width(), result.height(), padding};
        olv::shadow_artificial_region(
            view, region, alpha, source.topLeft(), v.shadow_strength, t, 0.666f * t, u, 3.5f * u);
    }

    // 5.
    if (v.any_overlay()) {
        run_bands(result, region, [&v, &masks](result_image& image, QRect band) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                overlay_row(v, masks, result_row(image, y) + band.left(), y, band.left(), band.width(), true);
            }
        });
    }

    // 6.
    if (own_result) {
        window.update_external_image(window.image_result, window.image_external);
    }
}

// ---------------------------------------------------------------------------
// Dispatch by mode

void empty_views(MainWindow& window, MainWindow::update_images_parameters& params)
{
    *params.image_result = result_image();
    window.image_external = result_image();
}

bool compose_view(MainWindow& window, MainWindow::update_images_parameters& params, QRect region)
{
    // The photo's colour table, built when first needed and only for a
    // profile that needs it.
    if (!sv_compute::display_table_current(window)) {
        window.update_icc_lut();
    }
    const olv::image_access_argb32& input = params.image_input_rotated;
    const bool has_photo = static_cast<long long>(input.width) * input.height > 0;
    const mask_image& combined = *params.image_mask_rotated;
    const bool has_combined = combined.size != 0;
    const int mode = params.mode;

    if (mode == 0 && has_photo) {
        const view_values v = sv_view::read_view_values(window, params.use_view_options);
        photo_view(v, params, region);
        window.update_external_image(window.image_result, window.image_external);
        return true;
    }
    if (mode == 1 && has_combined) {
        const view_values v = sv_view::read_view_values(window, params.use_view_options);
        mask_view(v, params, region);
        window.update_external_image(window.image_result, window.image_external);
        return true;
    }
    if ((mode == 3 || mode == 4) && has_photo && has_combined) {
        if (combined.width != input.width || combined.height != input.height) {
            empty_views(window, params);
            return false;
        }
        const view_values v = sv_view::read_view_values(window, params.use_view_options);
        subject_view(v, window, params, region);
        return true;
    }
    empty_views(window, params);
    return true;
}
