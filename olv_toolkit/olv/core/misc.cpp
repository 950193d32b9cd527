/*
 * Independent helpers for text, dates, Unicode, hashing, directories, sleeping and image
 * rectangles. They keep no state between calls; what a result takes from outside its arguments is
 * the clock, the time zone, the working directory or the file system. Many report failure through
 * the returned value, as a default number, an empty string or list, zeros or a null rectangle, so
 * a caller has to know which value means failure. The date parser reads its fields through
 * string_to_int, and the two Unicode decoders move the caller's cursor forward, so they can be
 * called in a loop over a buffer.
 */
#include "olv/core/misc.h"

#include "olv/core/exception.h"

#include <QChar>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace olv {

// max_parts limits the cuts, not the pieces: the uncut rest is always added as one more piece.
// With ',' and max_parts 2, "a,b,c,d" gives "a", "b" and "c,d". A max_parts of 0 or less means no
// limit. The result never has zero pieces: empty text gives one empty string.
std::vector<std::string> split(const std::string& text, char separator, int max_parts)
{
    std::vector<std::string> pieces;
    if (text.empty()) {
        pieces.emplace_back();
        return pieces;
    }
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != separator) {
            continue;
        }
        // Neighbouring separators are not merged, so "a,,b" gives an empty middle piece and the
        // positions of later fields stay put.
        pieces.push_back(text.substr(start, i - start));
        start = i + 1;
        if (max_parts > 0 && pieces.size() >= static_cast<size_t>(max_parts)) {
            break;
        }
    }
    // When the text ends in a separator, start equals text.size(), which substr accepts, and the
    // last piece is empty.
    pieces.push_back(text.substr(start));
    return pieces;
}

// Finds the first number even inside other text: "a12b34" becomes " 12 34" and gives 12. A '-'
// survives the blanking, so "1-2" stops at it and gives 1, while "--5" and "- 5" give
// default_value.
int string_to_int(const std::string& text, int default_value)
{
    // Blank everything but '-' and digits, then read the number at the start
    // like a base-10 std::stoi would, without its exceptions.
    std::string copy = text;
    bool any = false;
    for (char& c : copy) {
        if (c == '-' || (c >= '0' && c <= '9')) {
            any = true;
        } else {
            c = ' ';
        }
    }
    if (!any) {
        return default_value;
    }
    size_t i = 0;
    while (i < copy.size() && copy[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < copy.size() && copy[i] == '-') {
        negative = true;
        ++i;
    }
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign; negating in 64 bits avoids the overflow that negating the smallest int would cause.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int>::min())
                                   : static_cast<int64_t>(std::numeric_limits<int>::max());
    int64_t value = 0;
    size_t digits = 0;
    for (; i < copy.size() && copy[i] >= '0' && copy[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (copy[i] - '0');
        // Checked after each digit, so value stays far inside 64 bits however long the digit run
        // is.
        if (value > limit) {
            return default_value; // out of the int range
        }
    }
    if (digits == 0) {
        return default_value; // a '-' not followed by a digit
    }
    return static_cast<int>(negative ? -value : value);
}

// max_length counts the terminating NUL, so the result holds at most max_length - 1 characters and
// longer output is cut.
std::string snprintf(size_t max_length, const char* format, ...)
{
    if (max_length == 0 || format == nullptr) {
        return std::string();
    }
    std::vector<char> buffer(max_length);
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer.data(), max_length, format, args);
    va_end(args);
    if (written < 0) {
        return std::string();
    }
    // vsnprintf returns the length the full text would have had, which can exceed the buffer;
    // without the min, the string would be built from bytes past its end.
    const size_t length = std::min(static_cast<size_t>(written), max_length - 1);
    return std::string(buffer.data(), length);
}

namespace {

// The ASCII range is decided directly; beyond it, decimal digits of other scripts count too, and
// digitValue() gives their value in the comparison.
bool is_natural_digit(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x80) {
        return u >= '0' && u <= '9';
    }
    return c.category() == QChar::Number_DecimalDigit;
}

} // namespace

