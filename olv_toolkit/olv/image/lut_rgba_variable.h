#pragma once

// The colour lookup table: a cube of RGBA output values indexed by input red,
// green and blue, with a variable number of grid points per axis (the edge
// length), and the table's own file format (.olvlut, JSON).
//
// An edge-256 table can also be held in packed form: one 0xAARRGGBB word per
// input colour (R << 16) | (G << 8) | B, 2^24 words that read as a
// 4096 x 4096 ARGB32 image (pixel (x, y) is word y * 4096 + x). While the
// packed table is present at edge 256 it is the table's content and the
// entries may be empty.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace olv {

// One grid point's output, components nominally in 0..1.
struct lut_entry
{
    float b = 0.0f;
    float g = 0.0f;
    float r = 0.0f;
    float a = 0.0f;
};

// An owned block of 32-bit words whose start is 16-byte aligned: raw is the
// allocation (count words plus 32 bytes of slack), data the aligned start.
// Copies are deep; an empty block has null pointers and count 0.
class aligned_word_block
{
public:
    std::uint32_t* raw = nullptr;
    std::uint32_t* data = nullptr;
    std::size_t count = 0;

    aligned_word_block() noexcept = default;
    // count words, not initialised. Throws std::bad_alloc.
    explicit aligned_word_block(std::size_t count_);
    aligned_word_block(const aligned_word_block& other);
    aligned_word_block(aligned_word_block&& other) noexcept;
    aligned_word_block& operator=(const aligned_word_block& other);
    aligned_word_block& operator=(aligned_word_block&& other) noexcept;
    ~aligned_word_block();
};

class lut_rgba_variable
{
public:
    // Words of the packed table: 4096 x 4096.
    static constexpr std::size_t packed_side = 4096;
    static constexpr std::size_t packed_word_count = packed_side * packed_side;

    // Largest edge length a file may declare (the packed form's edge).
    static constexpr std::uint32_t max_edge_length = 256;

    // Grid points per axis.
    std::uint32_t edge_length = 0;
    // Entry of grid point (r, g, b) at index (r * edge + g) * edge + b.
    std::vector<lut_entry> entries;
    // The packed table; present when it holds packed_word_count words.
    aligned_word_block packed;
    // UTF-8.
    std::string title;

    // The entry index of grid point (r, g, b) at edge e.
    static std::size_t index(std::size_t e, std::size_t r, std::size_t g, std::size_t b)
    {
        return (r * e + g) * e + b;
    }

    bool has_packed() const { return packed.count == packed_word_count; }
    // edge_length >= 2 and edge_length^3 entries.
    bool has_complete_entries() const;

    // The output at a point of a 17-point grid (each coordinate 0..16): the
    // entry itself at edge 17, trilinear otherwise.
    lut_entry lookup_17(int r, int g, int b) const;
    // The output at an 8-bit colour: the entry itself at edge 256 (the packed
    // word when the table holds only its packed form), trilinear otherwise.
    lut_entry lookup_256(int r, int g, int b) const;

    // Smooths the entries in place with a spherical tent of the radius
    // (neighbours clamped to the cube); alpha becomes 1. A radius of 0 or
    // below changes nothing.
    void blur(float radius);

    // Writes the table as an .olvlut file, replacing path only when the whole
    // file was written. false when it could not be written.
    bool save_as_olvlut(const QString& path, const QString& name, const QString& program_name,
        const QString& author_name) const;

    // Reads an .olvlut file into this table. A file that does not exist or
    // cannot be opened (with the system's reason), one that is not a
    // regular file (or a Qt resource), is larger than 256 MiB or does not
    // hold a valid table throws olv::exception with a message starting
    // "ERROR while loading OLVLUT: " and leaves the table unchanged.
    void load_olvlut(const QString& path);

    // The reader of load_olvlut on the file's bytes.
    void load_olvlut_data(const QByteArray& bytes);

    // Writes the table as a .cube file of edge 17 (lookup_17 at every grid
    // point) or 32 (lookup_256 at the nearest 8-bit colours), components as
    // 8-bit levels / 255 with four decimals. The title line holds the file's
    // base name. Any other edge throws std::logic_error before the file is
    // touched. false when the file could not be written; an existing file is
    // replaced only by a complete one.
    bool save_as_cube(const QString& path, unsigned edge, const std::string& program_name, const QString& author) const;

    // Writes the table as an ICC input-device profile (RGB, XYZ connection
    // space, version 4.2) whose AToB0 transform is the table as a 16-bit CLUT
    // of its own edge length followed by sRGB to XYZ; the description is the
    // title, or the file name without its last suffix. Only the path is used.
    // Tables without edge_length^3 entries or with an edge outside 2..255 are
    // refused. false, with a warning in the log, when the profile could not
    // be written; an existing file is replaced only by a complete one.
    bool save_as_icc(const QString& path, const std::string& name, const QString& program_name,
        const std::string& author) const;


    // Trilinear interpolation inside the cell whose low corner is grid point
    // (ir, ig, ib), each at most edge_length - 2, with the fractions fr, fg,
    // fb towards the high corner: first along red, then green, then blue,
    // each blend formed in double precision and stored as float.
    lut_entry interpolate(std::size_t ir, std::size_t ig, std::size_t ib, float fr, float fg, float fb) const;

    // The entry at index i when the entries are complete, else the packed
    // word of an edge-256 table as fractions of 255, else zeros; never reads
    // outside the stored entries or words.
    lut_entry fetch(std::size_t i) const;

private:
    lut_entry lookup(int r, int g, int b, int span) const;
};

} // namespace olv
