#pragma once

// The FreeImage-backed image: one FreeImage bitmap together with the image's
// ICC profile and the two Little CMS transforms between that profile and
// sRGB.
//
// Row order: row 0 of the bitmap (FreeImage_GetScanLine(bitmap, 0)) is the
// top row of the picture. FreeImage keeps rows bottom-up; the image decoder
// hands the rows over top first (and saving flips them around the write).
//
// Pixels in place: a loaded bitmap may be a FreeImage header over the
// decoder's reply (FreeImage_AllocateHeaderForBits), whose memory the image
// holds for as long as that bitmap is its own. Code that takes the bitmap
// away from the image takes it with release_bitmap(), never by copying the
// pointer.
//
// Working forms after loading: 32 bits per pixel with the bytes blue, green,
// red, alpha (olv::pixel_argb), or FIT_RGBA16 (four 16-bit channels red,
// green, blue, alpha). Rare FreeImage types (FIT_INT16, FIT_INT32,
// FIT_COMPLEX) stay as decoded.
//
// Colour management: a loaded image carries its profile as the bitmap's
// embedded profile record, and icc_profile is opened from those bytes, so
// copies (which reopen the profile from the record) and saved files carry it.
// After loading, icc_profile_transform goes from the image profile to sRGB
// and icc_profile_transform_reverse from sRGB back. Transforms use the
// perceptual intent and the same pixel format in and out: TYPE_BGRA_8 for
// bitmaps of 32 bits per pixel or fewer, TYPE_RGBA_16 for FIT_RGBA16 (its
// memory order is red first) and TYPE_BGRA_16 for other deeper bitmaps.
//
// Messages: decisions go to standard output, failures to standard error,
// one line each, paths in UTF-8. File operations report by their bool
// result and leave an empty image when nothing could be read; failed
// preconditions throw through olv::assert_or_throw.
//
// Memory: every copy, conversion or turn whose new bitmap finds no memory
// throws std::bad_alloc, so that nothing goes on with an empty picture in
// place of one that did not fit; the image being copied or converted is
// then left as it was. (The size constructors alone leave an image without
// a bitmap, and their callers check for one.) A copy of an image without a bitmap is
// an image without one, and a conversion FreeImage does not make for the
// bitmap's pixel type (floating-point or signed samples, for example) leaves
// the image as it was without a throw.
//
// Shared transforms: the two transforms to sRGB are shared with every other
// image whose profile has the same bytes (or is the same built-in sRGB) and
// whose pixel format is the same (icc_transform_cache.h): loads, copies,
// assignments and set_icc_profile of the same profile find the pair built
// once. The pair goes when its last image lets it go (and a few recently used
// pairs are kept longer). Readers use the two handles as they are and never
// delete them. Transforms to other targets (create_transform with a given
// profile, create_dummy_transform) are the image's own.
//
// Not safe for concurrent use; the image belongs to the thread working on
// it. Its transforms may be run from several threads at once.

#include "olv/metadata/exiftool.h"
#include "olv/image/icc_transform_cache.h"
#include "olv/image/image_simple.h"

#include <FreeImage.h>
#include <QByteArray>
#include <QSize>
#include <QString>
#include <lcms2.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace olv {

// The writer of a save: FreeImage, or the fast PNG encoder (32-bit images).
enum class save_libraries : int
{
    freeimage = 1,
    fpng = 2,
};

// The text of the most recent message FreeImage reported on the calling
// thread through FreeImageErrorHandler (empty until then). Callers clear it
// before a FreeImage call whose failure they want to explain.
extern thread_local QString last_freeimage_error;

// FreeImage's output-message procedure: writes a line break, then
//   FreeImage Error (fif=<fif>, format=<name> Format): '<message>'
// and a line break to standard error (flushed), <name> being FreeImage's
// format name or "Unknown". Stores the message in last_freeimage_error.
void FreeImageErrorHandler(FREE_IMAGE_FORMAT fif, const char* message);

// Little CMS's error log procedure: writes
//   LCMS2 Error (<code>): <text>
// and a line break to standard error.
void LCMS2ErrorHandler(cmsContext context, cmsUInt32Number error_code, const char* text);