// A less-than for sorting: "img9" comes before "img10" because the digit run 9 is shorter than 10.
// Equal strings give false both ways, as sort functions require, and so do strings that differ
// only in leading zeros, such as "a7" and "a007".
bool compare_qstring_naturally(const QString& a, const QString& b)
{
    const int na = a.size();
    const int nb = b.size();
    int i = 0;
    int j = 0;
    while (i < na && j < nb) {
        const QChar ca = a.at(i);
        const QChar cb = b.at(j);
        const bool da = is_natural_digit(ca);
        const bool db = is_natural_digit(cb);
        if (da && db) {
            // Number mode: compare the two digit runs by value, whatever
            // their length: without leading zeros the shorter run is the
            // smaller number, equal lengths compare digit by digit.
            int ea = i;
            while (ea < na && is_natural_digit(a.at(ea))) {
                ++ea;
            }
            int eb = j;
            while (eb < nb && is_natural_digit(b.at(eb))) {
                ++eb;
            }
            int sa = i;
            while (sa < ea && a.at(sa).digitValue() == 0) {
                ++sa;
            }
            int sb = j;
            while (sb < eb && b.at(sb).digitValue() == 0) {
                ++sb;
            }
            if (ea - sa != eb - sb) {
                return ea - sa < eb - sb;
            }
            for (int k = 0; k < ea - sa; ++k) {
                const int va = a.at(sa + k).digitValue();
                const int vb = b.at(sb + k).digitValue();
                if (va != vb) {
                    return va < vb;
                }
            }
            // The numbers are equal in value, so both positions jump over their whole runs, which
            // may differ in length because of leading zeros.
            i = ea;
            j = eb;
            continue;
        }
        // At the first difference between a digit and a non-digit, the string with the digit sorts
        // first, whatever the other character's code.
        if (da != db) {
            return da;
        }
        if (ca != cb) {
            return ca.unicode() < cb.unicode();
        }
        ++i;
        ++j;
    }
    // One string has run out without a difference: the shorter one is smaller, and if both ended
    // together neither is.
    if (i >= na) {
        return j < nb;
    }
    return false;
}

// The separator and its positions choose the field order: dots mean day.month.year, slashes
// month/day/year, and dashes year-month-day, each with a two- or four-digit year. The result is a
// moment in the local time zone.
time_t timestamp_conversion(const std::string& date_text)
{
    const std::string& t = date_text;
    auto field = [&t](size_t position, size_t length) { return string_to_int(t.substr(position, length), 0); };
    // Two-digit years turn over at 70: 69 means 2069 and 70 means 1970.
    auto short_year = [](int year) { return year < 70 ? 2000 + year : 1900 + year; };

    int day = 0;
    int month = 0;
    int year = 0;
    if (t.size() == 8 && t[2] == '.' && t[5] == '.') {
        day = field(0, 2);
        month = field(3, 2);
        year = short_year(field(6, 2));
    } else if (t.size() == 8 && t[2] == '-' && t[5] == '-') {
        day = field(6, 2);
        month = field(3, 2);
        year = short_year(field(0, 2));
    } else if (t.size() == 8 && t[2] == '/' && t[5] == '/') {
        day = field(3, 2);
        month = field(0, 2);
        year = short_year(field(6, 2));
    } else if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
        day = field(8, 2);
        month = field(5, 2);
        year = field(0, 4);
    } else if (t.size() == 10 && t[2] == '.' && t[5] == '.') {
        day = field(0, 2);
        month = field(3, 2);
        year = field(6, 4);
    } else if (t.size() == 10 && t[2] == '/' && t[5] == '/') {
        day = field(3, 2);
        month = field(0, 2);
        year = field(6, 4);
    } else if (t.size() == 8) {
        year = 2000;
    }

    std::tm tm{};
    tm.tm_sec = 0;
    tm.tm_min = 0;
    tm.tm_hour = 1;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    // The hour is given in standard time. On a date with summer time, 01:00 is normally 02:00 on
    // the clock, so the calendar day is kept.
    tm.tm_isdst = 0;
    // mktime normalises fields outside their range instead of rejecting them, so 31.02.2023
    // becomes 3 March 2023.
    return std::mktime(&tm);
}

// A time of 0 stands for now, so the epoch itself can't be formatted here. The text is in local
// time and at most 99 characters long.
std::string timestamp_conversion(const time_t& time, const std::string& format)
{
    const time_t when = time == 0 ? std::time(nullptr) : time;
    std::tm tm{};
    if (localtime_r(&when, &tm) == nullptr) {
        return std::string();
    }
    char buffer[100];
    // strftime gives 0 when the text does not fit; the buffer is then
    // undefined, so the result is empty.
    const size_t length = std::strftime(buffer, sizeof(buffer), format.c_str(), &tm);
    return std::string(buffer, length);
}

