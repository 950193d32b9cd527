// The one huge-page advice of the toolkit: it marks the whole 2 MiB pages
// inside a large block (the kernel lists the advice as "hg" among the
// mapping's VmFlags in /proc/self/smaps), leaves small blocks and the parts
// outside whole pages alone, and takes null and empty blocks.
#include "olv/core/huge_pages.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

// Whether the mapping that holds address carries the huge-page advice; the
// kernel splits a mapping where the advice starts and ends.
bool advised(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read /proc/self/smaps";
        return false;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    // A /proc file has no size: read it whole, not up to its "end".
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash) {
            bool ok_start = false;
            bool ok_end = false;
            const std::uintptr_t start = line.left(dash).toULongLong(&ok_start, 16);
            const std::uintptr_t end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok_end, 16);
            if (ok_start && ok_end) {
                inside = at >= start && at < end;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:")) {
            return line.simplified().split(' ').contains("hg");
        }
    }
    return false;
}

// A fresh private mapping of the given size starting on a 2 MiB boundary.
class aligned_mapping
{
public:
    explicit aligned_mapping(std::size_t bytes)
        : bytes_(bytes)
    {
        // Over-allocate, then keep a 2 MiB aligned part.
        const std::size_t room = bytes + 2 * mib;
        void* raw = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) {
            return;
        }
        raw_ = static_cast<unsigned char*>(raw);
        room_ = room;
        const auto start = (reinterpret_cast<std::uintptr_t>(raw) + 2 * mib - 1) & ~std::uintptr_t(2 * mib - 1);
        block_ = reinterpret_cast<unsigned char*>(start);
    }
    ~aligned_mapping()
    {
        if (raw_ != nullptr) {
            ::munmap(raw_, room_);
        }
    }
    aligned_mapping(const aligned_mapping&) = delete;
    aligned_mapping& operator=(const aligned_mapping&) = delete;

    unsigned char* block() const { return block_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_ = 0;
    std::size_t room_ = 0;
    unsigned char* raw_ = nullptr;
    unsigned char* block_ = nullptr;
};

TEST(HugePages, LargeBlocksAreAdvisedInWholeHugePagesOnly)
{
    if (!QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"))) {
        GTEST_SKIP() << "the kernel has no transparent huge pages";
    }
    // 16 MiB and a bit, starting 1 MiB into an aligned area: the advice
    // covers the whole huge pages inside, from 2 MiB to 16 MiB, not the
    // first MiB and not the part of a page at the end.
    aligned_mapping area(20 * mib);
    ASSERT_NE(area.block(), nullptr);
    unsigned char* const block = area.block() + mib;
    olv::advise_huge_pages(block, 16 * mib + 4096);
    EXPECT_FALSE(advised(block));
    EXPECT_TRUE(advised(area.block() + 2 * mib));
    EXPECT_TRUE(advised(area.block() + 16 * mib - 1));
    EXPECT_FALSE(advised(area.block() + 16 * mib));
}

TEST(HugePages, SmallNullAndEmptyBlocksAreLeftAlone)
{
    aligned_mapping area(8 * mib);
    ASSERT_NE(area.block(), nullptr);
    // Below 8 MiB: no advice, though three whole huge pages lie inside.
    olv::advise_huge_pages(area.block(), 8 * mib - 1);
    EXPECT_FALSE(advised(area.block()));
    EXPECT_FALSE(advised(area.block() + 4 * mib));
    olv::advise_huge_pages(nullptr, 64 * mib);
    olv::advise_huge_pages(area.block(), 0);
    EXPECT_FALSE(advised(area.block()));
}

} // namespace
