/*
 * Pins down the byte format that olv::packet writes and reads, and the text it produces for
 * people. A number entry is a tag byte and one value, or, in the compact form, a tag 16 higher, a
 * count byte and that many values; a string entry carries a length instead. The tests compare
 * written bytes with literal ones, feed hand-made, cut and random bytes to the reader, and compare
 * packets through their serialised form. Several tests share full_packet() and rely on its exact
 * layout.
 */
#include "olv/core/packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes ints so that tags, hex bytes and character literals can stand in one list. A value from 0
// to 255 becomes one byte, whether char is signed or not.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(v)));
    }
    return out;
}

// Least significant byte first whatever the host's byte order, as the eight-byte string lengths
// need it: le64(3) is a 3 and then seven zero bytes.
std::string le64(uint64_t v)
{
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(v >> (8 * i))));
    }
    return out;
}

// serialize(true) spells out every value with its exact bits in a fixed
// order, so equal texts mean equal packets (NaN payloads included).
void expect_same(const olv::packet& a, const olv::packet& b)
{
    // Comparing the float lists with == would call two NaNs different and -0.0 equal to 0.0.
    EXPECT_EQ(a.serialize(true), b.serialize(true));
}

// Two numbers and one string, so that the compact form shows both a block and an entry with a
// length.
olv::packet example_packet()
{
    olv::packet p;
    p.int8_values = {5, 7};
    p.string_values = {"ab"};
    return p;
}

// One or two values in every list, extremes and odd floating-point bits.
olv::packet full_packet()
{
    // Lists with two numbers are written as blocks and those with one as single entries, so the
    // compact form holds both kinds. A change here also changes the entry sizes, the element count
    // of 18 and the first and last bytes that tests below expect.
    olv::packet p;
    p.int8_values = {-128, 127};
    p.uint8_values = {255};
    p.int16_values = {-32768, 0x1234};
    p.uint16_values = {65535};
    p.int32_values = {std::numeric_limits<int32_t>::min(), -1};
    p.uint32_values = {0xDEADBEEFu};
    p.int64_values = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    p.uint64_values = {0xFEDCBA9876543210ull};
    p.float_values = {-0.0f, std::numeric_limits<float>::quiet_NaN()};
    p.double_values = {std::numeric_limits<double>::denorm_min()};
    // The explicit length keeps the zero byte and the b after it; built from the bare literal, the
    // string would end at "a".
    p.string_values = {"", std::string("a\0b", 3), "\xff\xfe"};
    return p;
}

TEST(Packet, NewPacketIsEmptyAndSerialisesToNothing)
{
    const olv::packet p;
    EXPECT_EQ(p.serialize(false), "");
    EXPECT_EQ(p.serialize(true), "");
    EXPECT_EQ(p.to_hex(), "");
    EXPECT_EQ(p.count_elements(), 0u);
    expect_same(olv::packet(std::string()), p);
}

TEST(Packet, ExampleBytesInBothForms)
{
    const olv::packet p = example_packet();
    // 17 is tag 1 plus 16, 2 is the count, then come the values 5 and 7. 12 is the string tag,
    // followed by the length 2 in four bytes and the letters a and b.
    EXPECT_EQ(p.serialize(false), bytes({17, 2, 5, 7, 12, 2, 0, 0, 0, 97, 98}));
    EXPECT_EQ(p.serialize(true), bytes({1, 5, 1, 7, 12, 2, 0, 0, 0, 97, 98}));
    // The compact form is the default when no argument is given.
    EXPECT_EQ(p.serialize(), p.serialize(false));
}

// The count has to fit in one byte, which sets the upper limit. A single value stays a plain entry
// of two bytes, where a block would take three.
TEST(Packet, CompactFormOnlyForTwoTo255Values)
{
    struct Case
    {
        size_t count;
        bool compact;
    };
    for (const Case c : {Case{1, false}, Case{2, true}, Case{255, true}, Case{256, false}}) {
        SCOPED_TRACE(c.count);
        olv::packet p;
        for (size_t i = 0; i < c.count; ++i) {
            // The product wraps modulo 256 (i = 37 gives 259, stored as 3), so the check below
            // applies the same cast.
            p.uint8_values.push_back(static_cast<uint8_t>(i * 7));
        }
        const std::string s = p.serialize(false);
        if (c.compact) {
            ASSERT_EQ(s.size(), 2 + c.count);
            EXPECT_EQ(static_cast<unsigned char>(s[0]), 18);
            EXPECT_EQ(static_cast<unsigned char>(s[1]), c.count);
        } else {
            // With 256 values the whole list falls back to single entries, 512 bytes in all,
            // rather than a block of 255 and one more.
            ASSERT_EQ(s.size(), 2 * c.count);
            for (size_t i = 0; i < c.count; ++i) {
                EXPECT_EQ(static_cast<unsigned char>(s[2 * i]), 2);
                EXPECT_EQ(static_cast<unsigned char>(s[2 * i + 1]), static_cast<uint8_t>(i * 7));
            }
        }
        EXPECT_EQ(p.serialize(true).size(), 2 * c.count);
        expect_same(olv::packet(s), p);
        expect_same(olv::packet(p.serialize(true)), p);
    }
}

