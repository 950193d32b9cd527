/*
 * Keeps a 3D colour lookup table and gives it trilinear lookups, a blur and a JSON file form. The
 * colours lie in float entries, edge_length cubed of them, or at an edge length of 256 in packed
 * 32-bit words; fetch hides which of the two answers, so lookup and interpolate work on either. A
 * lookup clamps its position, finds the lattice cell and blends the cell's eight corners. The blur
 * works on the float entries alone. Loading parses into local values and assigns the table's
 * members only after the last check that can refuse the file.
 */
#include "olv/image/lut_rgba_variable.h"

#include "olv/core/exception.h"
#include "olv/core/json.h"
#include "olv/core/step_timer.h"
#include "olv/core/threaded_process.h"
#include "olv/image/image_simple.h"
#include "olv/image/lut_files.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QUuid>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace olv {

// ---------------------------------------------------------------------------
// Aligned word block

aligned_word_block::aligned_word_block(std::size_t count_)
{
    // A count of 0 allocates nothing and leaves the members at their initial values. Otherwise raw
    // is the address to free, and data the aligned start derived from it, through which the words
    // are read and written.
    if (count_ != 0) {
        raw = static_cast<std::uint32_t*>(detail::allocate_block(count_, sizeof(std::uint32_t), 32));
        data = detail::aligned_start(raw);
        count = count_;
    }
}

// The delegated constructor allocates and sets count. The words are then copied from data to data,
// because the distance from raw to data can differ between two blocks.
aligned_word_block::aligned_word_block(const aligned_word_block& other)
    : aligned_word_block(other.count)
{
    if (count != 0) {
        std::memcpy(data, other.data, count * sizeof(std::uint32_t));
    }
}

aligned_word_block::aligned_word_block(aligned_word_block&& other) noexcept
    : raw(other.raw)
    , data(other.data)
    , count(other.count)
{
    // The source gives up its pointers, so its destructor frees a null pointer, which does
    // nothing, instead of memory this block now owns.
    other.raw = nullptr;
    other.data = nullptr;
    other.count = 0;
}

aligned_word_block& aligned_word_block::operator=(const aligned_word_block& other)
{
    if (this != &other) {
        // The copy is finished before this block's own memory is released, so an exception while
        // copying leaves this block as it was. The move assignment below then takes the copy over.
        aligned_word_block copy(other);
        *this = std::move(copy);
    }
    return *this;
}

aligned_word_block& aligned_word_block::operator=(aligned_word_block&& other) noexcept
{
    // Without this test a self-move would free the memory and then keep pointers to it.
    if (this != &other) {
        std::free(raw);
        raw = other.raw;
        data = other.data;
        count = other.count;
        other.raw = nullptr;
        other.data = nullptr;
        other.count = 0;
    }
    return *this;
}

aligned_word_block::~aligned_word_block()
{
    // Frees raw, not data, which may point past the start of the allocation. allocate_block must
    // therefore return memory that std::free accepts.
    std::free(raw);
}

// ---------------------------------------------------------------------------
// Lookups

namespace {

// One blend: single-precision operands, formed in double, stored as float.
float mix(float low, float high, float f)
{
    // 1 - f is rounded to float before it is widened; doing the subtraction in double could change
    // the last bits of a result.
    return static_cast<float>(static_cast<double>(low) * static_cast<double>(1.0f - f)
        + static_cast<double>(high) * static_cast<double>(f));
}

lut_entry mix(const lut_entry& low, const lut_entry& high, float f)
{
    return {mix(low.b, high.b, f), mix(low.g, high.g, f), mix(low.r, high.r, f), mix(low.a, high.a, f)};
}

lut_entry entry_of_word(std::uint32_t word)
{
    constexpr float scale = 1.0f / 255.0f;
    // Blue is the lowest byte and alpha the highest, the order of QImage's ARGB32 pixels on which
    // the file form relies. 0xFF804020 gives blue 32/255, green 64/255, red 128/255 and alpha
    // 255/255.
    return {static_cast<float>(word & 0xFFu) * scale, static_cast<float>((word >> 8) & 0xFFu) * scale,
        static_cast<float>((word >> 16) & 0xFFu) * scale, static_cast<float>(word >> 24) * scale};
}

} // namespace

