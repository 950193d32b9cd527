#include "olv/image/lut_io.h"

#include "olv/core/exception.h"
#include "olv/core/misc.h"
#include "olv/image/lut_files.h"

#include <QBuffer>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace olv {

// ---------------------------------------------------------------------------
// Numbers

double parse_double(const std::string& text, double default_value)
{
    double decimal = 0.0; // the decimal value; restarts its places at the separator
    double all_digits = 0.0; // every digit of the mantissa as one integer
    int decimal_places = 0;
    int all_places = 0;
    char decimal_separator = 0;
    bool grouping = false;
    bool minus = false;
    bool any_digit = false;
    double exponent = 0.0;

    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const char c = *it;
        if (c >= '0' && c <= '9') {
            any_digit = true;
            // A zero adds nothing; leaving it out keeps 0 x 10^400 (inf) from
            // turning a long run of zeros into NaN.
            if (c != '0') {
                const double digit = c - '0';
                decimal += digit * std::pow(10.0, decimal_places);
                all_digits += digit * std::pow(10.0, all_places);
            }
            ++decimal_places;
            ++all_places;
        } else if (c == '.' || c == ',') {
            if (decimal_separator == 0) {
                decimal_separator = c;
                decimal /= std::pow(10.0, decimal_places);
                decimal_places = 0;
            } else if (c == decimal_separator) {
                grouping = true;
            }
        } else if (c == 'e' || c == 'E') {
            const double value = minus ? -decimal : decimal;
            if (std::isnan(value)) {
                return default_value;
            }
            // Clamped first: 10^400 is already beyond every double.
            exponent = std::trunc(std::clamp(value, -400.0, 400.0));
            decimal = 0.0;
            all_digits = 0.0;
            decimal_places = 0;
            all_places = 0;
            minus = false;
        } else if (c == '-') {
            minus = true;
        }
    }
    if (!any_digit) {
        return grouping ? 0.0 : default_value;
    }
    double result = grouping ? all_digits : decimal;
    if (minus) {
        result = -result;
    }
    if (exponent != 0.0 && result != 0.0) {
        result *= std::pow(10.0, exponent);
    }
    return std::isfinite(result) ? result : default_value;
}

