// The .cube and .3dl readers on large and hostile files: memory bounded by
// the table plus a bounded line buffer, over-long lines and special files
// refused with the reader's own message.

#include "../../support/fifo_guard.h"
#include "../../support/peak_memory.h"
#include "../../support/sanitizer_build.h"

#include "olv/core/exception.h"
#include "olv/image/lut_io.h"
#include "olv/image/lut_rgba_variable.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t mebibyte = 1048576;

// Writes a file of at least min_bytes: header, then value lines made by
// line(n) until the size is reached and the count is a whole cube of some
// edge; returns that edge.
struct generated
{
    std::int64_t bytes = 0;
    std::size_t edge = 0;
};

generated write_lut(const QString& path, const QByteArray& header, std::int64_t min_bytes,
    const std::function<QByteArray(std::size_t)>& line)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return {};
    }
    // Every value line has the same length: the edge follows from it.
    const std::int64_t line_bytes = line(0).size();
    std::size_t edge = 2;
    while (static_cast<std::int64_t>(edge * edge * edge) * line_bytes + header.size() < min_bytes) {
        ++edge;
    }
    QByteArray text = header;
    text.replace("EDGE", QByteArray::number(static_cast<qulonglong>(edge)));
    QByteArray shaper;
    for (std::size_t i = 0; i < edge; ++i) {
        shaper += (i ? " " : "") + QByteArray::number(static_cast<qulonglong>(i * 1023 / (edge - 1)));
    }
    text.replace("SHAPER", shaper);
    out.write(text);
    QByteArray chunk;
    const std::size_t count = edge * edge * edge;
    for (std::size_t n = 0; n < count; ++n) {
        chunk += line(n);
        if (chunk.size() > mebibyte) {
            out.write(chunk);
            chunk.clear();
        }
    }
    out.write(chunk);
    return {out.size(), edge};
}

class lut_reading_bounds : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

// One generated file format: its header, its value lines and its loader.
struct lut_format
{
    const char* name;
    QByteArray header;
    std::function<QByteArray(std::size_t)> line;
    std::function<void(olv::lut_rgba_variable&, const QString&)> load;
};

std::vector<lut_format> lut_formats()
{
    return {
        {"t.cube", "TITLE \"large\"\nLUT_3D_SIZE EDGE\n",
            [](std::size_t n) {
                const auto v = [n](std::size_t k) { return QByteArray::number(((n >> k) & 0x3FF) / 1023.0, 'f', 6); };
                return v(0) + ' ' + v(3) + ' ' + v(7) + '\n';
            },
            [](olv::lut_rgba_variable& t, const QString& p) { olv::load_cube_lut(t, p); }},
        {"t.3dl", "3DMESH\nMesh 4 10\nSHAPER\n",
            [](std::size_t n) {
                const auto v = [n](std::size_t k) { return QByteArray::number(static_cast<qulonglong>(1000 + ((n >> k) & 0x17))); };
                return v(0) + ' ' + v(3) + ' ' + v(7) + '\n';
            },
            [](olv::lut_rgba_variable& t, const QString& p) { olv::load_3dl_lut(t, p); }},
    };
}

// A 64 MiB file of each format: the peak rise of this process's resident
// memory stays below twice the file plus the table read from it (splitting
// the whole file into one string per line cost about 33 times the file).
TEST_F(lut_reading_bounds, large_files_read_in_bounded_memory)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "a sanitizer keeps freed blocks in quarantine: the peak shows its holdings, not the reader's";
    }
    for (const lut_format& r : lut_formats()) {
        SCOPED_TRACE(r.name);
        const generated file = write_lut(path(r.name), r.header, 64 * mebibyte, r.line);
        ASSERT_GE(file.bytes, 64 * mebibyte);
        olv::lut_rgba_variable table;
        const olv_test::peak_memory peak;
        if (!peak.ok()) {
            GTEST_SKIP() << "the process's peak memory cannot be reset here";
        }
        r.load(table, path(r.name));
        const std::int64_t rise = peak.rise();
        ASSERT_EQ(table.edge_length, file.edge);
        const std::int64_t table_bytes =
            static_cast<std::int64_t>(table.entries.size() * sizeof(olv::lut_entry));
        EXPECT_EQ(table.entries.size(), file.edge * file.edge * file.edge);
        std::printf("%s: file %lld MiB, table %lld MiB, peak rise %lld MiB\n", r.name,
            static_cast<long long>(file.bytes / mebibyte), static_cast<long long>(table_bytes / mebibyte),
            static_cast<long long>(rise / mebibyte));
        EXPECT_LT(rise, 2 * file.bytes + table_bytes) << "rise " << rise / mebibyte << " MiB, file "
                                                       << file.bytes / mebibyte << " MiB, table "
                                                       << table_bytes / mebibyte << " MiB";
        QFile::remove(path(r.name));
    }
}

