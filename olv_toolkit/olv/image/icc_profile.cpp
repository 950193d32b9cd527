#include "olv/image/icc_profile.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

// The toolkit is a static library: without a reference from code that is
// linked anyway, the linker would drop the compiled-in resource data.
static void olv_register_icc_resources()
{
    Q_INIT_RESOURCE(icc_profiles);
}

namespace olv {

const char* const adobe_rgb_resource_path = ":/data/icc/AdobeRGB1998.icc";

namespace {

QMutex& resource_path_mutex()
{
    static QMutex mutex;
    return mutex;
}

QString& resource_path_override()
{
    static QString path;
    return path;
}

QString current_adobe_rgb_path()
{
    QMutexLocker lock(&resource_path_mutex());
    const QString& path = resource_path_override();
    return path.isEmpty() ? QString::fromLatin1(adobe_rgb_resource_path) : path;
}

std::uint32_t big_endian_word(const unsigned char* at)
{
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) |
           std::uint32_t(at[3]);
}

} // namespace

namespace detail {

void set_adobe_rgb_resource_path(const QString& path)
{
    QMutexLocker lock(&resource_path_mutex());
    resource_path_override() = path;
}

} // namespace detail

cmsHPROFILE load_adobe_rgb_profile()
{
    static std::once_flag registered;
    std::call_once(registered, olv_register_icc_resources);

    QFile file(current_adobe_rgb_path());
    if (!file.open(QIODevice::ReadOnly)) {
        std::cout << "Couldn't load embedded AdobeRGB profile!" << std::endl;
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    return cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
}

unsigned cmsAdjustEndianess32(unsigned value)
{
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

double cms15Fixed16toDouble(int value)
{
    const double sign = value < 0 ? -1.0 : 1.0;
    const std::uint32_t magnitude =
        value < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint32_t>(value);
    return sign * (static_cast<double>(magnitude >> 16) + static_cast<double>(magnitude & 0xFFFFu) / 65536.0);
}

int cmsDoubleTo15Fixed16(double x)
{
    const double fixed = std::floor(x * 65536.0 + 0.5);
    if (std::isnan(fixed)) {
        return 0;
    }
    if (fixed >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (fixed <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(fixed);
}

bool header_illuminant_is_d50(const unsigned char* profile, std::size_t size)
{
    if (profile == nullptr || size < 80) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (big_endian_word(profile + 68 + 4 * i) != d50_illuminant_words[i]) {
            return false;
        }
    }
    return true;
}

namespace {

// The context the built-in sRGB profiles are made in, which marks them: the
// process's first call makes it, and it lives as long as the process.
cmsContext builtin_srgb_context()
{
    static const cmsContext context = cmsCreateContext(nullptr, nullptr);
    return context;
}

// The creation date the built-in profile is saved with: year, month, day,
// hours, minutes and seconds, big-endian 16-bit words at header offset 24.
void set_builtin_creation_date(std::vector<unsigned char>& bytes)
{
    constexpr std::size_t date_offset = 24;
    constexpr unsigned short date[6] = {2020, 1, 1, 0, 0, 0};
    if (bytes.size() < 128) {
        return;
    }
    for (std::size_t k = 0; k < 6; ++k) {
        bytes[date_offset + 2 * k] = static_cast<unsigned char>(date[k] >> 8);
        bytes[date_offset + 2 * k + 1] = static_cast<unsigned char>(date[k] & 0xFF);
    }
}

} // namespace

cmsHPROFILE create_builtin_srgb_profile()
{
    const cmsContext context = builtin_srgb_context();
    return context != nullptr ? cmsCreate_sRGBProfileTHR(context) : cmsCreate_sRGBProfile();
}

std::vector<unsigned char> save_profile_to_memory(cmsHPROFILE profile)
{
    if (profile == nullptr) {
        return {};
    }
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) {
        return {};
    }
    std::vector<unsigned char> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
        return {};
    }
    bytes.resize(size);
    const cmsContext builtin = builtin_srgb_context();
    if (builtin != nullptr && cmsGetProfileContextID(profile) == builtin) {
        // No profile ID was computed: only the date tells copies apart.
        set_builtin_creation_date(bytes);
    }
    return bytes;
}

bool profile_is_working_srgb(const unsigned char* profile, std::size_t size)
{
    // Saved once: the built-in profile's contents never change, only the
    // date in the header of each copy.
    static const std::vector<unsigned char> working = [] {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        std::vector<unsigned char> bytes = save_profile_to_memory(srgb);
        if (srgb != nullptr) {
            cmsCloseProfile(srgb);
        }
        return bytes;
    }();
    constexpr std::size_t header_size = 128;
    constexpr std::size_t date_first = 24;
    constexpr std::size_t date_end = 36;
    constexpr std::size_t id_first = 84;
    constexpr std::size_t id_end = 100;
    if (profile == nullptr || working.size() < header_size || size != working.size()) {
        return false;
    }
    const unsigned char* const w = working.data();
    return std::memcmp(profile, w, date_first) == 0 &&
           std::memcmp(profile + date_end, w + date_end, id_first - date_end) == 0 &&
           std::memcmp(profile + id_end, w + id_end, size - id_end) == 0;
}

} // namespace olv
