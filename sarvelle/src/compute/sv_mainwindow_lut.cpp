// The loaded colour lookup table: removing it, and expanding it into
// MainWindow::lut_full, the 2^24-word table in which the compute pass looks
// up every pixel's colour. Reading a LUT file is the workflow's
// (workflow/sv_mainwindow_lut_file.cpp).

#include "window/sv_mainwindow.h"

#include "olv/core/step_timer.h"
#include "olv/core/threaded_process.h"
#include "olv/image/lut_io.h"

#include <QRect>

#include <array>
#include <new>
#include <cstring>

namespace {

constexpr std::size_t full_count = lut_full_table::full_count;

// One blend of the trilinear lookup: single-precision operands, formed in
// double precision, stored as single precision.
inline float mix(float low, float high, float f)
{
    return static_cast<float>(static_cast<double>(low) * static_cast<double>(1.0f - f)
        + static_cast<double>(high) * static_cast<double>(f));
}

inline olv::lut_entry mix(const olv::lut_entry& low, const olv::lut_entry& high, float f)
{
    return {mix(low.b, high.b, f), mix(low.g, high.g, f), mix(low.r, high.r, f), mix(low.a, high.a, f)};
}

// The 8-bit level of a component. The component is first limited to 0..1
// (an .olvlut entry may hold any finite number; without the limit 1.002
// would wrap to 0 and a huge value would not convert); NaN counts as 0.
inline std::uint32_t level(float x)
{
    x = x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
    return static_cast<std::uint32_t>(static_cast<int>(x * 255 + 0.5)) & 0xFFu;
}

// A sample as the word 0xAARRGGBB.
inline std::uint32_t pack(const olv::lut_entry& e)
{
    return level(e.a) << 24 | level(e.r) << 16 | level(e.g) << 8 | level(e.b);
}

// The cell index and the fraction of every 8-bit coordinate on a grid of
// edge e, exactly as olv::lut_rgba_variable::lookup_256 computes them.
struct grid_cells
{
    std::array<std::uint32_t, 256> cell{};
    std::array<float, 256> fraction{};