TEST(Packet, MultiByteValuesAreLittleEndianWithExactBits)
{
    olv::packet p;
    p.int16_values = {0x1234};
    EXPECT_EQ(p.serialize(false), bytes({3, 0x34, 0x12}));

    olv::packet q;
    q.uint16_values = {0x1234, 0xABCD};
    q.uint32_values = {0x01020304u};
    // 1.0f has the bits 0x3F800000 and -2.0 the bits 0xC000000000000000, so their last bytes
    // written are 0x3F and 0xC0.
    q.float_values = {1.0f};
    q.double_values = {-2.0};
    EXPECT_EQ(q.serialize(false), bytes({20, 2, 0x34, 0x12, 0xCD, 0xAB, //
                                         6, 4, 3, 2, 1,                 //
                                         9, 0, 0, 0x80, 0x3F,           //
                                         10, 0, 0, 0, 0, 0, 0, 0, 0xC0}));
}

TEST(Packet, EveryListRoundTripsInBothForms)
{
    const olv::packet p = full_packet();
    for (bool one_tag : {false, true}) {
        const olv::packet back(p.serialize(one_tag));
        expect_same(back, p);
        // expect_same looks at both packets through serialize, so these lines inspect the values
        // themselves. signbit is needed because -0.0 == 0.0 holds.
        EXPECT_TRUE(std::signbit(back.float_values[0]));
        EXPECT_TRUE(std::isnan(back.float_values[1]));
        EXPECT_EQ(back.string_values[1], std::string("a\0b", 3));
    }
    // Strings are never written compactly, number lists in table order.
    const std::string s = p.serialize(false);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), 17);
    // The last seven bytes are the last string's entry: the tag, the length 2 in four bytes, and
    // the two bytes themselves.
    EXPECT_EQ(s.substr(s.size() - 7), bytes({12, 2, 0, 0, 0, 0xFF, 0xFE}));
}

TEST(Packet, DeserializeReplacesContentAndSkipsMeaninglessTags)
{
    olv::packet p = full_packet();
    // A tag without a meaning costs just its own byte, so 13, 0, 14, 15, 16, 28, 200 and 255 are
    // stepped over one by one. Then 2 9 is read as a value, 13 is skipped, the string "x" is read
    // and the final 42 is skipped.
    p.deserialize(bytes({13, 0, 14, 15, 16, 28, 200, 255, 2, 9, 13, 12, 1, 0, 0, 0, 'x', 42}));
    EXPECT_TRUE(p.int8_values.empty());
    EXPECT_TRUE(p.double_values.empty());
    EXPECT_EQ(p.uint8_values, std::vector<uint8_t>({9}));
    EXPECT_EQ(p.string_values, std::vector<std::string>({"x"}));
    EXPECT_EQ(p.count_elements(), 2u);
}

TEST(Packet, CompactBlockReplacesEarlierSingleValues)
{
    // Singles 1 and 2, a block 7 8 9, then a single 4 again.
    const olv::packet p(bytes({1, 1, 1, 2, 17, 3, 7, 8, 9, 1, 4}));
    // The block drops the 1 and 2 read before it, while the single 4 after it is appended as
    // usual.
    EXPECT_EQ(p.int8_values, std::vector<int8_t>({7, 8, 9, 4}));

    // A block of count 0 empties its list.
    const olv::packet q(bytes({5, 1, 0, 0, 0, 21, 0}));
    EXPECT_TRUE(q.int32_values.empty());
}

