#pragma once

// A test run again in a child process whose memory is limited, so that a
// picture of a size it cannot hold fails to be had there as it would on a
// machine whose address space is limited (ulimit -v).

#include "../../../support/sanitizer_build.h"
#include "../../../support/test_child.h"
#include "../../../toolkit/support/address_space.h"

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstddef>

namespace sarvelle_test {

// Set in the child process that runs a test again with its memory limited.
constexpr const char* limited_child_variable = "OLV_TEST_LIMITED_ADDRESS_SPACE";

// Whether this is the child that runs the test with its memory limited. In
// the parent, runs the test again in such a child and checks that it
// passed. A sanitizer reserves terabytes of address space, which no limit
// can leave, and its allocator ends the process at a block it refuses unless
// told to give null; there the child's malloc gives null for any block above
// refused_mb instead.
inline bool in_limited_child(int refused_mb = 0)
{
    if (qEnvironmentVariableIsSet(limited_child_variable)) {
        return true;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(limited_child_variable), QStringLiteral("1"));
    if (olv_test::sanitizer_build()) {
        const QString variable =
            olv_test::address_sanitizer_build() ? QStringLiteral("ASAN_OPTIONS") : QStringLiteral("TSAN_OPTIONS");
        const QString options = environment.value(variable);
        environment.insert(variable, (options.isEmpty() ? QString() : options + QLatin1Char(':')) +
                                         QStringLiteral("allocator_may_return_null=1:max_allocation_size_mb=%1")
                                             .arg(refused_mb));
    }
    const olv_test::test_child_result child = olv_test::run_test_child(olv_test::current_test_filter(), environment);
    EXPECT_TRUE(child.passed()) << "with its memory limited:\n" << child.output.toStdString();
    return false;
}

// In the child of in_limited_child: the address space limited to what is
// mapped now plus headroom; in a sanitizer build the child's allocator
// limits it already.
inline bool limit_memory(std::size_t headroom)
{
    return olv_test::sanitizer_build() || toolkit_test::limit_address_space(headroom);
}

inline bool lift_memory_limit()
{
    return olv_test::sanitizer_build() || toolkit_test::lift_address_space_limit();
}

// The text that tells a save that memory cannot serve, with the size asked.
inline QString beyond_memory_text(const QString& width, const QString& height)
{
    return QStringLiteral("Can't save the output of %1 x %2 pixels: the memory for a picture of that size could "
                          "not be had.\nChoose a smaller output size and save again.")
        .arg(width, height);
}

// The text that tells a save whose photo memory could not compose at the
// photo's own size, with the output size asked, the photo's size and the
// address-space limit the process ran under, in MiB.
inline QString composing_photo_text(const QString& width, const QString& height, const QString& photo_width,
    const QString& photo_height, qulonglong limit_mib)
{
    return QStringLiteral("Can't save the output of %1 x %2 pixels: the memory ran out while composing the photo of "
                          "%3 x %4 pixels.\nRaise the address-space limit of this session (ulimit -v, %5 MiB) and "
                          "save again.")
        .arg(width, height, photo_width, photo_height)
        .arg(limit_mib);
}

} // namespace sarvelle_test