    explicit grid_cells(std::uint32_t e)
    {
        const float steps = static_cast<float>(e - 1);
        const float scale = steps / 255.0f;
        const float spacing = 255.0f / steps;
        const int top = static_cast<int>(e) - 2;
        for (int v = 0; v < 256; ++v) {
            const int c = std::min(static_cast<int>(static_cast<float>(v) * scale), top);
            cell[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(c);
            fraction[static_cast<std::size_t>(v)] = static_cast<float>(v) / spacing - static_cast<float>(c);
        }
    }
};

// Expands a complete table of an edge length other than 256 into out; word
// i is the packing of lookup_256 at red i >> 16, green (i >> 8) & 255, blue
// i & 255. The trilinear lookup blends along red, then green, then blue; for
// one red and green the blends along red and green do not depend on blue,
// so they are made once per grid blue index and every blue then costs one
// blend. The results are those of lookup_256, bit for bit.
void expand_interpolated(const olv::lut_rgba_variable& lut, std::uint32_t* out)
{
    const std::uint32_t e = lut.edge_length;
    const grid_cells grid(e);
    const olv::lut_entry* const entries = lut.entries.data();
    olv::threaded_process(QRect(0, 0, 256, 256), [&](QRect band) {
        // Red and green blended at every grid blue index.
        std::array<olv::lut_entry, olv::lut_rgba_variable::max_edge_length> column;
        for (int r = band.top(); r <= band.bottom(); ++r) {
            const std::size_t ir = grid.cell[static_cast<std::size_t>(r)];
            const float fr = grid.fraction[static_cast<std::size_t>(r)];
            for (int g = 0; g < 256; ++g) {
                const std::size_t ig = grid.cell[static_cast<std::size_t>(g)];
                const float fg = grid.fraction[static_cast<std::size_t>(g)];
                const olv::lut_entry* const g0r0 = entries + olv::lut_rgba_variable::index(e, ir, ig, 0);
                const olv::lut_entry* const g0r1 = entries + olv::lut_rgba_variable::index(e, ir + 1, ig, 0);
                const olv::lut_entry* const g1r0 = entries + olv::lut_rgba_variable::index(e, ir, ig + 1, 0);
                const olv::lut_entry* const g1r1 = entries + olv::lut_rgba_variable::index(e, ir + 1, ig + 1, 0);
                for (std::size_t k = 0; k < e; ++k) {
                    column[k] = mix(mix(g0r0[k], g0r1[k], fr), mix(g1r0[k], g1r1[k], fr), fg);
                }
                std::uint32_t* const row = out + ((static_cast<std::size_t>(r) << 16) | (static_cast<std::size_t>(g) << 8));
                for (std::size_t b = 0; b < 256; ++b) {
                    const std::size_t ib = grid.cell[b];
                    row[b] = pack(mix(column[ib], column[ib + 1], grid.fraction[b]));
                }
            }
        }
    });
}

// Every other table (an edge-256 table held as entries, or one that is not
// complete): lookup_256 per colour.
void expand_by_lookup(const olv::lut_rgba_variable& lut, std::uint32_t* out)
{
    olv::threaded_process(QRect(0, 0, 256, 256), [&](QRect band) {
        for (int r = band.top(); r <= band.bottom(); ++r) {
            for (int g = 0; g < 256; ++g) {
                std::uint32_t* const row = out + ((static_cast<std::size_t>(r) << 16) | (static_cast<std::size_t>(g) << 8));
                for (int b = 0; b < 256; ++b) {
                    row[b] = pack(lut.lookup_256(r, g, b));
                }
            }
        }
    });
}

// The identity entries of edge e: grid point (r, g, b) holds
// (b, g, r, 1) / (e - 1).
std::vector<olv::lut_entry> identity_entries(std::uint32_t e)
{
    const std::size_t edge = e;
    const float top = static_cast<float>(e > 1 ? e - 1 : 1);
    std::vector<olv::lut_entry> entries(edge * edge * edge);
    for (std::size_t r = 0; r < edge; ++r) {
        for (std::size_t g = 0; g < edge; ++g) {
            for (std::size_t b = 0; b < edge; ++b) {
                entries[olv::lut_rgba_variable::index(edge, r, g, b)]
                    = {static_cast<float>(b) / top, static_cast<float>(g) / top, static_cast<float>(r) / top, 1.0f};
            }
        }
    }
    return entries;
}

} // namespace

std::uint32_t lut_pack_entry(const olv::lut_entry& entry)
{
    return pack(entry);
}

olv::lut_rgba_variable MainWindow::identity_lut(std::uint32_t edge)
{
    olv::lut_rgba_variable table;
    table.edge_length = edge;
    table.entries = identity_entries(edge);
    return table;
}

void lut_expand(const olv::lut_rgba_variable& table, lut_full_table& full)
{
    if (full.count != full_count) {
        full.allocate(full_count);
    }
    if (table.edge_length == olv::lut_rgba_variable::max_edge_length && table.has_packed()) {
        std::memcpy(full.data, table.packed.data, full_count * sizeof(std::uint32_t));
        return;
    }
    if (table.edge_length != olv::lut_rgba_variable::max_edge_length && table.has_complete_entries()) {
        expand_interpolated(table, full.data);
    } else {
        expand_by_lookup(table, full.data);
    }
}

void MainWindow::calc_lut_full()
{
    olv::step_timer timer("calc_lut_full", true);
    lut_expand(lut, lut_full);
}

void MainWindow::reset_lut()
{
    if (le_lut != nullptr) {
        le_lut->clear();
    }
    settings.setValue(QStringLiteral("path_lut"), QString());
    // The identity at the table's own edge length; an edge-256 table (64 MiB
    // packed, or 256 MiB as entries) becomes the start's edge-17 identity
    // instead, which maps every colour the same way. Without a LUT nothing
    // reads the expansion: it is released, and a later failed read finds
    // none, so no half-read table is ever shown.
    const std::uint32_t e = lut.edge_length;
    if (e == olv::lut_rgba_variable::max_edge_length || e == 0) {
        lut = identity_lut(17);
    } else {
        lut.packed = olv::aligned_word_block();
        lut.entries = identity_entries(e);
    }
    lut_full.allocate(0);
}