TEST(Packet, SixtyFourBitLengthStringsReadLikeThirtyTwoBitOnes)
{
    const olv::packet short_form(bytes({12, 3, 0, 0, 0, 'a', 'b', 'c'}));
    // 27 is 11 plus 16, yet no count byte follows it: both tags are followed directly by an
    // eight-byte length and one string.
    const olv::packet tag27(bytes({27}) + le64(3) + "abc");
    const olv::packet tag11(bytes({11}) + le64(3) + "abc");
    EXPECT_EQ(short_form.string_values, std::vector<std::string>({"abc"}));
    expect_same(tag27, short_form);
    expect_same(tag11, short_form);
}

TEST(Packet, ImpossibleLengthsEndReadingAndKeepEarlierValues)
{
    // Five bytes follow the length, so 6 is one too many. The two largest values would wrap if
    // added to the position: the text starts at offset 11, and 11 plus the last length gives 2 in
    // 64 bits.
    for (uint64_t length : {uint64_t(6), uint64_t(1) << 40, std::numeric_limits<uint64_t>::max(),
                            std::numeric_limits<uint64_t>::max() - 8}) {
        SCOPED_TRACE(length);
        for (int tag : {11, 27}) {
            olv::packet p;
            EXPECT_NO_THROW(p.deserialize(bytes({2, 9, tag}) + le64(length) + "abc" + bytes({2, 10})));
            // The entry 2 10 behind the bad string must not be read either, or the list would be
            // {9, 10}.
            EXPECT_EQ(p.uint8_values, std::vector<uint8_t>({9}));
            EXPECT_TRUE(p.string_values.empty());
        }
    }
    const olv::packet p(bytes({2, 9, 12, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}));
    EXPECT_EQ(p.uint8_values, std::vector<uint8_t>({9}));
    EXPECT_TRUE(p.string_values.empty());
}

TEST(Packet, TruncatedEntryStopsReadingAndKeepsEarlierValues)
{
    // A block that runs past the end leaves the list as it was.
    const olv::packet block(bytes({1, 5, 2, 6, 17, 3, 1, 2}));
    // The block announces three values and two bytes are left. Those bytes, 1 2, must not be read
    // as a fresh entry, which would append a 2 here.
    EXPECT_EQ(block.int8_values, std::vector<int8_t>({5}));
    EXPECT_EQ(block.uint8_values, std::vector<uint8_t>({6}));

    // Entry by entry: every prefix of the bytes reads as the entries that
    // are complete within it.
    const olv::packet full = full_packet();
    std::vector<std::string> entries;
    {
        const std::string s = full.serialize(false);
        // Entry sizes of the compact form of full_packet().
        const size_t sizes[] = {4, 2, 6, 3, 10, 5, 18, 9, 10, 9, 5, 8, 7};
        // A block takes 2 bytes plus its values, a single number 1 plus its value, and a string 5
        // plus its length: the two int16 values make 2 + 2 * 2 = 6, the string of three bytes 5 +
        // 3 = 8.
        size_t at = 0;
        for (size_t n : sizes) {
            entries.push_back(s.substr(at, n));
            at += n;
        }
        // Stops the test if the size table no longer fits full_packet(), since the cuts below
        // would then fall at the wrong places.
        ASSERT_EQ(at, s.size());
    }
    std::string stream;
    std::string complete;
    for (const std::string& entry : entries) {
        // Starting at 0 also covers input that ends exactly between two entries. The loop stops
        // one byte short of the full entry, so the expected packet stays the same for all its
        // cuts.
        for (size_t cut = 0; cut < entry.size(); ++cut) {
            // A heap copy of exactly the prefix lets AddressSanitizer see
            // any read past its end.
            const std::string prefix = stream + entry.substr(0, cut);
            const std::vector<char> exact(prefix.begin(), prefix.end());
            olv::packet p;
            p.deserialize(std::string(exact.data(), exact.size()));
            expect_same(p, olv::packet(complete));
        }
        stream += entry;
        complete = stream;
    }
    expect_same(olv::packet(stream), full);
}

TEST(Packet, ToHexIsUpperCasePairsEachFollowedByABlank)
{
    olv::packet p;
    p.int8_values = {5, 7};
    // The dump shows the compact form, so the tag 17 appears as 11 in hex.
    EXPECT_EQ(p.to_hex(), "11 02 05 07 ");
    p.uint8_values = {0xAB};
    EXPECT_EQ(p.to_hex(), "11 02 05 07 02 AB ");
}