class image_freeimage
{
public:
    // The bitmap and the profile are owned: the destructor unloads the one
    // and closes the other. The bitmap's pixels may be memory the image
    // holds beside it (see "Pixels in place" above). The transforms belong to
    // the pair the image holds (see "Shared transforms" above): read them,
    // never delete or replace them; destroy_transforms() lets them go.
    FIBITMAP* bitmap = nullptr;
    cmsHTRANSFORM icc_profile_transform = nullptr;
    cmsHTRANSFORM icc_profile_transform_reverse = nullptr;
    cmsHPROFILE icc_profile = nullptr;

    // The profile that images with a profile whose header illuminant is not
    // D50 are converted to while loading: 0 sRGB, 1 Adobe RGB (1998), any
    // other value sRGB with a complaint. Set by the GUI; loads may run on
    // other threads.
    static std::atomic<int> non_d50_profile_fallback;
    // When true, loading skips the D50 test.
    static std::atomic<bool> ignore_non_d50_profile;

    // Every constructor but copy and move runs init() first. A size
    // constructor whose bitmap finds no memory leaves the image without one.

    // No bitmap, no profile, no transforms.
    image_freeimage();
    // A 32-bit bitmap, every byte 0 (transparent black); the bool is not
    // read. A width or height of 0 or less gives no bitmap.
    image_freeimage(int width, int height, bool);
    // An 8-bit (greyscale palette) bitmap with every pixel set to value.
    image_freeimage(int width, int height, pixel_w value);
    image_freeimage(int width, int height, pixel<1, unsigned char> value);
    // A 32-bit bitmap with every pixel set to value.
    image_freeimage(int width, int height, pixel_argb value);
    // load(path, tags); the bool is not read.
    explicit image_freeimage(const QString& path, bool = false, const exif_tag_map& tags = exif_tag_map());
    // load of the path taken as UTF-8, with no tags.
    explicit image_freeimage(const std::string& path);
    explicit image_freeimage(const char* path);

    // A clone of the bitmap. When the clone carries an embedded profile, the
    // profile is opened from those bytes and the transforms to sRGB are
    // taken from the shared pair of those bytes; otherwise the copy has no
    // profile and no transforms. A source without a bitmap gives an image
    // without one; a clone that finds no memory throws std::bad_alloc.
    image_freeimage(const image_freeimage& other);
    // Takes the bitmap, the profile and both transforms; the source is left
    // with none.
    image_freeimage(image_freeimage&& other) noexcept;

    // Nothing for self-assignment. When both bitmaps have the same pixel
    // layout (FreeImage type, bits per pixel of at least 8, colour masks) and
    // the same width and height, the rows (and an 8-bit palette) are copied
    // into this bitmap; otherwise this bitmap is replaced by a clone of the
    // source's. Then set_icc_profile with the source's embedded profile
    // record (a source without one leaves this image without a profile, its
    // transforms unchanged). A source without a bitmap leaves this image
    // without one; a clone that finds no memory throws std::bad_alloc and
    // leaves this image as it was.
    image_freeimage& operator=(const image_freeimage& other);
    // Releases this image's bitmap, profile and transforms and takes the
    // source's; the source is left with none.
    image_freeimage& operator=(image_freeimage&& other) noexcept;

    ~image_freeimage();

    // set_icc_profile with the other image's embedded profile record.
    void copy_impl_details(const image_freeimage& other);

    // Hands the bitmap over to the caller, who unloads it, and leaves the
    // image without one (profile and transforms stay). A bitmap over memory
    // the image holds is handed over as a clone with pixels of its own (the
    // image's memory then goes); null without a bitmap, or when that clone
    // cannot be made (the image is then left as it was).
    FIBITMAP* release_bitmap();

    // The one-time set-up of FreeImage and Little CMS (thread-safe, once per
    // process): FreeImage_Initialise(FALSE), FreeImageErrorHandler,
    // LCMS2ErrorHandler, and FreeImage_DeInitialise registered for exit.
    static void init();

    // ---- accessors (a missing bitmap gives 0 or null)