// Unused trailing bytes are 0, and a code point above 0x10FFFF gives all zeros. Each following
// byte carries six bits under the mark 0x80: 0x20AC becomes E2 82 AC.
std::array<unsigned char, 4> unicode_character_to_utf8(unsigned code_point)
{
    std::array<unsigned char, 4> bytes{0, 0, 0, 0};
    if (code_point < 0x80) {
        bytes[0] = static_cast<unsigned char>(code_point);
    } else if (code_point < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (code_point >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (code_point >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    } else if (code_point <= 0x10FFFF) {
        bytes[0] = static_cast<unsigned char>(0xF0 | (code_point >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    }
    return bytes;
}

// One unit is used up to 0xFFFF, with the second left 0. Surrogate values and those above 0x10FFFF
// give two zeros.
std::array<wchar_t, 2> unicode_character_to_utf16(unsigned code_point)
{
    std::array<wchar_t, 2> units{0, 0};
    if (code_point < 0xD800 || (code_point >= 0xE000 && code_point <= 0xFFFF)) {
        units[0] = static_cast<wchar_t>(code_point);
    } else if (code_point >= 0x10000 && code_point <= 0x10FFFF) {
        // The 20 bits left after subtracting 0x10000 are split into two halves of ten: 0x1F600
        // leaves 0xF600, giving 0xD83D and 0xDE00.
        const unsigned v = code_point - 0x10000;
        units[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    }
    return units;
}

// The cursor moves only when a character was read. A result of 0 is therefore ambiguous: for a NUL
// byte the cursor advances by one, while for a bad lead byte or a sequence cut off by the end it
// stays, and a loop has to test for that or it will not finish.
uint32_t utf8_to_unicode_character(char*& cursor, size_t remaining)
{
    if (remaining == 0) {
        return 0; // nothing to read
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cursor);
    const unsigned lead = p[0];
    size_t length = 0;
    uint32_t code_point = 0;
    if (lead < 0x80) {
        length = 1;
        code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (remaining < length) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        // Each step makes room for six more bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (p[k] & 0x3Fu);
    }
    cursor += length;
    return code_point;
}

// remaining counts units, not bytes. A unit that isn't a high surrogate is returned as it is; a
// high surrogate at the very end gives 0 and leaves the cursor in place.
uint32_t utf16_to_unicode_character(wchar_t*& cursor, size_t remaining)
{
    if (remaining == 0) {
        return 0; // nothing to read
    }
    const wchar_t* ptr = cursor;
    if (!(0xD800 <= ptr[0] && ptr[0] <= 0xDBFF)) {
        cursor += 1;
        return static_cast<uint32_t>(ptr[0]);
    }
    if (remaining < 2) {
        return 0;
    }
    OLV_ASSERT(0xDC00 <= ptr[1] && ptr[1] <= 0xDFFF, "0xDC00<=ptr[1]&&ptr[1]<=0xDFFF",
               "uint32_t olv::utf16_to_unicode_character(wchar_t *&, size_t)");
    const uint32_t high = static_cast<uint32_t>(ptr[0]);
    const uint32_t low = static_cast<uint32_t>(ptr[1]);
    cursor += 2;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

namespace {

// r must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t rotl32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

} // namespace

// 32-bit MurmurHash3. The same bytes and seed give the same hash on any machine, so the constants,
// rotations and their order can't change without invalidating stored hashes.
uint32_t hash_murmur3_32(const uint8_t* data, size_t length, uint32_t seed)
{
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h = seed;
    const size_t blocks = length / 4;
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* q = data + b * 4;
        // Building the word from single bytes, lowest first, keeps the result independent of the
        // machine's byte order and needs no alignment of data.
        uint32_t k = static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
                     (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[3]) << 24);
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    // The cases fall through to collect the one to three bytes left over; for a length of 7, one
    // block is mixed and tail[2], tail[1] and tail[0] follow. When nothing is left, tail is not
    // read.
    switch (length & 3) {
    case 3:
        k ^= static_cast<uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= static_cast<uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        break;
    default:
        break;
    }
    h ^= static_cast<uint32_t>(length);
    // The final shifts and multiplications spread each input bit over the whole hash, so inputs
    // that differ slightly end up far apart.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

std::string current_working_dir()
{
    // A buffer per call that grows until the path fits.
    for (size_t size = 1024; size <= (size_t(1) << 24); size *= 2) {
        std::vector<char> buffer(size);
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            return std::string(buffer.data());
        }
        // ERANGE means the buffer was too small, so the loop doubles it, up to 16 MiB. Other
        // errors would not go away with more room and end in an empty string.
        if (errno != ERANGE) {
            break;
        }
    }
    return std::string();
}

// Entries come in the order readdir gives them, unsorted. A directory that can't be opened gives
// the same empty list as one without entries.
std::vector<dir_entry> read_dir(std::string directory)
{
    std::vector<dir_entry> entries;
    if (directory.empty()) {
        return entries;
    }
    // Removing the slash from "/" leaves an empty name, which can't be opened, so the root is
    // remembered here. The empty directory still yields correct paths: "" + "/" + "usr" is "/usr".
    const std::string to_open = directory == "/" ? directory : std::string();
    if (directory.back() == '/') {
        directory.pop_back();
    }
    DIR* dir = opendir(to_open.empty() ? directory.c_str() : to_open.c_str());
    if (dir == nullptr) {
        return entries;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        dir_entry item;
        item.name = name;
        // Backslashes are ordinary file-name characters here: the path is
        // kept as it is so that it names this entry.
        item.path = directory + "/" + name;
        struct stat status;
        // stat follows symbolic links, so a link to a directory counts as one; an entry whose stat
        // fails is still listed, as a non-directory.
        item.is_directory = stat(item.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        entries.push_back(std::move(item));
    }
    closedir(dir);
    return entries;
}

void sleep_double(double seconds)
{
    if (!(seconds > 0)) {
        return; // 0, negative or NaN
    }
    using ns = std::chrono::nanoseconds;
    const double count = seconds * 1e9;
    // Converting a double outside the integer's range is undefined, so waits of about 9.2e9
    // seconds or more, infinity included, are capped first.
    const ns duration = count >= static_cast<double>(std::numeric_limits<ns::rep>::max())
                            ? ns::max()
                            : ns(static_cast<ns::rep>(count));
    std::this_thread::sleep_for(duration);
}

// Turns a rectangle along with its image, clockwise for positive quarter_turns. In a 100x50 image,
// the 20x10 rectangle at (10, 5) turned once, without a valid new_size, lands at (35, 10) with
// size 10x20.
QRect qrect_rotate_90_inside_rect(const QRect& rect, int quarter_turns, const QSize& size, QSize new_size)
{
    if (size.width() <= 0 || size.height() <= 0) {
        return QRect(); // no image to place the rectangle in
    }
    // The remainder of a negative number is negative in C++, so 4 is added before a second
    // remainder: -1 becomes 3.
    const int turns = ((quarter_turns % 4) + 4) % 4;
    const double W = size.width();
    const double H = size.height();
    // Position and size become fractions of the image, so the same formulas also scale to
    // new_size. QRect's right and bottom are inclusive, hence the + 1.
    const double x = rect.left() / W;
    const double y = rect.top() / H;
    const double w = (rect.right() - rect.left() + 1) / W;
    const double h = (rect.bottom() - rect.top() + 1) / H;

    double TW = W;
    double TH = H;
    // new_size matters only for odd turns. A negative side, as in a default QSize, means the old
    // sides are swapped.
    if (turns == 1 || turns == 3) {
        if (new_size.width() >= 0 && new_size.height() >= 0) {
            TW = new_size.width();
            TH = new_size.height();
        } else {
            TW = H;
            TH = W;
        }
    }

    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    switch (turns) {
    case 0:
        left = x * TW;
        top = y * TH;
        width = w * TW;
        height = h * TH;
        break;
    case 1:
        // The old bottom edge becomes the new left edge, so the distance from the bottom, 1 - y -
        // h, gives left.
        left = (1 - y - h) * TW;
        top = x * TH;
        width = h * TW;
        height = w * TH;
        break;
    case 2:
        left = (1 - x - w) * TW;
        top = (1 - y - h) * TH;
        width = w * TW;
        height = h * TH;
        break;
    default:
        left = y * TW;
        top = (1 - x - w) * TH;
        width = h * TW;
        height = w * TH;
        break;
    }
    return QRect(qRound(left), qRound(top), qRound(width), qRound(height));
}

// Finds the largest centred rectangle with rect's proportions that stays inside rect after it is
// turned about its centre. Positions are measured from (0, 0), so rect is expected to start there.
QRect qrect_inside_rotated(const QRect& rect, float degrees)
{
    const float W = static_cast<float>(rect.width());
    const float H = static_cast<float>(rect.height());
    if (!(W > 0 && H > 0)) {
        return QRect(); // an empty rectangle stays empty
    }
    const float angle = degrees / 180.0f * static_cast<float>(M_PI);
    const float s = std::fabs(std::sin(angle));
    const float c = std::fabs(std::cos(angle));
    // Seen from the turned rectangle, the upright inner one spans k(Wc + Hs) by k(Ws + Hc), and k
    // is the largest factor keeping both within W and H. For 200x100 at 90 degrees the limits are
    // 2 and 0.5, so k is 0.5 and the result is 100x50 at (50, 25).
    const float k = std::min(W / (W * c + H * s), H / (W * s + H * c));
    if (!std::isfinite(k)) {
        return QRect(); // no angle to turn by
    }
    const long left = std::lroundf(W / 2 - k * W / 2);
    const long top = std::lroundf(H / 2 - k * H / 2);
    // The - 1 is needed because the QRect built from two corner points includes both of them.
    const long right = left + std::lroundf(k * W) - 1;
    const long bottom = top + std::lroundf(k * H) - 1;
    const QRect inner(QPoint(static_cast<int>(left), static_cast<int>(top)),
                      QPoint(static_cast<int>(right), static_cast<int>(bottom)));
    // The intersection cuts off a pixel that rounding may have pushed over the edge.
    return inner & rect;
}

} // namespace olv