// True when there is at least one cell to interpolate in and the entry count fits the edge length,
// for example 4913 entries for 17.
bool lut_rgba_variable::has_complete_entries() const
{
    const std::size_t e = edge_length;
    return e >= 2 && entries.size() == e * e * e;
}

lut_entry lut_rgba_variable::fetch(std::size_t i) const
{
    // Complete entries take precedence over packed words, even at an edge length of 256. An index
    // past the end gives a default entry instead of reading outside the vector.
    if (has_complete_entries()) {
        return i < entries.size() ? entries[i] : lut_entry{};
    }
    if (edge_length == max_edge_length && has_packed() && i < packed.count) {
        return entry_of_word(packed.data[i]);
    }
    return {};
}

// Blends the eight corners of one cell along red, then green, then blue. The indices name the
// cell's low corner, so each must be at most edge_length - 2 for the + 1 neighbours to exist;
// lookup ensures this.
lut_entry lut_rgba_variable::interpolate(
    std::size_t ir, std::size_t ig, std::size_t ib, float fr, float fg, float fb) const
{
    const std::size_t e = edge_length;
    auto at = [&](std::size_t dr, std::size_t dg, std::size_t db) { return fetch(index(e, ir + dr, ig + dg, ib + db)); };
    const lut_entry g0b0 = mix(at(0, 0, 0), at(1, 0, 0), fr);
    const lut_entry g1b0 = mix(at(0, 1, 0), at(1, 1, 0), fr);
    const lut_entry g0b1 = mix(at(0, 0, 1), at(1, 0, 1), fr);
    const lut_entry g1b1 = mix(at(0, 1, 1), at(1, 1, 1), fr);
    const lut_entry b0 = mix(g0b0, g1b0, fg);
    const lut_entry b1 = mix(g0b1, g1b1, fg);
    return mix(b0, b1, fb);
}

// Positions run from 0 to span on each axis, whatever the edge length; values outside are clamped
// to the ends. A table with an edge length below 2 gives a default entry.
lut_entry lut_rgba_variable::lookup(int r, int g, int b, int span) const
{
    const std::uint32_t e = edge_length;
    if (e < 2) {
        return {};
    }
    r = std::clamp(r, 0, span);
    g = std::clamp(g, 0, span);
    b = std::clamp(b, 0, span);
    // Here each position is itself a lattice point (edge 17 with span 16, edge 256 with span 255),
    // so the stored entry is returned without blending.
    if (e == static_cast<std::uint32_t>(span) + 1) {
        return fetch(index(e, static_cast<std::size_t>(r), static_cast<std::size_t>(g), static_cast<std::size_t>(b)));
    }
    const float steps = static_cast<float>(e - 1);
    const float scale = steps / static_cast<float>(span);
    const float spacing = static_cast<float>(span) / steps;
    // The highest cell that still has an upper neighbour. The end of the axis falls in this cell
    // with a fraction of 1, not in a cell of its own.
    const int top = static_cast<int>(e) - 2;
    auto cell = [&](int v, std::size_t& i, float& f) {
        // With edge 17 and span 255 the spacing is 15.9375. Position 128 gives 128 * 16 / 255 =
        // 8.03, so cell 8 and fraction 0.03; position 255 is held to cell 15 and gets fraction 1,
        // which is the last lattice point.
        const int c = std::min(static_cast<int>(static_cast<float>(v) * scale), top);
        i = static_cast<std::size_t>(c);
        f = static_cast<float>(v) / spacing - static_cast<float>(c);
    };
    std::size_t ir = 0;
    std::size_t ig = 0;
    std::size_t ib = 0;
    float fr = 0.0f;
    float fg = 0.0f;
    float fb = 0.0f;
    cell(r, ir, fr);
    cell(g, ig, fg);
    cell(b, ib, fb);
    return interpolate(ir, ig, ib, fr, fg, fb);
}

lut_entry lut_rgba_variable::lookup_17(int r, int g, int b) const
{
    return lookup(r, g, b, 16);
}

lut_entry lut_rgba_variable::lookup_256(int r, int g, int b) const
{
    return lookup(r, g, b, 255);
}

// ---------------------------------------------------------------------------
// Blur

