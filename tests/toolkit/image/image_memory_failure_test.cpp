// A new bitmap that finds no memory throws std::bad_alloc: the copies,
// conversions, turns and packing of the FreeImage-backed image never hand
// back an empty picture in place of one that did not fit, and an image
// converted in place is left as it was. An image without a bitmap
// still copies as one without a bitmap, and pixels FreeImage has no
// conversion for stay as they are, both without a throw. One allocation of
// the picture's size is made to fail (the C library's allocation functions
// are replaced in this binary).

#include "olv/image/image_freeimage.h"
#include "olv/image/image_packing.h"
#include "olv/image/image_simple.h"

#include "../../sarvelle/workflow/failing_allocations.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using freeimage = olv::image_unified<olv::image_freeimage>;

constexpr int width = 320;
constexpr int height = 240;
// Every picture of the size above is at least this large; the window's and
// the test's own small blocks are not.
constexpr std::size_t picture_bytes = std::size_t(width) * height;

// A 32-bit picture whose pixels differ, in the form bytes_per_pixel (1, 3,
// 4 or 8).
freeimage picture(int bytes_per_pixel)
{
    freeimage image(width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.get(x, y) = olv::pixel_argb(0xFF000000u | unsigned(x * 7 + y * 3) * 0x010101u);
        }
    }
    if (bytes_per_pixel != 4) {
        image.set_bytes_per_pixel(bytes_per_pixel);
    }
    return image;
}

// An image of the FreeImage type given (pixels 0), which the conversions to
// the working forms do not take.
freeimage of_type(FREE_IMAGE_TYPE type)
{
    freeimage image;
    image.bitmap = FreeImage_AllocateT(type, width, height);
    return image;
}

// What an image looks like from outside: size, form and pixel bytes.
struct shape
{
    int width = 0;
    int height = 0;
    int bits = 0;
    FREE_IMAGE_TYPE type = FIT_UNKNOWN;
    std::vector<unsigned char> rows;

    bool operator==(const shape& other) const
    {
        return width == other.width && height == other.height && bits == other.bits && type == other.type &&
               rows == other.rows;
    }
};

shape shape_of(const olv::image_freeimage& image)
{
    shape s;
    if (image.bitmap == nullptr) {
        return s;
    }
    s.width = image.width();
    s.height = image.height();
    s.bits = int(FreeImage_GetBPP(image.bitmap));
    s.type = FreeImage_GetImageType(image.bitmap);
    const std::size_t line = FreeImage_GetLine(image.bitmap);
    for (int y = 0; y < s.height; ++y) {
        const unsigned char* row = FreeImage_GetScanLine(image.bitmap, y);
        s.rows.insert(s.rows.end(), row, row + line);
    }
    return s;
}

struct operation
{
    const char* name;
    // The image the operation works on (made before the failure is armed).
    std::function<freeimage()> source;
    // The operation; the image it works on or reads.
    std::function<void(freeimage&)> run;
};