TEST(Packet, DescribeListsEveryListInOrder)
{
    // The first argument replaces long strings by a note, the second leaves out the hex dump. With
    // the dump wanted but no bytes to show, the blank after the colon remains.
    EXPECT_EQ(olv::packet().describe(false, false),
              "packet data: \n"
              "8-Bit ints (0): \n8-Bit unsigned ints (0): \n16-Bit ints (0): \n16-Bit unsigned ints (0): \n"
              "32-Bit ints (0): \n32-Bit unsigned ints (0): \n64-Bit ints (0): \n64-Bit unsigned ints (0): \n"
              "floats (0): \ndoubles (0): \nstrings (0): ");

    olv::packet p;
    // 65 must come out as a number, not as the letter A that a char-sized value gives when
    // streamed directly.
    p.int8_values = {-5, 65};
    p.uint8_values = {200};
    p.int16_values = {-300};
    p.uint16_values = {60000};
    p.int32_values = {-70000};
    p.uint32_values = {4000000000u};
    p.int64_values = {-9000000000LL};
    p.uint64_values = {18000000000000000000ull};
    p.float_values = {1.5f, 0.1f};
    p.double_values = {3.14159265, 1e20};
    p.string_values = {"hi", ""};
    EXPECT_EQ(p.describe(false, true),
              "packet data:\n"
              "8-Bit ints (2):  -5 65\n8-Bit unsigned ints (1):  200\n16-Bit ints (1):  -300\n"
              "16-Bit unsigned ints (1):  60000\n32-Bit ints (1):  -70000\n32-Bit unsigned ints (1):  4000000000\n"
              "64-Bit ints (1):  -9000000000\n64-Bit unsigned ints (1):  18000000000000000000\n"
              "floats (2):  1.5 0.1\ndoubles (2):  3.14159 1e+20\nstrings (2):  \"hi\" \"\"");

    olv::packet q;
    q.int8_values = {5, 7};
    // 13 characters of heading, 12 of hex dump and the newline make 26.
    EXPECT_EQ(q.describe(false, false).substr(0, 26), "packet data: 11 02 05 07 \n");
}

TEST(Packet, DescribeSkipsOnlyStringsLongerThan100Bytes)
{
    olv::packet p;
    p.string_values = {std::string(101, 'x'), std::string(100, 'y')};
    // The text after this heading is compared whole, so the strings must be the last list in the
    // description.
    const std::string tail = "\nstrings (2): ";
    const std::string skipped = p.describe(true, true);
    EXPECT_EQ(skipped.substr(skipped.find(tail) + tail.size()),
              " [string with 101 bytes skipped] \"" + std::string(100, 'y') + "\"");
    const std::string full = p.describe(false, true);
    EXPECT_EQ(full.substr(full.find(tail) + tail.size()),
              " \"" + std::string(101, 'x') + "\" \"" + std::string(100, 'y') + "\"");
}

TEST(Packet, CountElementsCountsAllListsWithStrings)
{
    EXPECT_EQ(example_packet().count_elements(), 3u);
    // Two values in each of the int8, int16, int32, int64 and float lists, one in each of the
    // other five number lists, and three strings: 10 + 5 + 3 = 18.
    EXPECT_EQ(full_packet().count_elements(), 18u);
}

TEST(Packet, RandomAndMutatedBytesNeverCrashAndReadBackStably)
{
    // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    // The compact form followed by the single-entry form, so that the cut and altered inputs
    // contain both kinds of tags.
    const std::string base = full_packet().serialize(false) + full_packet().serialize(true);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        if (round % 2 == 0) {
            input.resize(rng() % 64);
            for (char& c : input) {
                // Mostly meaningful tags so that entries actually get read.
                c = static_cast<char>(rng() % 4 == 0 ? rng() % 30 : rng() % 256);
            }
        } else {
            // The + 1 lets the whole text through uncut. A cut at 0 leaves nothing, and the check
            // for empty input in the next loop then prevents a modulo by zero.
            input = base.substr(0, rng() % (base.size() + 1));
            for (int m = rng() % 4; m > 0 && !input.empty(); --m) {
                input[rng() % input.size()] = static_cast<char>(rng() % 256);
            }
        }
        const std::vector<char> exact(input.begin(), input.end());
        olv::packet p;
        ASSERT_NO_THROW(p.deserialize(std::string(exact.data(), exact.size())));
        // Whatever was read is a valid packet of its own.
        expect_same(olv::packet(p.serialize(false)), p);
        // Packets are compared rather than bytes, because the input may hold skipped tags or
        // values that a later block replaced, and these are not written again.
        expect_same(olv::packet(p.serialize(true)), p);
    }
}

} // namespace