    int width() const;
    int height() const;
    // Bits per pixel / 8, rounded down (0 for 1- and 4-bit bitmaps).
    int bytes_per_pixel() const;
    // Row stride in bytes (FreeImage pads rows to a multiple of 4 bytes).
    int bytes_per_line() const;
    // The planes count of the bitmap's info header.
    int number_of_bitplanes() const;
    // First byte of the top row.
    unsigned char* data() const;
    unsigned char* data_ptr() const;
    // First byte of row y (no range check).
    unsigned char* data_row(int y) const;
    // width * height * bytes per pixel, as if rows were packed.
    std::size_t size() const;
    // The 32-bit pixel at (x, y), both coordinates clamped into the image.
    // Asserts 4 bytes per pixel ("bpp_==4").
    pixel_argb& get(int x, int y) const;
    // The same pixel through get() after clamping x into [0, width - 1] and y
    // into [0, height - 1] (so it asserts "bpp_==4" as well). Defined with
    // the mask filters.
    pixel_argb& get_clamped(int x, int y) const;
    // The byte at (x, y) (x counted in pixels of the bitmap's depth),
    // coordinates clamped; null without a bitmap. No assertion.
    pixel_w* get_w(int x, int y) const;
    // A bitmap with at least 8 bits per pixel is held.
    explicit operator bool() const;
    // Views of the pixels; empty (null, 0, 0, 0) when width or height is 0.
    // argb32 asserts 4 bytes per pixel ("bytes_per_pixel()==4"); its rows
    // are packed. w8 asserts 1 byte per pixel ("bytes_per_pixel()==1") and
    // sets the view's padding to the bytes at the end of each bitmap row
    // (pitch - width), so that row y of the view is row y of the bitmap also
    // when the width is not a multiple of 4.
    image_access_argb32 to_image_access_argb32() const;
    image_access_w8 to_image_access_w8() const;

    // ---- conversions in place (the old bitmap is replaced; when FreeImage
    // does not convert the bitmap's pixel type, the image is left as it was;
    // a conversion that finds no memory throws std::bad_alloc and leaves the
    // image as it was)

    // FreeImage_ConvertTo32Bits unless the bitmap already has 4 bytes per
    // pixel; the embedded profile record is carried over.
    void convert_to_32_bits();
    // FreeImage_ConvertToRGBA16 unless the bitmap already has 8 bytes per
    // pixel; the embedded profile record is carried over.
    void convert_to_64_bits();
    // 1: 8-bit, 2: UINT16, 3: 24-bit, 4: 32-bit, 6: RGB16, 8: RGBA16; any
    // other n does nothing. The embedded profile is not carried over.
    void set_bytes_per_pixel(int n);
    // Below 16 bits per pixel nothing happens. Otherwise asserts 4 or 8
    // bytes per pixel ("bpp==4||bpp==8") and replaces the bitmap by an 8-bit
    // one of (blue + green + red) / 3 (4 bytes per pixel) or
    // (red + green + blue) / 768 (8 bytes per pixel). The new bitmap has no
    // embedded profile; icc_profile and the transforms stay. Throws
    // std::bad_alloc when the new bitmap finds no memory.
    void convert_to_8_bits();

    // ---- loading