void lut_rgba_variable::blur(float radius)
{
    // Written as a negation so that a NaN radius also returns here.
    if (!(radius > 0.0f)) {
        return;
    }
    step_timer timer("lut::blur", true);
    if (!has_complete_entries()) {
        qWarning("lut::blur: the table has no complete entries (edge length %u, %zu entries); nothing is blurred.",
            edge_length, entries.size());
        return;
    }
    // The blur reads neighbours from this copy while it overwrites entries in place; reading from
    // entries would mix blurred values into later sums.
    const std::vector<lut_entry> source = entries;
    const int e = static_cast<int>(edge_length);
    const int n = static_cast<int>(std::ceil(radius));
    const int side = 2 * n + 1;
    std::vector<float> weights(static_cast<std::size_t>(side) * side * side);
    for (int dr = -n; dr <= n; ++dr) {
        for (int dg = -n; dg <= n; ++dg) {
            for (int db = -n; db <= n; ++db) {
                const float distance = std::sqrt(static_cast<float>(dr * dr + dg * dg + db * db));
                // The weight falls linearly with distance and is cut off at 0. Radius 1 gives 2 at
                // the centre, 1 for the six direct neighbours, about 0.59 for those diagonal on
                // two axes and 0.27 at the corners. With radius 0.5 the corners would be negative
                // and become 0.
                weights[(static_cast<std::size_t>(dr + n) * side + (dg + n)) * side + (db + n)]
                    = std::max(0.0f, radius + 1.0f - distance);
            }
        }
    }
    lut_entry* const target = entries.data();
    // Each row of the rectangle is one red index, so bands that do not overlap write different
    // entries. The lambda refers to locals of this method, so threaded_process must not return
    // before its bands are done.
    threaded_process(QRect(0, 0, e, e), [&](QRect band) {
        const std::size_t edge = static_cast<std::size_t>(e);
        for (int r = band.top(); r <= band.bottom(); ++r) {
            for (int g = 0; g < e; ++g) {
                for (int b = 0; b < e; ++b) {
                    double sum_b = 0.0;
                    double sum_g = 0.0;
                    double sum_r = 0.0;
                    double sum_w = 0.0;
                    const float* w = weights.data();
                    for (int dr = -n; dr <= n; ++dr) {
                        const std::size_t nr = static_cast<std::size_t>(std::clamp(r + dr, 0, e - 1));
                        for (int dg = -n; dg <= n; ++dg) {
                            const std::size_t ng = static_cast<std::size_t>(std::clamp(g + dg, 0, e - 1));
                            // w advances in the loop header, so it keeps step with the offsets
                            // when a zero weight is skipped. The three offset loops must nest in
                            // the order in which weights was filled.
                            for (int db = -n; db <= n; ++db, ++w) {
                                if (*w == 0.0f) {
                                    continue;
                                }
                                // Offsets beyond the table's border are clamped, so a border entry
                                // counts again for each of them.
                                const std::size_t nb = static_cast<std::size_t>(std::clamp(b + db, 0, e - 1));
                                const lut_entry& s = source[index(edge, nr, ng, nb)];
                                sum_b += static_cast<double>(*w) * s.b;
                                sum_g += static_cast<double>(*w) * s.g;
                                sum_r += static_cast<double>(*w) * s.r;
                                sum_w += *w;
                            }
                        }
                    }
                    lut_entry& out = target[index(edge, static_cast<std::size_t>(r), static_cast<std::size_t>(g),
                        static_cast<std::size_t>(b))];
                    // sum_w cannot be 0, because the centre weight is radius + 1. Dividing by it
                    // keeps an area of equal colours unchanged, apart from rounding.
                    out.b = static_cast<float>(sum_b / sum_w);
                    out.g = static_cast<float>(sum_g / sum_w);
                    out.r = static_cast<float>(sum_r / sum_w);
                    out.a = 1.0f;
                }
            }
        }
    });
}

// ---------------------------------------------------------------------------
// .olvlut

