// .3dl files: any bytes either load a complete table or are refused with
// olv::exception and leave the table as it was.
#include "support/lut_fuzz_check.h"

#include "olv/image/lut_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    olv_fuzz::check_lut_reader(data, size, [](olv::lut_rgba_variable& table, const QByteArray& bytes) {
        olv::load_3dl_lut_data(table, bytes, QStringLiteral("fuzz.3dl"));
    });
    return 0;
}