    // Reads the file whole and decodes it from memory: the format from the
    // data (else from the path's ending); flags JPEG_ACCURATE for JPEG,
    // 0x140 for camera raw, 0 otherwise. Then the rows are flipped to
    // top-down, the depth is checked, the profile is decided (embedded
    // profile, else the EXIF tags "ColorSpace" and "InteropIndex", else
    // sRGB; an embedded grey or CMYK profile converts grey or CMYK pixels
    // from it to sRGB and is replaced by the built-in sRGB profile, or is
    // dropped for sRGB with one message when the pixels are in another form
    // or no transform can be made; camera raw always gets the built-in sRGB
    // profile), the pixels are brought to the working forms (16-bit grey
    // scaled linearly to 8 bits, v / 257 rounded), the profile bytes
    // are embedded, a profile whose header illuminant is not D50 is
    // converted to the fallback profile and the transforms to sRGB are
    // built. Returns true when an image with at least 8 bits per pixel was
    // loaded.
    //
    // The file's bytes are decoded by FreeImage's readers (camera raw by
    // LibRaw first) in the image decoder program (image_decode.h), never in
    // this process; a BMP that FreeImage's reader refuses (the V5 header of
    // current tools) is read by Qt's reader here.
    //
    // A missing, empty or too large (2 GiB and more) file clears the image
    // silently; one that cannot be opened or read whole clears it with the
    // failure unreadable and the system's reason, one whose bytes find no
    // memory with a memory failure (memory_failure_kind). A file no reader can decode leaves no bitmap (the
    // reader's messages reach standard error through FreeImageErrorHandler,
    // load_error() says why). When the decoder program crashed, hung, ran
    // out of memory or replied wrongly, no bitmap is left either, after one
    // line on standard error. 1- and 4-bit images are kept as decoded,
    // without profile, after "Can't load <path>. Unsupported bits per pixel
    // 0" on standard error (refused_bits() tells the depth). A picture read
    // from a damaged file loads as far as it could be read and tells why
    // (damage()); the readers' messages are kept for the log
    // (reader_messages()).
    bool load(const QString& path, const exif_tag_map& tags = exif_tag_map());
    // The same from bytes in memory; the format comes from the data alone
    // (an unknown format clears the image) and the messages say "Image"
    // ("image" in the depth message) where load writes the path.
    bool loadFromData(const QByteArray& bytes, const exif_tag_map& tags = exif_tag_map());

    // Camera raw: LibRaw decodes the picture as stored (not turned) and its
    // pixels are sRGB, so the loaded image carries the built-in sRGB profile
    // whatever profile the file names. True when the most recent load took
    // the bitmap from FreeImage's raw reader (the fallback), which turns the
    // picture by the file's orientation itself: the EXIF orientation step
    // must then be skipped. Cleared with the image; moves carry it, copies
    // do not.
    bool turned_by_decoder() const { return turned_by_decoder_; }

    // Why the most recent load gave no picture, in one line (the decoder's
    // or the reader's reason); empty after a load that gave one, and when
    // the file itself could not be read. Cleared with the image; moves
    // carry it, copies do not (like the two below).
    const QString& load_error() const { return load_error_; }
    // The largest file a load reads: larger ones do not fit into a Qt 5
    // QByteArray.
    static constexpr qint64 max_file_bytes = qint64(2147483647) - 4096;
    // What kind of failure load_error() names: the readers refused the bytes,
    // the image decoder program itself failed (crashed, could not be
    // started), it was stopped at one of its time limits (timed_out: another
    // try may succeed), the window had no memory for the decoded picture, or
    // the file or its decoded picture is larger than the file-size limit
    // (ulimit -f) the process runs under (file_size_limit: the file may be
    // sound; image_decode.h), or the address-space limit (ulimit -v) it runs
    // under leaves too little room to decode the picture
    // (address_space_limit: the file may be sound); none after a load that
    // gave a picture or a file that could not be read. Kept, moved and
    // cleared with load_error().
    //
    // unreadable: the file could not be read (load_error() is the system's
    // reason, "Permission denied" for a file this process may not read).
    // decoder_bound: decoding the picture needs more memory than the image
    // decoder program is given for any file of its size
    // (image_decoder_memory_limit), whatever the session's limits: the file
    // cannot be opened on this machine, and a higher limit does not help.
    // A picture that did decode but whose working form finds no memory in
    // this process (its 32-bit form, a read that throws std::bad_alloc) is
    // no_memory, or address_space_limit when this process runs under one;
    // load_error() then names what found no room (memory_failure_text). So
    // is a decode that ran out of memory with room left under every limit
    // (image_decode_failure::no_memory): no_memory, never refused.
    // killed_by_system: a memory failure as well, the image decoder ended
    // by the system with SIGKILL while it decoded (the way memory held by
    // other programs shows on Linux: the out-of-memory killer, a
    // container's or a login slice's memory limit); load_error() says so
    // ("the system stopped the image decoder ..."). Never told as damaged
    // or as a crash; a later try may succeed.
    enum class failure_kind {
        none,
        refused,
        decoder_failed,
        timed_out,
        no_memory,
        file_size_limit,
        address_space_limit,
        unreadable,
        decoder_bound,
        killed_by_system
    };
    failure_kind load_failure() const { return load_failure_; }
    // Leaves the image without a picture and with kind and error as the
    // reason of its most recent load: for the readers around a load (the
    // turn by the file's orientation, the 32-bit form) that meet a failure
    // the load itself did not.
    void set_load_failure(failure_kind kind, const QString& error);
    // A memory failure of this process as set_load_failure takes it: the
    // kind (address_space_limit under an address-space limit, no_memory
    // otherwise) and the text "<what> (Cannot allocate memory)", with
    // " under the address-space limit (ulimit -v) of <n> MiB" after what
    // when there is a limit (address_space_limit(), image_decode.h).
    static failure_kind memory_failure_kind();
    static QString memory_failure_text(const QString& what);
    // The bits per pixel of a picture the most recent load decoded but
    // refuses (1 and 4); 0 otherwise.
    int refused_bits() const { return refused_bits_; }
    // The declared size of a picture the most recent load refused for its
    // pixel count (above image_pixel_limit(), image_decode.h), told from its
    // header where the reader reads one; an empty size otherwise.
    QSize refused_size() const { return refused_size_; }
    // What the readers reported while decoding a picture that did load, one
    // message per line, for the log: warnings on a picture read whole, and
    // on a damaged one its reason first; empty when they said nothing.
    const QString& reader_messages() const { return reader_messages_; }
    // Why the picture the most recent load gave is damaged, in one line:
    // some of its pixels were not read from the file (a BMP's rows missing
    // or run-length codes stopping short, a JPEG that ends early or whose
    // scan data is corrupt, a message of another reader); the picture holds
    // what could be read. Empty for a picture read whole, also one whose
    // reader warned (JFIF revision, scan parameters, stray bytes between
    // segments, padding before the end marker: see
    // tools/image_decoder/reader_damage.h for the rule). Cleared with the
    // image; moves carry it, copies do not.
    const QString& damage() const { return damage_; }

