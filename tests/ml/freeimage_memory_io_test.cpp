// FreeImage input and output over a QByteArray, procedure by procedure, and a
// round trip through FreeImage's own save and load.
#include "ml/freeimage_memory_io.h"

#include "support/ml_images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One table row, filled by position, so the field order must match the rows. Fields that the
// operation does not use hold zero or an empty array.
struct io_row {
    const char* what;
    QByteArray initial;
    qint64 start;
    // One operation: 'r' read size x count, 'w' write text, 's' seek
    // (offset, origin).
    char op;
    unsigned size;
    unsigned count;
    QByteArray written;
    long offset;
    int origin;
    // Expected: the returned value, the bytes read, the array and the position
    // afterwards.
    long result;
    // Compared for 'r' rows alone; the other rows leave it empty.
    QByteArray read;
    QByteArray array;
    qint64 position;
};

TEST(FreeImageMemoryIo, ProceduresFollowTheirTable)
{
    const QByteArray ten("0123456789");
    // Reads count whole items but copy every byte left: 3 items of 4 from 10 bytes return 2, yet
    // all 10 are copied and the position ends at 10. A read from 15 moves the position back to the
    // end, 10. A seek may pass the end, but one that would land below zero, such as 4 - 5, returns
    // -1 and leaves the position alone. Writing at 4 into "ab" zeroes bytes 2 and 3; the expected
    // array gives its length, 6, because a C string would stop at the first zero.
    const std::vector<io_row> rows = {
        {"whole items", ten, 0, 'r', 4, 2, {}, 0, 0, 2, "01234567", ten, 8},
        {"partial last item", ten, 0, 'r', 4, 3, {}, 0, 0, 2, "0123456789", ten, 10},
        {"short single item", ten, 7, 'r', 4, 1, {}, 0, 0, 0, "789", ten, 10},
        {"nothing left", ten, 10, 'r', 4, 1, {}, 0, 0, 0, "", ten, 10},
        {"position past the end", ten, 15, 'r', 1, 4, {}, 0, 0, 0, "", ten, 10},
        {"no items", ten, 3, 'r', 4, 0, {}, 0, 0, 0, "", ten, 3},
        {"seek from the start", ten, 5, 's', 0, 0, {}, 2, SEEK_SET, 0, {}, ten, 2},
        {"seek from the position", ten, 5, 's', 0, 0, {}, -3, SEEK_CUR, 0, {}, ten, 2},
        {"seek from the end", ten, 0, 's', 0, 0, {}, -1, SEEK_END, 0, {}, ten, 9},
        {"seek past the end", ten, 0, 's', 0, 0, {}, 5, SEEK_END, 0, {}, ten, 15},
        {"negative seek refused", ten, 4, 's', 0, 0, {}, -5, SEEK_CUR, -1, {}, ten, 4},
        {"negative absolute seek refused", ten, 4, 's', 0, 0, {}, -1, SEEK_SET, -1, {}, ten, 4},
        {"write at the end", "ab", 2, 'w', 2, 2, "cdef", 0, 0, 2, {}, "abcdef", 6},
        {"write into an empty array", {}, 0, 'w', 1, 3, "xyz", 0, 0, 3, {}, "xyz", 3},
        {"write after seeking back", ten, 8, 'w', 1, 4, "ABCD", 0, 0, 4, {}, "01234567ABCD", 12},
        {"write inside", ten, 2, 'w', 3, 1, "XYZ", 0, 0, 1, {}, "01XYZ56789", 5},
        {"write past the end fills the gap with zeros", "ab", 4, 'w', 1, 2, "yz",
         0, 0, 2, {}, QByteArray("ab\0\0yz", 6), 6},
    };
    for (const io_row& row : rows) {
        SCOPED_TRACE(row.what);
        QByteArray array = row.initial;
        // The handle points at the row's own copy, so writes show up in array while row.initial
        // stays as it was.
        byte_array_io_handle handle{&array, row.start};
        FreeImageIO io;
        setQByteArrayIO(&io, true);
        const fi_handle h = static_cast<fi_handle>(&handle);
        long result = 0;
        QByteArray read;
        switch (row.op) {
        case 'r': {
            // One byte longer than the request and filled with '#', so there is a marker behind
            // the data even for zero items. For 3 items of 4, the buffer has 13 bytes and byte 10
            // must still be '#'.
            std::vector<char> buffer(std::size_t(row.size) * row.count + 1, '#');
            result = long(io.read_proc(buffer.data(), row.size, row.count, h));
            // The distance moved is the number of bytes copied. From 15 back to 10 it is negative,
            // which counts as 0.
            const std::size_t copied = std::size_t(handle.position - row.start > 0 ? handle.position - row.start : 0);
            read = QByteArray(buffer.data(), int(std::min(copied, buffer.size() - 1)));
            EXPECT_EQ(buffer[copied], '#') << "nothing written beyond the bytes copied";
            break;
        }
        case 'w':
            // FreeImage's write procedure takes a non-const buffer, hence the cast.
            result = long(io.write_proc(const_cast<char*>(row.written.constData()), row.size, row.count, h));
            break;
        case 's':
            result = io.seek_proc(h, row.offset, row.origin);
            break;
        }
        EXPECT_EQ(result, row.result);
        if (row.op == 'r') {
            EXPECT_EQ(read, row.read);
        }
        EXPECT_EQ(array, row.array);
        EXPECT_EQ(handle.position, row.position);
        EXPECT_EQ(io.tell_proc(h), long(row.position));
    }
}