std::string to_lower_ascii(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Shared reading

namespace {

const std::string cube_prefix = "ERROR while loading CUBE LUT: ";
const std::string dl3_prefix = "ERROR while loading 3DL LUT: ";

// Longest line the readers take; a longer one refuses the file.
constexpr qint64 max_line_bytes = qint64(1) << 20;

// The lines of a device without their line ends ("\n" or "\r\n"), one at a
// time through one buffer of max_line_bytes; no empty line after a final
// line end. The device must be open and may be rewound to a position it
// gave. Reading past max_lut_file_bytes from the device's start (a file that
// grows while it is read) refuses the file; each pass after a rewind counts
// from where it starts, so a file read twice counts once.
class line_reader
{
public:
    line_reader(QIODevice& device, const std::string& error_prefix)
        : device_(device)
        , prefix_(error_prefix)
        , buffer_(static_cast<std::size_t>(max_line_bytes) + 2)
        , consumed_(device.pos())
    {
    }

    // The position of the next line.
    qint64 position() const { return device_.pos(); }

    void rewind(qint64 position)
    {
        if (!device_.seek(position)) {
            throw exception(prefix_ + "The file could not be read again.");
        }
        consumed_ = position;
    }

    // The next line; false at the end of the device.
    bool next(std::string& line)
    {
        const qint64 n = device_.readLine(buffer_.data(), max_line_bytes + 2);
        if (n <= 0) {
            return false;
        }
        consumed_ += n;
        if (consumed_ > detail::max_lut_file_bytes) {
            throw exception(prefix_ + "The file is larger than 256 MiB.");
        }
        std::size_t length = static_cast<std::size_t>(n);
        if (buffer_[length - 1] == '\n') {
            --length;
            if (length > 0 && buffer_[length - 1] == '\r') {
                --length;
            }
        } else if (n > max_line_bytes) {
            throw exception(prefix_ + "A line is longer than 1 MiB.");
        }
        line.assign(buffer_.data(), length);
        return true;
    }

private:
    QIODevice& device_;
    const std::string& prefix_;
    std::vector<char> buffer_;
    // Where the reader is, counted by what it read.
    qint64 consumed_;
};

std::string trimmed(const std::string& line)
{
    const char* blanks = " \t\n\v\f\r";
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

bool starts_value(const std::string& line)
{
    const char c = line.empty() ? 0 : line[0];
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

std::size_t cube_of(std::size_t e)
{
    return e * e * e;
}

// Lines from the reader's position on that can hold values (three or more
// pieces): a cheap count that lets a file too short for its edge length fail
// before E^3 entries are allocated. The reader is left where it was.
std::size_t value_line_count(line_reader& lines, bool skip_comments, bool trim)
{
    const qint64 start = lines.position();
    std::size_t count = 0;
    std::string line;
    while (lines.next(line)) {
        if (trim) {
            line = trimmed(line);
        }
        if (skip_comments && !line.empty() && line[0] == '#') {
            continue;
        }
        count += std::count(line.begin(), line.end(), ' ') >= 2 ? 1 : 0;
    }
    lines.rewind(start);
    return count;
}

// The edge length a size token gives, read like olv::string_to_int reads its
// number (other characters blanked, an optional '-', then digits); nullopt
// for a token without such digits, a negative number or one outside 2..256.
std::optional<std::uint32_t> edge_of_token(const std::string& token)
{
    std::size_t i = 0;
    auto other = [](char c) { return c != '-' && (c < '0' || c > '9'); };
    while (i < token.size() && other(token[i])) {
        ++i;
    }
    if (i < token.size() && token[i] == '-') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    bool digits = false;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        digits = true;
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(token[i] - '0'), 1000000);
    }
    if (!digits || value < 2 || value > lut_rgba_variable::max_edge_length) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

float unit_interval(double x)
{
    // NaN cannot come from parse_double; the comparison form would still
    // give 0 for it.
    return x > 1.0 ? 1.0f : (x > 0.0 ? static_cast<float>(x) : 0.0f);
}

void commit(lut_rgba_variable& table, std::uint32_t edge, std::vector<lut_entry>&& entries)
{
    table.title.clear();
    table.edge_length = edge;
    table.entries = std::move(entries);
}

} // namespace

// ---------------------------------------------------------------------------
// .cube

namespace {

void read_cube(lut_rgba_variable& table, QIODevice& device)
{
    line_reader lines(device, cube_prefix);
    std::string line;
    std::string title;
    std::optional<std::uint32_t> edge = 17;
    bool three_d = false;
    std::array<double, 3> minimum = {0.0, 0.0, 0.0};
    std::array<double, 3> maximum = {1.0, 1.0, 1.0};

    // The position of the first value line, once met.
    qint64 values_start = -1;
    // Whether any line holds more than blanks, and whether a size keyword of
    // a one-dimensional table came.
    bool any_text = false;
    bool one_dimensional = false;
    for (;;) {
        const qint64 start = lines.position();
        if (!lines.next(line)) {
            break;
        }
        any_text = any_text || !trimmed(line).empty();
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (starts_value(line)) {
            values_start = start;
            break;
        }
        const std::vector<std::string> pieces = split(line, ' ');
        const std::string keyword = to_lower_ascii(pieces[0]);
        auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::string(); };
        if (keyword == "title") {
            const std::size_t blank = line.find(' ');
            const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            title = rest.size() < 2 ? std::string() : rest.substr(1, rest.size() - 2);
        } else if (keyword == "lut_1d_size" || keyword == "lut_3d_size") {
            // A missing number takes the default 17.
            edge = pieces.size() < 2 ? std::optional<std::uint32_t>(17) : edge_of_token(pieces[1]);
            three_d = keyword == "lut_3d_size";
            one_dimensional = !three_d;
        } else if (keyword == "domain_min") {
            for (std::size_t c = 0; c < 3; ++c) {
                minimum[c] = parse_double(piece(c + 1), 0.0);
            }
        } else if (keyword == "domain_max") {
            for (std::size_t c = 0; c < 3; ++c) {
                maximum[c] = parse_double(piece(c + 1), 1.0);
            }
        }
    }

    if (!three_d) {
        if (!any_text) {
            throw exception(cube_prefix + "The file is empty.");
        }
        if (!one_dimensional && values_start < 0) {
            throw exception(cube_prefix + "The file holds no lookup table: it has no LUT_3D_SIZE line and no values.");
        }
        throw exception(cube_prefix + "One dimensional LUTs are not supported.");
    }
    if (!edge) {
        throw exception(cube_prefix + "The LUT_3D_SIZE must be a number from 2 to 256.");
    }
    std::array<double, 3> divisor{};
    for (std::size_t c = 0; c < 3; ++c) {
        if (!(minimum[c] < maximum[c])) {
            throw exception(cube_prefix + "DOMAIN_MIN must be below DOMAIN_MAX in every channel.");
        }
        const double span = maximum[c] - minimum[c];
        divisor[c] = span > 1.0 ? span + 1.0 : span;
    }

    const std::size_t e = *edge;
    const std::size_t needed = cube_of(e);
    const std::string too_few = cube_prefix + "Less values than dimension^3 are not supported.";
    if (values_start < 0) {
        throw exception(too_few);
    }
    lines.rewind(values_start);
    if (value_line_count(lines, false, false) < needed) {
        throw exception(too_few);
    }
    std::vector<lut_entry> entries(needed);
    std::size_t n = 0;
    while (n < needed && lines.next(line)) {
        const std::vector<std::string> pieces = split(line, ' ');
        if (pieces.size() < 3) {
            continue;
        }
        float v[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const double x = (parse_double(pieces[c], maximum[c]) - minimum[c]) / divisor[c];
            // Within the channel's domain, then within 0..1: a domain that
            // reaches beyond 0..1 would leave components the 8-bit forms of
            // the table cannot hold.
            v[c] = unit_interval(std::clamp(x, minimum[c], maximum[c]));
        }
        entries[lut_rgba_variable::index(e, n % e, (n / e) % e, n / (e * e))] = {v[2], v[1], v[0], 1.0f};
        ++n;
    }
    if (n < needed) {
        throw exception(too_few);
    }
    commit(table, static_cast<std::uint32_t>(e), std::move(entries));
    table.title = std::move(title);
}

} // namespace

void load_cube_lut(lut_rgba_variable& table, const QString& path)
{
    QFile file;
    detail::open_lut_file(path, cube_prefix, file);
    read_cube(table, file);
}

void load_cube_lut_data(lut_rgba_variable& table, const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    read_cube(table, buffer);
}

// ---------------------------------------------------------------------------
// .3dl

namespace {

void read_3dl(lut_rgba_variable& table, QIODevice& device, const QString& name)
{
    line_reader lines(device, dl3_prefix);
    std::string line;
    std::size_t e = 17;
    double input_maximum = 1023.0;
    bool any_text = false;
    bool shaper = false;

    while (lines.next(line)) {
        line = trimmed(line);
        any_text = any_text || !line.empty();
        if (line.compare(0, 6, "3DMESH") == 0) {
            continue;
        }
        if (starts_value(line)) {
            // The shaper line: its count of numbers is the edge length. Its
            // first number, the input minimum, is not used: values are
            // normalised as for a minimum of 0.
            const std::vector<std::string> pieces = split(line, ' ');
            if (pieces.size() < 2) {
                throw exception(dl3_prefix + "Edge length is less than 2.");
            }
            if (pieces.size() > lut_rgba_variable::max_edge_length) {
                throw exception(dl3_prefix + "Edge length is more than 256.");
            }
            e = pieces.size();
            input_maximum = parse_double(pieces.back(), 1023.0);
            shaper = true;
            break;
        }
        // Empty lines, comments, "3DMESH", "Mesh" and the like.
    }
    if (!shaper) {
        throw exception(dl3_prefix + (any_text ? "The file holds no lookup table: it has no values."
                                               : "The file is empty."));
    }

    const std::size_t needed = cube_of(e);
    const std::string too_few = dl3_prefix + "Less values than needed.";
    if (value_line_count(lines, true, true) < needed) {
        throw exception(too_few);
    }
    std::vector<lut_entry> entries;
    entries.reserve(needed);
    double data_maximum = 0.0;
    while (entries.size() < needed && lines.next(line)) {
        line = trimmed(line);
        if (!line.empty() && line[0] == '#') {
            continue;
        }
        const std::vector<std::string> pieces = split(line, ' ');
        if (pieces.size() < 3) {
            continue;
        }
        const double r = parse_double(pieces[0], input_maximum);
        const double g = parse_double(pieces[1], input_maximum);
        const double b = parse_double(pieces[2], input_maximum);
        data_maximum = std::max({data_maximum, r, g, b});
        entries.push_back({static_cast<float>(b), static_cast<float>(g), static_cast<float>(r), 1.0f});
    }
    if (entries.size() < needed) {
        throw exception(too_few);
    }

    // The data's own bit depth.
    const double depth = data_maximum == 0.0 ? -1.0 : std::exp2(std::ceil(std::log2(data_maximum))) - 1.0;
    double m = input_maximum;
    if (depth > input_maximum) {
        auto as_int = [](double x) { return static_cast<int>(std::clamp(x, double(INT_MIN), double(INT_MAX))); };
        qWarning("%s: Actual maximum data value is %d which differs from value indicated in file %d",
            name.toUtf8().constData(), as_int(depth), as_int(input_maximum));
        m = depth;
    }
    if (!(m + 1.0 > 0.0)) {
        throw exception(dl3_prefix + "The maximum value must be 0 or more.");
    }
    // Divided by M + 1 (1023 reads as 1023/1024 in a 10-bit file), then kept
    // within 0..1.
    const double scale = m + 1.0;
    for (lut_entry& entry : entries) {
        entry.b = unit_interval(entry.b / scale);
        entry.g = unit_interval(entry.g / scale);
        entry.r = unit_interval(entry.r / scale);
    }
    commit(table, static_cast<std::uint32_t>(e), std::move(entries));
}

} // namespace

void load_3dl_lut(lut_rgba_variable& table, const QString& path)
{
    QFile file;
    detail::open_lut_file(path, dl3_prefix, file);
    read_3dl(table, file, path);
}

void load_3dl_lut_data(lut_rgba_variable& table, const QByteArray& bytes, const QString& name)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    read_3dl(table, buffer, name);
}

