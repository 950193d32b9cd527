#pragma once

// The common check of the LUT file readers: a reader either fills the table
// completely (edge 2 to 256 with every entry, or the packed form at edge 256)
// or throws olv::exception and leaves the table exactly as it was. A loaded
// table is looked up at its corners and centre, which reads every axis.
#include "olv/core/exception.h"
#include "olv/image/lut_rgba_variable.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace olv_fuzz {

inline bool same_table(const olv::lut_rgba_variable& a, const olv::lut_rgba_variable& b)
{
    return a.edge_length == b.edge_length && a.title == b.title && a.entries.size() == b.entries.size()
        && (a.entries.empty()
            || std::memcmp(a.entries.data(), b.entries.data(), a.entries.size() * sizeof(olv::lut_entry)) == 0)
        && a.packed.count == b.packed.count;
}

template <typename Reader>
void check_lut_reader(const std::uint8_t* data, std::size_t size, Reader&& read)
{
    // A small valid table stands in for the one the user had before.
    olv::lut_rgba_variable table;
    table.edge_length = 2;
    table.title = "before";
    table.entries.resize(8);
    for (std::size_t i = 0; i < 8; ++i) {
        table.entries[i] = {float(i & 1), float((i >> 1) & 1), float(i >> 2), 1.0f};
    }
    const olv::lut_rgba_variable before = table;

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    try {
        read(table, bytes);
    } catch (const olv::exception&) {
        if (!same_table(table, before)) {
            std::fprintf(stderr, "a refused file changed the table\n");
            std::abort();
        }
        return;
    }
    const bool complete = table.has_complete_entries() || (table.edge_length == 256 && table.has_packed());
    if (!complete) {
        std::fprintf(stderr, "a loaded table is incomplete: edge %u, %zu entries\n", table.edge_length,
            table.entries.size());
        std::abort();
    }
    volatile float sink = 0.0f;
    for (int c : {0, 128, 255}) {
        sink = sink + table.lookup_256(c, 255 - c, c).r;
    }
    sink = sink + table.lookup_17(16, 0, 8).g;
    (void)sink;
}

} // namespace olv_fuzz