TEST(FreeImageMemoryIo, ReadOnlyTableHasNoWriteEntry)
{
    FreeImageIO io;
    // Filled with junk first, so a null write entry must have been set by the call and cannot be
    // left over from a zeroed table.
    std::memset(&io, 0xA5, sizeof io);
    setQByteArrayIO(&io, false);
    EXPECT_EQ(io.write_proc, nullptr);
    EXPECT_NE(io.read_proc, nullptr);
    EXPECT_NE(io.seek_proc, nullptr);
    EXPECT_NE(io.tell_proc, nullptr);
    setQByteArrayIO(&io, true);
    EXPECT_NE(io.write_proc, nullptr);
}

TEST(FreeImageMemoryIo, FreeImageSavesAndLoadsThroughIt)
{
    ml_test::set_up_freeimage();
    // Every pixel differs, since y stays below 20, so a flipped or shifted image would be noticed.
    // The largest value, 8 * 20 + 6 = 166, fits in 8 bits.
    FIBITMAP* mask = ml_test::make_mask(9, 7, [](int x, int y) { return x * 20 + y; });
    QByteArray png;
    byte_array_io_handle out{&png, 0};
    FreeImageIO io;
    setQByteArrayIO(&io, true);
    ASSERT_TRUE(FreeImage_SaveToHandle(FIF_PNG, mask, &io, static_cast<fi_handle>(&out), 0));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    // The save leaves the position at the end of the array it has grown.
    EXPECT_EQ(out.position, png.size());

    byte_array_io_handle in{&png, 0};
    setQByteArrayIO(&io, false);
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, static_cast<fi_handle>(&in), 0);
    EXPECT_EQ(fif, FIF_PNG);
    // Loading has to start at the first byte, wherever the type detection left the position.
    in.position = 0;
    FIBITMAP* back = FreeImage_LoadFromHandle(fif, &io, static_cast<fi_handle>(&in), 0);
    ASSERT_NE(back, nullptr);
    // Counts mismatches, so a broken image gives one failure and not up to 63.
    int wrong = 0;
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            wrong += ml_test::mask_value(back, x, y) != x * 20 + y;
        }
    }
    EXPECT_EQ(wrong, 0);
    // FreeImage hands a loaded bitmap over to the caller, who must unload it.
    FreeImage_Unload(back);
    FreeImage_Unload(mask);
}

} // namespace