// A valid file of 192 MiB, read in two passes (the count of value lines,
// then the values): it loads, though the two passes read 384 MiB.
TEST_F(lut_reading_bounds, files_between_128_and_256_mib_read)
{
    for (const lut_format& r : lut_formats()) {
        SCOPED_TRACE(r.name);
        const generated file = write_lut(path(r.name), r.header, 192 * mebibyte, r.line);
        ASSERT_GE(file.bytes, 192 * mebibyte);
        ASSERT_LT(file.bytes, 256 * mebibyte);
        olv::lut_rgba_variable table;
        try {
            r.load(table, path(r.name));
        } catch (const olv::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(table.edge_length, file.edge);
        EXPECT_EQ(table.entries.size(), file.edge * file.edge * file.edge);
        QFile::remove(path(r.name));
    }
}

// A line longer than 1 MiB refuses the file with the reader's message; the
// table stays as it was.
TEST_F(lut_reading_bounds, overlong_line_refused)
{
    const QByteArray title = "TITLE \"" + QByteArray(2 * mebibyte, 'x') + "\"\nLUT_3D_SIZE 2\n";
    QByteArray values;
    for (int n = 0; n < 8; ++n) {
        values += "0.5 0.5 0.5\n";
    }
    struct row
    {
        const char* name;
        QByteArray text;
        std::function<void(olv::lut_rgba_variable&)> load;
        const char* message;
    };
    const row rows[] = {
        {"cube", title + values, [&](olv::lut_rgba_variable& t) { olv::load_cube_lut_data(t, title + values); },
            "ERROR while loading CUBE LUT: A line is longer than 1 MiB."},
        {"3dl", "0 " + QByteArray(2 * mebibyte, '7') + "\n" + values,
            [&](olv::lut_rgba_variable& t) {
                olv::load_3dl_lut_data(t, "0 " + QByteArray(2 * mebibyte, '7') + "\n" + values, QStringLiteral("x"));
            },
            "ERROR while loading 3DL LUT: A line is longer than 1 MiB."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        olv::lut_rgba_variable table;
        table.edge_length = 17;
        try {
            r.load(table);
            ADD_FAILURE() << "no refusal";
        } catch (const olv::exception& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
        EXPECT_EQ(table.edge_length, 17u);
    }
}

// A FIFO and a device named as a LUT: refused at once as no regular file,
// never opened.
TEST_F(lut_reading_bounds, special_files_refused_without_blocking)
{
    const olv_test::fifo_guard fifo(path("pipe.cube"));
    ASSERT_TRUE(fifo.made());
    struct row
    {
        const char* name;
        QString path;
        std::function<void(olv::lut_rgba_variable&, const QString&)> load;
    };
    const row rows[] = {
        {"FIFO as .cube", fifo.path(), [](olv::lut_rgba_variable& t, const QString& p) { olv::load_cube_lut(t, p); }},
        {"FIFO as .3dl", fifo.path(), [](olv::lut_rgba_variable& t, const QString& p) { olv::load_3dl_lut(t, p); }},
        {"FIFO as .olvlut", fifo.path(), [](olv::lut_rgba_variable& t, const QString& p) { t.load_olvlut(p); }},
        {"/dev/zero as .cube", QStringLiteral("/dev/zero"),
            [](olv::lut_rgba_variable& t, const QString& p) { olv::load_cube_lut(t, p); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        olv::lut_rgba_variable table;
        table.edge_length = 17;
        std::string message;
        ASSERT_TRUE(olv_test::returns_without_a_writer(fifo, [&] {
            try {
                r.load(table, r.path);
            } catch (const olv::exception& e) {
                message = e.what();
            }
        }));
        EXPECT_NE(message.find("is not a regular file"), std::string::npos) << message;
        EXPECT_EQ(table.edge_length, 17u);
    }
}

} // namespace