    // ---- saving (image_save.h/.cpp)

    // Writes the bitmap to path; true when the file was written. Library 2
    // with 4 bytes per pixel: a PNG by the fast encoder whatever the path's
    // ending (quality 50 or more one-pass, below two-pass), with the embedded
    // profile. Otherwise FreeImage, in the format named by format ("JPG" is
    // JPEG), else the one of the path's ending, with the per-format flags of
    // the quality. A format whose writer drops the embedded profile (BMP,
    // TGA, ...: all but PNG, JPEG, TIFF, PSD and WebP) is written from a
    // copy of the pixels converted from the profile to sRGB
    // (detail::srgb_copy), unless the profile is the working sRGB: false when
    // that copy cannot be allocated; pixels that cannot be converted are
    // written as they are, with a line on standard error. The output goes
    // to a new file beside path that replaces path only once complete, so a
    // failed write leaves path as it was.
    // Turns the bitmap over during the write and back afterwards. Throws
    // std::bad_alloc when the fast encoder's blocks (the filtered rows, the
    // file) cannot be had.
    bool save(const QString& path, int quality, save_libraries library, const QString& format) const;
    // save(path, quality, library, format); the two ints are not read.
    bool save(const QString& path, const QString& format, int quality, save_libraries library, int, int) const;

    // ---- ICC profiles and transforms

    // Lets both transforms go, then builds forward = from -> to and reverse
    // = to -> from (perceptual intent, the bitmap's pixel format, the given
    // flags) for this image alone. A null profile or a failed creation writes
    // its message to standard error and leaves the transform(s) null.
    void create_transform(cmsHPROFILE from_profile, cmsHPROFILE to_profile, unsigned flags);
    // create_transform from the image's own profile to to_profile, flags 0.
    void create_transform(cmsHPROFILE to_profile);
    // Transforms from the image profile to itself that copy pixels unchanged
    // (cmsFLAGS_NULLTRANSFORM).
    void create_dummy_transform();
    // Lets both transforms go (the pair is deleted once no image holds it)
    // and sets them to null.
    void destroy_transforms();

    cmsHTRANSFORM get_icc_profile_transform() const { return icc_profile_transform; }
    cmsHTRANSFORM get_icc_profile_transform_reverse() const { return icc_profile_transform_reverse; }
    // The bitmap's embedded profile record (null without a bitmap).
    FIICCPROFILE* get_icc_profile() const;
    // True when the embedded profile is the working sRGB
    // (olv::profile_is_working_srgb): the pixels are sRGB already.
    bool has_working_srgb_profile() const;

