// The copy of a TIFF that FreeImage's reader gets when the first directory
// holds both an ICC profile and an EXIF directory pointer: only the pointer's
// field type changes, in classic and big TIFFs of either byte order, and
// files without the pair or with a broken header are left alone.

#include "olv/image/tiff_exif_pointer.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct entry
{
    std::uint16_t tag;
    std::uint16_t type;
};

// A header and a first directory of the given entries (count 1, value 0
// each) right after the header; pointer_of gets the offset of every EXIF
// pointer entry.
QByteArray tiff_of(bool little, bool big, const std::vector<entry>& entries, std::vector<int>* pointer_of = nullptr)
{
    QByteArray out;
    const auto put = [&](std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (little ? i : width - 1 - i);
            out.append(char((value >> shift) & 0xFF));
        }
    };
    out.append(little ? "II" : "MM");
    put(big ? 43 : 42, 2);
    if (big) {
        put(8, 2);
        put(0, 2);
        put(16, 8);
    } else {
        put(8, 4);
    }
    put(entries.size(), big ? 8 : 2);
    for (const entry& e : entries) {
        if (pointer_of != nullptr && e.tag == 34665) {
            pointer_of->push_back(out.size());
        }
        put(e.tag, 2);
        put(e.type, 2);
        put(1, big ? 8 : 4);
        put(0, big ? 8 : 4);
    }
    put(0, big ? 8 : 4);
    return out;
}

TEST(TiffExifPointer, ThePointerBesideAProfileGetsFieldTypeZeroAndNothingElseChanges)
{
    for (const bool little : {true, false}) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(little ? "II" : "MM") + (big ? " big" : " classic"));
            std::vector<int> pointers;
            const QByteArray tiff =
                tiff_of(little, big, {{256, 3}, {257, 3}, {34665, 4}, {34675, 7}, {34853, 4}}, &pointers);
            ASSERT_EQ(pointers.size(), 1u);
            const QByteArray copy = olv::tiff_with_exif_pointer_hidden(tiff);
            ASSERT_EQ(copy.size(), tiff.size());
            std::vector<int> changed;
            for (int i = 0; i < tiff.size(); ++i) {
                if (copy[i] != tiff[i]) {
                    changed.push_back(i);
                }
            }
            const int type_at = pointers[0] + 2;
            EXPECT_EQ(changed, (little ? std::vector<int>{type_at} : std::vector<int>{type_at + 1}));
            EXPECT_EQ(copy[type_at], '\0');
            EXPECT_EQ(copy[type_at + 1], '\0');
        }
    }
}

TEST(TiffExifPointer, EveryRepeatedPointerIsHidden)
{
    std::vector<int> pointers;
    const QByteArray tiff = tiff_of(true, false, {{34665, 4}, {34665, 13}, {34675, 7}}, &pointers);
    const QByteArray copy = olv::tiff_with_exif_pointer_hidden(tiff);
    ASSERT_EQ(pointers.size(), 2u);
    ASSERT_EQ(copy.size(), tiff.size());
    for (const int at : pointers) {
        EXPECT_EQ(copy.mid(at + 2, 2), QByteArray(2, '\0'));
    }
}

TEST(TiffExifPointer, FilesWithoutThePairOrWithABrokenHeaderAreLeftAlone)
{
    const QByteArray both = tiff_of(true, false, {{34665, 4}, {34675, 7}});
    QByteArray not_tiff = both;
    not_tiff[0] = 'X';
    QByteArray wrong_version = both;
    wrong_version[2] = char(44);
    QByteArray directory_outside = both;
    directory_outside[4] = char(0xF0);
    QByteArray big_with_odd_offset_size = tiff_of(true, true, {{34665, 4}, {34675, 7}});
    big_with_odd_offset_size[4] = char(4);
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"header only", both.left(7)},
        {"no profile", tiff_of(true, false, {{256, 3}, {34665, 4}})},
        {"no pointer", tiff_of(false, true, {{256, 3}, {34675, 7}})},
        {"not a TIFF", not_tiff},
        {"unknown version", wrong_version},
        {"directory outside the data", directory_outside},
        {"big TIFF with 4-byte offsets", big_with_odd_offset_size},
        // The count claims two entries; only the first lies inside the data.
        {"profile entry cut off", both.left(8 + 2 + 12 + 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(olv::tiff_with_exif_pointer_hidden(c.bytes).isEmpty());
    }
    // A count larger than the data holds still finds the pair in the entries
    // that are there.
    QByteArray overcounted = both;
    overcounted[8] = char(200);
    EXPECT_FALSE(olv::tiff_with_exif_pointer_hidden(overcounted).isEmpty());
}

} // namespace
