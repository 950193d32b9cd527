#pragma once

// Shared pieces of the LUT tests: tables built from a rule, table
// comparison, files written from text, and the check that a reader refused
// a file with its own message prefix.

#include "olv/core/exception.h"
#include "olv/image/lut_rgba_variable.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace lut_test {

// A complete table of edge e whose grid point (r, g, b) holds make(r, g, b).
inline olv::lut_rgba_variable table_of(
    std::uint32_t e, const std::function<olv::lut_entry(std::uint32_t, std::uint32_t, std::uint32_t)>& make)
{
    olv::lut_rgba_variable table;
    table.edge_length = e;
    table.entries.resize(static_cast<std::size_t>(e) * e * e);
    for (std::uint32_t r = 0; r < e; ++r) {
        for (std::uint32_t g = 0; g < e; ++g) {
            for (std::uint32_t b = 0; b < e; ++b) {
                table.entries[olv::lut_rgba_variable::index(e, r, g, b)] = make(r, g, b);
            }
        }
    }
    return table;
}

// The identity table of edge e: (b, g, r, 1) / (e - 1).
inline olv::lut_rgba_variable identity_table(std::uint32_t e)
{
    const float top = static_cast<float>(e - 1);
    return table_of(e, [top](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return olv::lut_entry{b / top, g / top, r / top, 1.0f};
    });
}

// A table of edge e with independent random components in 0..1.
inline olv::lut_rgba_variable random_table(std::uint32_t e, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    return table_of(e, [&](std::uint32_t, std::uint32_t, std::uint32_t) {
        const float b = unit(random);
        const float g = unit(random);
        const float r = unit(random);
        return olv::lut_entry{b, g, r, unit(random)};
    });
}

// An edge-256 table held only in packed form, word i = word(i).
inline olv::lut_rgba_variable packed_table(const std::function<std::uint32_t(std::uint32_t)>& word)
{
    olv::lut_rgba_variable table;
    table.edge_length = 256;
    table.packed = olv::aligned_word_block(olv::lut_rgba_variable::packed_word_count);
    for (std::uint32_t i = 0; i < olv::lut_rgba_variable::packed_word_count; ++i) {
        table.packed.data[i] = word(i);
    }
    return table;
}

inline bool same_entry(const olv::lut_entry& a, const olv::lut_entry& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Edge length, title, entries and packed words equal bit for bit.
inline void expect_same_table(const olv::lut_rgba_variable& actual, const olv::lut_rgba_variable& expected)
{
    EXPECT_EQ(actual.edge_length, expected.edge_length);
    EXPECT_EQ(actual.title, expected.title);
    ASSERT_EQ(actual.entries.size(), expected.entries.size());
    EXPECT_TRUE(actual.entries.empty()
        || std::memcmp(actual.entries.data(), expected.entries.data(), actual.entries.size() * sizeof(olv::lut_entry))
            == 0);
    ASSERT_EQ(actual.packed.count, expected.packed.count);
    EXPECT_TRUE(actual.packed.count == 0
        || std::memcmp(actual.packed.data, expected.packed.data, actual.packed.count * sizeof(std::uint32_t)) == 0);
}

inline void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs load, which must throw olv::exception with a message beginning with
// prefix; returns the message.
inline std::string expect_refused(const std::function<void()>& load, const std::string& prefix)
{
    try {
        load();
    } catch (const olv::exception& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        return message;
    }
    ADD_FAILURE() << "no olv::exception";
    return {};
}

} // namespace lut_test
