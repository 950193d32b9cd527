#pragma once

// Shared pieces of the LUT tests: tables built from a rule (from
// tests/support/lut_tables.h), table comparison, files written from text,
// and the check that a reader refused a file with its own message prefix.

#include "../../../support/lut_tables.h"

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