    // With a record that has data: embeds a copy of its bytes, opens
    // icc_profile from them (closing the previous one) and takes the shared
    // transforms to sRGB of those bytes. Otherwise removes the embedded profile and closes
    // icc_profile (null); the transforms are left as they are. The record
    // may be this image's own.
    void set_icc_profile(FIICCPROFILE* profile);
    // With a Little CMS profile handle (the caller keeps it): the image takes
    // its own copy (saved to memory, reopened and embedded) and takes the
    // shared transforms to sRGB of the saved bytes. A null handle removes the profile as above.
    void set_icc_profile(void* profile);

    // True when the image has a profile and a bitmap whose embedded profile
    // header names exactly the D50 illuminant (0xF6D6, 0x10000, 0xD32D).
    bool profile_is_d50() const;

    // ---- conversion to the QImage-backed kind

    // A 32-bit ARGB crossbreed image of the same size with an empty map and
    // false flags. 4 bytes per pixel are copied row by row; other depths
    // through FreeImage's 32-bit conversion (this image is left unchanged).
    // An empty image, or a bitmap whose pixel type FreeImage does not
    // convert, gives a null crossbreed; no memory for the conversion or the
    // crossbreed's pixels throws std::bad_alloc.
    image_unified<image_crossbreed> to_crossbreed() const;

private:
    // The memory under the bitmap's pixels when the bitmap does not own them
    // (a decoded picture used in place), with the address of those pixels.
    std::shared_ptr<void> pixel_memory_;
    const unsigned char* pixel_memory_bits_ = nullptr;
    bool turned_by_decoder_ = false;
    int refused_bits_ = 0;
    QSize refused_size_;
    QString load_error_;
    failure_kind load_failure_ = failure_kind::none;
    QString reader_messages_;
    QString damage_;
    // The pair icc_profile_transform and icc_profile_transform_reverse
    // belong to.
    shared_icc_transforms transforms_;

    void clear() noexcept;
    // Holds pair (null: none) and points the two handles at its transforms.
    void hold_transforms(shared_icc_transforms pair) noexcept;
    // The transforms from icc_profile to sRGB, shared by the key of origin
    // and bytes (the bytes icc_profile was opened from) with the current
    // pixel format. Writes create_transform's messages when icc_profile is
    // null or a transform cannot be built.
    void share_transforms_to_srgb(icc_profile_origin origin, const std::vector<unsigned char>& bytes);
    // Lets the held pixel memory go once the bitmap no longer uses it.
    void drop_unused_pixel_memory() noexcept;
    bool load_bytes(const QByteArray& bytes, const QString* path, const exif_tag_map& tags);
    cmsUInt32Number transform_format() const;
};

// Sizes of the unified FreeImage kind: initialised gives a 32-bit bitmap
// with every pixel 0xFF000000 (opaque black), otherwise every byte is 0
// (transparent black). Empty map, false flags.
template <>
image_unified<image_freeimage>::image_unified(int width, int height, bool initialised);

// The crop with a 32-bit fill (image_compose.cpp; see image_simple.h).
template <>
image_unified<image_freeimage> image_unified<image_freeimage>::cropped(
    int x, int y, int width, int height, pixel_argb fill) const;

// Converts every pixel in place with transform (one cmsDoTransformLineStride
// call over the bitmap: width pixels per line, height lines, the row pitch in
// and out, the planes count as bytes per plane). Asserts 4 bytes per pixel
// ("bytes_per_pixel()==4"). A null transform writes
// "apply_icc_profile No icc_profile_transform" to standard error and changes
// nothing. Pair it with create_transform(to profile) and
// get_icc_profile_transform() to bring an image into another image's
// profile.
template <>
void image_unified<image_freeimage>::apply_icc_profile(void* transform);