namespace {

const std::string olvlut_error_prefix = "ERROR while loading OLVLUT: ";

// Being noreturn, it lets callers use a pointer or value straight after the check that rejects a
// bad one.
[[noreturn]] void reject(const std::string& reason)
{
    throw exception(olvlut_error_prefix + reason);
}

// The component of a "values" element: any finite JSON number.
float component(const json::value& v)
{
    double number = 0.0;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        number = static_cast<double>(*i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        number = *d;
    } else {
        reject("A \"values\" element holds something other than a number.");
    }
    // Checked after the conversion, since a finite double such as 1e300 becomes infinite as a
    // float.
    const float f = static_cast<float>(number);
    if (!std::isfinite(f)) {
        reject("A \"values\" element holds a number that is not finite.");
    }
    return f;
}

// The entry of a "values" element [red, green, blue, alpha]; nullopt for
// elements of another shape, which are passed over.
std::optional<lut_entry> entry_of_element(const json::value& element)
{
    const auto* list = std::get_if<json::array>(&element);
    if (list == nullptr || list->size() != 4) {
        return std::nullopt;
    }
    // The file lists red first while lut_entry starts with blue, hence the swapped indices.
    return lut_entry{component((*list)[2]), component((*list)[1]), component((*list)[0]), component((*list)[3])};
}

aligned_word_block decode_values_full(const json::value& v)
{
    const auto* text = std::get_if<std::string>(&v);
    if (text == nullptr) {
        reject("\"values_full\" is not a string.");
    }
    // Without the abort flag, Qt would skip invalid characters and decode the rest.
    QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(*text), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        reject("\"values_full\" is not base64 text.");
    }
    // The buffer reads from decoded without owning it, so decoded has to outlive both buffer and
    // reader.
    QBuffer buffer(&decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The declared size is checked before anything is decoded.
    const QSize side(static_cast<int>(lut_rgba_variable::packed_side), static_cast<int>(lut_rgba_variable::packed_side));
    if (reader.size() != side) {
        reject("\"values_full\" is not an image of 4096 x 4096 pixels.");
    }
    QImage image;
    if (!reader.read(&image)) {
        reject("\"values_full\" does not decode as an image.");
    }
    // The rows are copied as raw words, so another pixel format cannot be taken; a PNG without an
    // alpha channel, for one, does not decode to ARGB32.
    if (image.size() != side || image.format() != QImage::Format_ARGB32) {
        reject("\"values_full\" is not a 4096 x 4096 image of 32-bit ARGB pixels.");
    }
    aligned_word_block block(lut_rgba_variable::packed_word_count);
    const std::size_t row_bytes = lut_rgba_variable::packed_side * sizeof(std::uint32_t);
    for (int y = 0; y < side.height(); ++y) {
        std::memcpy(block.data + static_cast<std::size_t>(y) * lut_rgba_variable::packed_side, image.constScanLine(y),
            row_bytes);
    }
    return block;
}

} // namespace

bool lut_rgba_variable::save_as_olvlut(
    const QString& path, const QString& name, const QString& program_name, const QString& author_name) const
{
    detail::lut_file_writer file(path);
    if (!file.open()) {
        return false;
    }
    step_timer timer("save_as_olvlut", true);

    json::object root;
    root.emplace_back("name", json::value(name.toStdString()));
    // A new identifier is made on each call, so saving the same table twice gives different files.
    root.emplace_back("uuid", json::value(QUuid::createUuid().toString(QUuid::WithBraces).toStdString()));
    root.emplace_back("title", json::value(title));
    root.emplace_back("program_name", json::value(program_name.toStdString()));
    root.emplace_back("author_name", json::value(author_name.toStdString()));
    root.emplace_back("edge_length", json::value(static_cast<std::int64_t>(edge_length)));

    if (edge_length == max_edge_length && has_packed()) {
        // The QImage wraps the packed words without copying them. 4096 x 4096 pixels are 16777216
        // words, exactly 256 cubed, and PNG is lossless, so the words come back unchanged.
        const QImage image(reinterpret_cast<const uchar*>(packed.data), static_cast<int>(packed_side),
            static_cast<int>(packed_side), static_cast<int>(packed_side * sizeof(std::uint32_t)), QImage::Format_ARGB32);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Returning here leaves the file uncommitted.
        if (!image.save(&buffer, "PNG", -1)) {
            return false;
        }
        root.emplace_back("values_full", json::value(png.toBase64().toStdString()));
        timer.add_step("values_full create PNG");
    } else {
        json::array values;
        values.reserve(entries.size());
        for (const lut_entry& entry : entries) {
            values.emplace_back(json::array{json::value(static_cast<double>(entry.r)),
                json::value(static_cast<double>(entry.g)), json::value(static_cast<double>(entry.b)),
                json::value(static_cast<double>(entry.a))});
        }
        root.emplace_back("values", json::value(std::move(values)));
        timer.add_step("values");
    }

    const std::string text = json::value(std::move(root)).to_json(true, 0, "%f");
    timer.add_step("print JSON");
    file.write(text.data(), static_cast<std::int64_t>(text.size()));
    file.flush();
    return file.commit();
}