// ---------------------------------------------------------------------------
// .cube writer

bool lut_rgba_variable::save_as_cube(
    const QString& path, unsigned edge, const std::string& program_name, const QString& author) const
{
    if (edge != 17 && edge != 32) {
        throw std::logic_error("Cube length must be 17 or 32");
    }
    detail::lut_file_writer file(path);
    if (!file.open()) {
        return false;
    }
    QByteArray text = "#Generated by: Olvanto";
    if (!program_name.empty()) {
        text += " - " + QByteArray::fromStdString(program_name);
    }
    if (!author.isEmpty()) {
        text += " - Author: " + author.toUtf8();
    }
    text += "\n";
    const int slash = path.lastIndexOf('/');
    const int dot = path.lastIndexOf('.');
    const QString base = dot > slash ? path.mid(slash + 1, dot - slash - 1) : path.mid(slash + 1);
    text += "TITLE \"" + base.toUtf8() + "\"\n";
    text += "LUT_3D_SIZE " + QByteArray::number(edge) + "\n";

    auto level = [](float component) {
        return QByteArray::number(static_cast<int>(unit_interval(component) * 255.0f + 0.5f) / 255.0, 'f', 4);
    };
    auto grid = [](unsigned i) { return std::min(255, static_cast<int>(std::floor(i * 255.0 / 31.0 + 0.5))); };
    const int e = static_cast<int>(edge);
    for (int b = 0; b < e; ++b) {
        for (int g = 0; g < e; ++g) {
            for (int r = 0; r < e; ++r) {
                const lut_entry sample = edge == 17 ? lookup_17(r, g, b) : lookup_256(grid(r), grid(g), grid(b));
                text += level(sample.r) + ' ' + level(sample.g) + ' ' + level(sample.b) + '\n';
            }
        }
    }
    file.write(text.constData(), text.size());
    file.flush();
    return file.commit();
}

} // namespace olv
