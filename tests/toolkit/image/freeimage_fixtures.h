#pragma once

// Fixtures of the FreeImage-backed image tests: image files written with
// FreeImage, Qt and the PNG iCCP writer into a temporary folder, ICC profiles
// made with Little CMS, and capture of the standard streams.

#include "olv/image/icc_profile.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/png_iccp.h"

#include "../../support/rgb_profile.h"

#include <FreeImage.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable QString values in assertion failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace fixtures {

// ---- standard streams

struct captured
{
    std::string out;
    std::string err;
};

// Runs body with standard output and standard error captured. An exception
// of body is caught and recorded in exception_text (the streams are
// released first).
inline captured capture(const std::function<void()>& body, std::string* exception_text = nullptr)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string thrown;
    try {
        body();
    } catch (const std::string& text) {
        thrown = text;
    } catch (const std::exception& error) {
        thrown = error.what();
    } catch (...) {
        thrown = "unknown exception";
    }
    captured result;
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    if (exception_text != nullptr) {
        *exception_text = thrown;
    } else if (!thrown.empty()) {
        ADD_FAILURE() << "unexpected exception: " << thrown;
    }
    return result;
}

// ---- profiles

inline std::vector<unsigned char> profile_bytes(cmsHPROFILE profile)
{
    std::vector<unsigned char> bytes = olv::save_profile_to_memory(profile);
    cmsCloseProfile(profile);
    return bytes;
}

// Profile bytes compared without the header's creation date and profile
// ID, which differ between two profiles made a second apart.
inline bool same_profile_ignoring_date(std::vector<unsigned char> a, std::vector<unsigned char> b)
{
    for (std::vector<unsigned char>* p : {&a, &b}) {
        if (p->size() >= 100) {
            std::fill(p->begin() + 24, p->begin() + 36, 0);
            std::fill(p->begin() + 84, p->begin() + 100, 0);
        }
    }
    return a == b;
}

inline std::vector<unsigned char> srgb_profile()
{
    return profile_bytes(cmsCreate_sRGBProfile());
}

// sRGB primaries and white point with a linear tone curve (gamma 1.0):
// neither sRGB nor Adobe RGB, so a conversion visibly changes mid-tones.
inline std::vector<unsigned char> linear_rgb_profile()
{
    return profile_bytes(olv_test::make_linear_rgb_profile());
}

// The linear profile with its header illuminant X word one unit off D50
// (0xF6D5 instead of 0xF6D6).
inline std::vector<unsigned char> non_d50_profile()
{
    std::vector<unsigned char> bytes = linear_rgb_profile();
    bytes[68] = 0;
    bytes[69] = 0;
    bytes[70] = 0xF6;
    bytes[71] = 0xD5;
    return bytes;
}

inline std::vector<unsigned char> adobe_rgb_resource()
{
    QFile file(QString::fromLatin1(olv::adobe_rgb_resource_path));
    // Opening through the toolkit registers the compiled-in resources.
    cmsHPROFILE profile = olv::load_adobe_rgb_profile();
    if (profile != nullptr) {
        cmsCloseProfile(profile);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

inline std::vector<unsigned char> record_bytes(const FIICCPROFILE* record)
{
    if (record == nullptr || record->data == nullptr || record->size <= 0) {
        return {};
    }
    const auto* begin = static_cast<const unsigned char*>(record->data);
    return std::vector<unsigned char>(begin, begin + record->size);
}

inline std::uint32_t header_word(const std::vector<unsigned char>& bytes, std::size_t at)
{
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
}

inline QString description_of(const std::vector<unsigned char>& bytes)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (profile == nullptr) {
        return QString();
    }
    char text[256] = {0};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof(text));
    cmsCloseProfile(profile);
    return QString::fromLatin1(text);
}

// ---- bitmaps and files

struct bitmap_holder
{
    FIBITMAP* bitmap = nullptr;
    explicit bitmap_holder(FIBITMAP* b)
        : bitmap(b)
    {
    }
    bitmap_holder(const bitmap_holder&) = delete;
    bitmap_holder& operator=(const bitmap_holder&) = delete;
    ~bitmap_holder()
    {
        if (bitmap != nullptr) {
            FreeImage_Unload(bitmap);
        }
    }
};

// Row y counted from the top of the picture as files store it (FreeImage
// keeps rows bottom-up).
inline BYTE* top_row(FIBITMAP* bitmap, int y)
{
    return FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap)) - 1 - y);
}

inline void embed(FIBITMAP* bitmap, const std::vector<unsigned char>& profile)
{
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(profile.data()), static_cast<long>(profile.size()));
}

inline bool save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const QString& path, int flags = 0)
{
    return FreeImage_Save(format, bitmap, path.toUtf8().constData(), flags) != FALSE;
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A 32-bit BGRA bitmap whose pixel (x, y from the top) is colour(x, y).
inline FIBITMAP* make_bgra(int width, int height, const std::function<std::uint32_t(int, int)>& colour)
{
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 32, 0xFF0000, 0xFF00, 0xFF);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(top_row(bitmap, y));
        for (int x = 0; x < width; ++x) {
            row[x] = colour(x, y);
        }
    }
    return bitmap;
}

// Reads pixel (x, y) of a loaded 32-bit image as 0xAARRGGBB.
inline std::uint32_t argb_at(const olv::image_freeimage& image, int x, int y)
{
    std::uint32_t value = 0;
    std::memcpy(&value, image.data_row(y) + 4 * x, 4);
    return value;
}

inline const FIRGBA16& rgba16_at(const olv::image_freeimage& image, int x, int y)
{
    return reinterpret_cast<const FIRGBA16*>(image.data_row(y))[x];
}

} // namespace fixtures