void lut_rgba_variable::load_olvlut(const QString& path)
{
    QByteArray bytes;
    detail::read_lut_file(path, olvlut_error_prefix, bytes);
    load_olvlut_data(bytes);
}

void lut_rgba_variable::load_olvlut_data(const QByteArray& bytes)
{
    const json::value root = json::interpret(bytes.toStdString());
    const auto* members = std::get_if<json::object>(&root);
    if (members == nullptr) {
        reject("The file does not hold a JSON object.");
    }

    // First pass: title and edge length; a later member overrides an earlier
    // one of the same key.
    std::optional<std::string> new_title;
    // Points into root, which must stay alive while it is used. Only the last edge_length member
    // is checked, so an invalid earlier one does no harm.
    const json::value* edge_member = nullptr;
    for (const auto& [key, v] : *members) {
        if (key == "title") {
            const auto* text = std::get_if<std::string>(&v);
            new_title = text != nullptr ? *text : std::string();
        } else if (key == "edge_length") {
            edge_member = &v;
        }
    }
    // A file without an edge_length is read with the edge length the table already has, provided
    // that is from 2 to 256.
    std::uint32_t new_edge = edge_length;
    if (edge_member != nullptr) {
        // A number the parser holds as a double is refused, even if its value is whole.
        const auto* number = std::get_if<std::int64_t>(edge_member);
        if (number == nullptr || *number < 2 || *number > static_cast<std::int64_t>(max_edge_length)) {
            reject("\"edge_length\" must be an integer from 2 to 256.");
        }
        new_edge = static_cast<std::uint32_t>(*number);
    } else if (new_edge < 2 || new_edge > max_edge_length) {
        reject("The file has no \"edge_length\".");
    }

    // Second pass: the content. Nothing of this table changes before the
    // whole file has been found valid.
    std::vector<lut_entry> new_entries;
    std::optional<aligned_word_block> new_packed;
    if (new_edge == max_edge_length) {
        for (const auto& [key, v] : *members) {
            if (key == "values_full") {
                new_packed = decode_values_full(v);
            }
        }
        if (!new_packed && !has_packed()) {
            reject("An edge length of 256 needs \"values_full\".");
        }
    } else {
        const std::size_t e = new_edge;
        const std::size_t needed = e * e * e;
        // Elements are counted over all "values" members together, so several such members add up
        // instead of overriding each other. This pass also runs the number checks, and the count
        // must match before memory for the entries is reserved.
        std::size_t found = 0;
        for (const auto& [key, v] : *members) {
            if (key != "values") {
                continue;
            }
            const auto* list = std::get_if<json::array>(&v);
            if (list == nullptr) {
                reject("\"values\" is not an array.");
            }
            for (const json::value& element : *list) {
                found += entry_of_element(element) ? 1 : 0;
            }
        }
        if (found != needed) {
            reject("\"values\" holds " + std::to_string(found) + " entries; an edge length of " + std::to_string(e)
                + " needs " + std::to_string(needed) + ".");
        }
        new_entries.reserve(needed);
        // Applies the same test as the counting pass, so exactly needed entries are added, in file
        // order. std::get cannot fail here, as each "values" member was found to be an array.
        for (const auto& [key, v] : *members) {
            if (key == "values") {
                for (const json::value& element : std::get<json::array>(v)) {
                    if (const std::optional<lut_entry> entry = entry_of_element(element)) {
                        new_entries.push_back(*entry);
                    }
                }
            }
        }
    }

    // The checks are over, so the members can change together. A file without a title keeps the
    // present one; a title that is not a string clears it.
    if (new_title) {
        title = std::move(*new_title);
    }
    edge_length = new_edge;
    // At an edge length of 256 new_entries is empty, which makes fetch turn to the packed words.
    // At smaller ones packed keeps its content, but fetch does not read it.
    entries = std::move(new_entries);
    if (new_packed) {
        packed = std::move(*new_packed);
    }
}

} // namespace olv