// How the band runners (image_threaded_process.h) reach the bitmap: row r
// starts at FreeImage_GetBits + r * pitch (row 0 is the top row; rows may be
// padded, so the pixel-range form's offsets are pitch * first row). Bitmaps
// below 8 bits per pixel have no addressable pixels (0 bytes per pixel): the
// pixel-range form refuses them on the calling thread.
template <typename Impl>
struct band_access;

template <>
struct band_access<image_freeimage>
{
    using pixel_type = pixel_argb;

    static void prepare(image_freeimage&) {}
    static int width(const image_freeimage& image) { return image.width(); }
    static int height(const image_freeimage& image) { return image.height(); }
    static int bytes_per_pixel(const image_freeimage& image) { return image.bytes_per_pixel(); }
    static unsigned char* row(image_freeimage& image, int r)
    {
        if (!image) {
            return nullptr;
        }
        return FreeImage_GetBits(image.bitmap) +
               static_cast<std::ptrdiff_t>(r) * static_cast<std::ptrdiff_t>(FreeImage_GetPitch(image.bitmap));
    }
};

namespace detail {

// Runs transform in place over every pixel of bitmap with one
// cmsDoTransformLineStride call (width pixels per line, height lines, the row
// pitch in and out, the planes count as bytes per plane). The transform's
// format must describe the bitmap's pixels. Nothing happens for a null
// transform or bitmap.
void transform_pixels_in_place(cmsHTRANSFORM transform, FIBITMAP* bitmap);

// A new bitmap of the image's size and pixel kind holding its pixels
// converted from its embedded profile to sRGB, with its resolution and
// metadata but no profile: what a file that cannot carry the profile holds
// to show the image's colours. The transform is the image's shared transform
// to sRGB of the profile's bytes for that pixel kind (perceptual intent);
// the rows are copied and converted in place in row bands on the toolkit's
// pool (threaded_process), so alpha stays as it is. Pixel kinds: 32-bit
// (not CMYK) and 24-bit bitmaps, FIT_RGBA16 and FIT_RGB16, with an RGB
// profile. Null when no copy was made: unconvertible then says why (no
// pixels or no profile, another pixel kind or colour space, a transform
// Little CMS cannot build), and is empty when FreeImage could not allocate
// the copy.
FIBITMAP* srgb_copy(const image_freeimage& image, std::string& unconvertible);

// The window's own BMP reader, which reads the files FreeImage's reader
// refuses (the newest header, run-length rows FreeImage takes wrongly): a
// 32-bit bitmap the top row first (the caller unloads it), or null when Qt
// cannot read the bytes, the picture has more pixels than
// image_pixel_limit() (its declared size then in refused) or the file holds
// fewer than a quarter of its uncompressed rows; std::bad_alloc when there
// is no memory for the bitmap or Qt's 32-bit form. missing gets the BMP row
// check's word on rows the file lacks (bmp_rows_damage), empty when it has
// them all.
FIBITMAP* bitmap_read_by_qt_bmp(const QByteArray& bytes, QSize& refused, std::string& missing);

} // namespace detail

} // namespace olv

namespace olv {

// The 8-bit containers from a FreeImage-backed image (width and height of the
// bitmap, rows top to bottom):
//   image_simple<1>: the source must hold a bitmap of at least 8 bits per
//     pixel. 1 byte per pixel is copied row by row; other depths go through
//     a copy converted with convert_to_8_bits() (which asserts 4 or 8 bytes
//     per pixel).
//   image_simple<3>: the bitmap must have 24 bits per pixel, else
//     olv::exception "ERROR: unsupported image conversion.". The bytes are
//     copied as FreeImage holds them, blue, green, red: unlike everywhere
//     else in this container, the channels are NOT in red-first order.
//     Callers rely on this.
//   image_simple<4>: 4 bytes per pixel are copied row by row; other depths
//     go through a FreeImage_ConvertTo32Bits copy. A bitmap FreeImage does
//     not convert throws olv::exception "ERROR: unsupported image
//     conversion.", a conversion that finds no memory std::bad_alloc; an
//     image without a bitmap gives an empty container.
template <>
image_simple<1, unsigned char>::image_simple(const image_freeimage& source);
template <>
image_simple<3, unsigned char>::image_simple(const image_freeimage& source);
template <>
image_simple<4, unsigned char>::image_simple(const image_freeimage& source);

} // namespace olv