TEST(image_memory_failure, every_new_bitmap_without_memory_throws_and_leaves_the_image_as_it_was)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    // The planes packed, made before any allocation fails.
    const olv::image_unified<olv::image_simple<1, unsigned char>> plane(width, height, true);
    const std::vector<operation> operations{
        {"copy constructor", [] { return picture(4); }, [](freeimage& image) { const freeimage copy(image); }},
        {"copy assignment over an image of another size", [] { return picture(4); },
            [](freeimage& image) {
                freeimage target(10, 10, true);
                const shape before = shape_of(target);
                try {
                    target = image;
                } catch (const std::bad_alloc&) {
                    EXPECT_TRUE(shape_of(target) == before) << "the image assigned to changed";
                    throw;
                }
            }},
        {"copy assignment over an empty image", [] { return picture(3); },
            [](freeimage& image) {
                freeimage target;
                target = image;
            }},
        {"a turn by 0 degrees (a copy)", [] { return picture(4); },
            [](freeimage& image) { const freeimage turned = image.rotated(0.0f, true); }},
        {"convert_to_32_bits of 24 bits", [] { return picture(3); },
            [](freeimage& image) { image.convert_to_32_bits(); }},
        {"convert_to_32_bits of 8 bits", [] { return picture(1); },
            [](freeimage& image) { image.convert_to_32_bits(); }},
        {"convert_to_32_bits of RGBA16", [] { return picture(8); },
            [](freeimage& image) { image.convert_to_32_bits(); }},
        {"convert_to_64_bits of 32 bits", [] { return picture(4); },
            [](freeimage& image) { image.convert_to_64_bits(); }},
        {"set_bytes_per_pixel(1) of 32 bits", [] { return picture(4); },
            [](freeimage& image) { image.set_bytes_per_pixel(1); }},
        {"set_bytes_per_pixel(2) of 32 bits", [] { return picture(4); },
            [](freeimage& image) { image.set_bytes_per_pixel(2); }},
        {"set_bytes_per_pixel(3) of 32 bits", [] { return picture(4); },
            [](freeimage& image) { image.set_bytes_per_pixel(3); }},
        {"set_bytes_per_pixel(4) of 24 bits", [] { return picture(3); },
            [](freeimage& image) { image.set_bytes_per_pixel(4); }},
        {"set_bytes_per_pixel(6) of 32 bits", [] { return picture(4); },
            [](freeimage& image) { image.set_bytes_per_pixel(6); }},
        {"set_bytes_per_pixel(8) of 32 bits", [] { return picture(4); },
            [](freeimage& image) { image.set_bytes_per_pixel(8); }},
        {"convert_to_8_bits of 32 bits", [] { return picture(4); },
            [](freeimage& image) { image.convert_to_8_bits(); }},
        {"to_crossbreed of 32 bits", [] { return picture(4); },
            [](freeimage& image) { const auto view = image.to_crossbreed(); }},
        {"to_crossbreed of 24 bits", [] { return picture(3); },
            [](freeimage& image) { const auto view = image.to_crossbreed(); }},
        {"image_simple<4> of 24 bits", [] { return picture(3); },
            [](freeimage& image) { const olv::image_simple<4, unsigned char> rows(image); }},
        {"image_simple<1> of 32 bits", [] { return picture(4); },
            [](freeimage& image) { const olv::image_simple<1, unsigned char> grey(image); }},
        {"pack of three planes", [] { return picture(4); },
            [&plane](freeimage& image) { image.pack(plane, plane, plane); }},
    };
    for (const operation& op : operations) {
        SCOPED_TRACE(op.name);
        freeimage image = op.source();
        const shape before = shape_of(image);
        olv_test::fail_allocation(picture_bytes, 1);
        EXPECT_THROW(op.run(image), std::bad_alloc);
        EXPECT_TRUE(olv_test::stop_failing_allocations()) << "no allocation was made to fail";
        EXPECT_TRUE(shape_of(image) == before) << "the image worked on changed";
        // With the memory there, the same operation succeeds.
        EXPECT_NO_THROW(op.run(image));
    }
}

TEST(image_memory_failure, no_bitmap_and_pixels_without_a_conversion_are_no_memory_failure)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "the sanitizers own the allocation functions";
    }
    // The failure stays armed through every row: none of these allocates a
    // picture, so none may throw.
    const std::vector<operation> operations{
        {"copy of an image without a bitmap", [] { return freeimage(); },
            [](freeimage& image) {
                const freeimage copy(image);
                EXPECT_EQ(copy.bitmap, nullptr);
            }},
        {"assignment of an image without a bitmap", [] { return freeimage(); },
            [](freeimage& image) {
                freeimage target;
                target = image;
                EXPECT_EQ(target.bitmap, nullptr);
            }},
        {"conversions of an image without a bitmap", [] { return freeimage(); },
            [](freeimage& image) {
                image.convert_to_32_bits();
                image.convert_to_64_bits();
                image.convert_to_8_bits();
                image.set_bytes_per_pixel(3);
                EXPECT_TRUE(image.to_crossbreed().isNull());
            }},
        {"floating-point grey to the working forms", [] { return of_type(FIT_FLOAT); },
            [](freeimage& image) {
                image.convert_to_32_bits();
                image.convert_to_64_bits();
                for (int n : {1, 2, 3, 4, 6, 8}) {
                    image.set_bytes_per_pixel(n);
                }
            }},
        {"floating-point RGBA to the working forms", [] { return of_type(FIT_RGBAF); },
            [](freeimage& image) {
                image.convert_to_32_bits();
                image.convert_to_64_bits();
                EXPECT_TRUE(image.to_crossbreed().isNull());
            }},
        {"signed 16-bit to the working forms", [] { return of_type(FIT_INT16); },
            [](freeimage& image) {
                image.convert_to_32_bits();
                image.convert_to_64_bits();
                image.set_bytes_per_pixel(1);
            }},
        {"16-bit grey to 24 and 32 bits", [] { return of_type(FIT_UINT16); },
            [](freeimage& image) {
                image.convert_to_32_bits();
                image.set_bytes_per_pixel(3);
            }},
        {"RGBA16 to 8-bit grey", [] { return picture(8); }, [](freeimage& image) { image.set_bytes_per_pixel(1); }},
    };
    for (const operation& op : operations) {
        SCOPED_TRACE(op.name);
        freeimage image = op.source();
        const shape before = shape_of(image);
        olv_test::fail_allocation(picture_bytes, 1);
        EXPECT_NO_THROW(op.run(image));
        EXPECT_FALSE(olv_test::stop_failing_allocations()) << "a picture was allocated";
        EXPECT_TRUE(shape_of(image) == before) << "the image changed";
    }
}

} // namespace
