#include "olv/image/png_rows.h"

#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace olv {

namespace {

constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The piece of the file read at a time.
constexpr qint64 piece_bytes = 64 * 1024;

std::uint32_t big_endian_32(const unsigned char* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

// The image header's numbers.
struct header
{
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    bool interlaced = false;
    int channels = 0;
};

// The channels of a colour type at a bit depth it allows; 0 when the two do
// not go together.
int channels_of(int colour_type, int bit_depth)
{
    switch (colour_type) {
    case 0:
        return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16 ? 1 : 0;
    case 3:
        return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 ? 1 : 0;
    case 2:
        return bit_depth == 8 || bit_depth == 16 ? 3 : 0;
    case 4:
        return bit_depth == 8 || bit_depth == 16 ? 2 : 0;
    case 6:
        return bit_depth == 8 || bit_depth == 16 ? 4 : 0;
    default:
        return 0;
    }
}

// One pass of rows (the only one without interlacing): its sides.
struct pass
{
    int width = 0;
    int height = 0;
};

std::vector<pass> passes_of(const header& h)
{
    if (!h.interlaced) {
        return {pass{h.width, h.height}};
    }
    static constexpr int x0[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr int y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr int dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::vector<pass> passes;
    for (int p = 0; p < 7; ++p) {
        const int w = h.width > x0[p] ? (h.width - x0[p] + dx[p] - 1) / dx[p] : 0;
        const int rows = h.height > y0[p] ? (h.height - y0[p] + dy[p] - 1) / dy[p] : 0;
        if (w > 0 && rows > 0) {
            passes.push_back(pass{w, rows});
        }
    }
    return passes;
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// The compressed stream's rows, pass by pass, as the picture data's chunks
// hand their bytes over.
class row_stream
{
public:
    row_stream(const header& h, QImage* image) : header_(h), passes_(passes_of(h)), image_(image)
    {
        std::memset(&stream_, 0, sizeof(stream_));
        ready_ = inflateInit(&stream_) == Z_OK;
        start_pass();
    }
    ~row_stream()
    {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    row_stream(const row_stream&) = delete;
    row_stream& operator=(const row_stream&) = delete;

    // False, with problem set, when the bytes cannot be decoded.
    bool feed(const unsigned char* data, std::size_t size)
    {
        if (!ready_) {
            problem_ = QStringLiteral("no memory to decode its picture data");
            return false;
        }
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        while (stream_.avail_in > 0 && !ended_) {
            int result = Z_OK;
            // Inflated block by block: the rows finished at the end of a
            // block are known good, those of the block where an error shows
            // are not (corrupt data inflates to wrong bytes for a while
            // before zlib meets a code that cannot be).
            if (all_rows()) {
                // What follows the last row: the stream's end and its check.
                std::array<unsigned char, 256> rest;
                stream_.next_out = rest.data();
                stream_.avail_out = static_cast<uInt>(rest.size());
                result = inflate(&stream_, Z_BLOCK);
            } else {
                const std::size_t row_bytes = row_.size();
                stream_.next_out = row_.data() + filled_;
                stream_.avail_out = static_cast<uInt>(row_bytes - filled_);
                result = inflate(&stream_, Z_BLOCK);
                filled_ = row_bytes - stream_.avail_out;
                if (filled_ == row_bytes && !finish_row()) {
                    return fail(known_good_);
                }
            }
            if (result == Z_STREAM_END) {
                ended_ = true;
                if (!all_rows()) {
                    problem_ = QStringLiteral("its picture data ends early");
                    return false;
                }
            } else if (result == Z_DATA_ERROR && all_rows() && stream_.msg != nullptr &&
                       std::strcmp(stream_.msg, "incorrect data check") == 0) {
                // Every row inflated, but the stream's own check says some
                // of them are wrong: none is known good.
                problem_ = QStringLiteral("its compressed rows fail their check");
                return fail(0);
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                problem_ = QStringLiteral("corrupt compressed rows");
                return fail(known_good_);
            } else if ((stream_.data_type & 128) != 0) {
                // At the end of a block (or of the stream's header).
                known_good_ = rows_read();
            }
        }
        return true;
    }

    // A chunk of picture data begins: corrupt data found in it leaves only
    // the rows known good before it. A block may seem to end after the
    // corruption (a wrong code read as the end of a block), so the block
    // ends seen inside the chunk where the error shows do not count.
    void begin_chunk() { good_before_chunk_ = known_good_; }

    bool all_rows() const { return pass_ >= passes_.size(); }
    bool ended() const { return ended_; }
    // Rows of the picture decoded from the top (non-interlaced only); after
    // corrupt data, those known good.
    int rows_read() const
    {
        if (failed_at_ >= 0) {
            return failed_at_;
        }
        return header_.interlaced ? (all_rows() ? header_.height : 0) : rows_in_pass_total();
    }
    const QString& problem() const { return problem_; }

private:
    // The decode failed: only the first rows count as read; the others the
    // picture holds go back to 0.
    bool fail(int rows)
    {
        const int decoded = rows_read();
        failed_at_ = header_.interlaced ? 0 : std::min({rows, decoded, good_before_chunk_});
        if (problem_.isEmpty()) {
            problem_ = QStringLiteral("corrupt compressed rows");
        }
        if (image_ != nullptr) {
            for (int y = failed_at_; y < decoded; ++y) {
                std::memset(image_->scanLine(y), 0, std::size_t(image_->bytesPerLine()));
            }
        }
        return false;
    }

    int rows_in_pass_total() const { return all_rows() ? header_.height : rows_in_pass_; }

    void start_pass()
    {
        filled_ = 0;
        rows_in_pass_ = 0;
        if (all_rows()) {
            return;
        }
        const std::uint64_t bits = std::uint64_t(passes_[pass_].width) * std::uint64_t(header_.channels) *
                                   std::uint64_t(header_.bit_depth);
        const std::size_t bytes = std::size_t((bits + 7) / 8);
        row_.assign(bytes + 1, 0);
        previous_.assign(bytes, 0);
    }

    // A whole row is in row_: its filter type checked and, when the picture
    // is kept, the row reconstructed into it.
    bool finish_row()
    {
        const int filter = row_[0];
        if (filter > 4) {
            problem_ = QStringLiteral("corrupt compressed rows");
            return false;
        }
        if (image_ != nullptr) {
            unfilter(filter);
            store(rows_in_pass_);
        }
        filled_ = 0;
        if (++rows_in_pass_ == passes_[pass_].height) {
            ++pass_;
            start_pass();
        }
        return true;
    }

    void unfilter(int filter)
    {
        unsigned char* line = row_.data() + 1;
        const std::size_t size = previous_.size();
        const std::size_t step = std::size_t(std::max(1, header_.channels * header_.bit_depth / 8));
        for (std::size_t i = 0; i < size; ++i) {
            const int left = i >= step ? line[i - step] : 0;
            const int up = previous_[i];
            const int up_left = i >= step ? previous_[i - step] : 0;
            int add = 0;
            switch (filter) {
            case 1:
                add = left;
                break;
            case 2:
                add = up;
                break;
            case 3:
                add = (left + up) / 2;
                break;
            case 4:
                add = paeth(left, up, up_left);
                break;
            default:
                break;
            }
            line[i] = static_cast<unsigned char>(line[i] + add);
        }
        std::copy(line, line + size, previous_.begin());
    }

    // Row y of the picture as Qt's reader gives it.
    void store(int y)
    {
        const unsigned char* in = previous_.data();
        if (header_.colour_type == 0) {
            std::memcpy(image_->scanLine(y), in, std::size_t(header_.width));
            return;
        }
        auto* out = reinterpret_cast<QRgb*>(image_->scanLine(y));
        for (int x = 0; x < header_.width; ++x, in += header_.channels) {
            switch (header_.colour_type) {
            case 4:
                out[x] = qRgba(in[0], in[0], in[0], in[1]);
                break;
            case 2:
                out[x] = qRgb(in[0], in[1], in[2]);
                break;
            default:
                out[x] = qRgba(in[0], in[1], in[2], in[3]);
                break;
            }
        }
    }

    const header header_;
    const std::vector<pass> passes_;
    QImage* image_;
    z_stream stream_;
    bool ready_ = false;
    bool ended_ = false;
    // Rows finished at the last end of a block; -1 until a decode fails,
    // then the rows that count as read.
    int known_good_ = 0;
    int good_before_chunk_ = 0;
    int failed_at_ = -1;
    std::size_t pass_ = 0;
    int rows_in_pass_ = 0;
    std::size_t filled_ = 0;
    std::vector<unsigned char> row_;
    std::vector<unsigned char> previous_;
    QString problem_;
};

// Reads exactly size bytes; the count read.
qint64 read_some(QIODevice& device, unsigned char* into, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 got = device.read(reinterpret_cast<char*>(into) + done, size - done);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

png_rows damaged(png_rows told, const QString& problem, int rows_read)
{
    told.outcome = png_rows::verdict::damaged;
    told.problem = problem;
    told.rows_read = rows_read;
    return told;
}

} // namespace

png_rows check_png_rows(QIODevice& device, QSize bound, bool keep_rows)
{
    png_rows told;
    unsigned char head[8 + 8 + 13 + 4];
    if (read_some(device, head, sizeof(head)) != qint64(sizeof(head)) ||
        std::memcmp(head, png_signature, 8) != 0 || big_endian_32(head + 8) != 13 ||
        std::memcmp(head + 12, "IHDR", 4) != 0 ||
        std::uint32_t(crc32(0, head + 12, 4 + 13)) != big_endian_32(head + 8 + 8 + 13)) {
        return told;
    }
    header h;
    const std::uint32_t width = big_endian_32(head + 16);
    const std::uint32_t height = big_endian_32(head + 20);
    h.bit_depth = head[24];
    h.colour_type = head[25];
    h.interlaced = head[28] == 1;
    h.channels = channels_of(h.colour_type, h.bit_depth);
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || h.channels == 0 ||
        head[26] != 0 || head[27] != 0 || head[28] > 1) {
        return told;
    }
    h.width = int(width);
    h.height = int(height);
    told.width = h.width;
    told.height = h.height;
    if (h.width > bound.width() || h.height > bound.height()) {
        told.outcome = png_rows::verdict::beyond_bound;
        return told;
    }
    const bool keepable = keep_rows && !h.interlaced && h.bit_depth == 8 && h.colour_type != 3;
    if (keepable) {
        told.image = QImage(h.width, h.height, h.colour_type == 0 ? QImage::Format_Grayscale8 : QImage::Format_ARGB32);
        if (!told.image.isNull()) {
            told.image.fill(0);
        }
    }
    row_stream rows(h, told.image.isNull() ? nullptr : &told.image);
    std::vector<unsigned char> piece(static_cast<std::size_t>(piece_bytes));
    bool picture_data_seen = false;
    bool picture_data_done = false;
    for (;;) {
        unsigned char chunk[8];
        const qint64 got = read_some(device, chunk, 8);
        if (got != 8) {
            return damaged(std::move(told), rows.all_rows() ? QStringLiteral("the file ends before its end chunk")
                                                            : QStringLiteral("the file ends early"),
                rows.rows_read());
        }
        const std::uint32_t length = big_endian_32(chunk);
        if (length > 0x7FFFFFFFu) {
            return damaged(std::move(told), QStringLiteral("a chunk of impossible length"), rows.rows_read());
        }
        const QString type = QString::fromLatin1(reinterpret_cast<const char*>(chunk + 4), 4);
        std::uint32_t crc = std::uint32_t(crc32(0, chunk + 4, 4));
        const bool critical = (chunk[4] & 0x20) == 0;
        const bool picture_data = std::memcmp(chunk + 4, "IDAT", 4) == 0;
        const bool end = std::memcmp(chunk + 4, "IEND", 4) == 0;
        if (picture_data && picture_data_done) {
            return damaged(std::move(told), QStringLiteral("picture data after other chunks"), rows.rows_read());
        }
        if (!picture_data && picture_data_seen) {
            picture_data_done = true;
        }
        if (critical && !picture_data && !end && std::memcmp(chunk + 4, "PLTE", 4) != 0) {
            return damaged(std::move(told), QStringLiteral("an unknown critical chunk %1").arg(type), rows.rows_read());
        }
        if (!critical) {
            // Skipped, whatever its checksum says.
            const qint64 skip = qint64(length) + 4;
            if (device.skip(skip) != skip) {
                return damaged(std::move(told), QStringLiteral("the file ends early"), rows.rows_read());
            }
            continue;
        }
        picture_data_seen = picture_data_seen || picture_data;
        // The rows that decoded before this chunk: a chunk whose checksum
        // fails gives none of its own.
        const int rows_before = rows.rows_read();
        if (picture_data) {
            rows.begin_chunk();
        }
        bool decodes = true;
        QString decode_problem;
        std::uint32_t left = length;
        while (left > 0) {
            const qint64 want = std::min<qint64>(left, piece_bytes);
            const qint64 read = read_some(device, piece.data(), want);
            crc = std::uint32_t(crc32(crc, piece.data(), uInt(read)));
            if (picture_data && decodes) {
                decodes = rows.feed(piece.data(), std::size_t(read));
                if (!decodes) {
                    decode_problem = rows.problem();
                }
            }
            if (read != want) {
                // Cut off inside the chunk: the rows of what is there stand.
                return damaged(std::move(told),
                    decodes ? QStringLiteral("the file ends early") : decode_problem, rows.rows_read());
            }
            left -= std::uint32_t(read);
        }
        unsigned char stored[4];
        if (read_some(device, stored, 4) != 4) {
            return damaged(std::move(told), decodes ? QStringLiteral("the file ends early") : decode_problem,
                rows.rows_read());
        }
        if (big_endian_32(stored) != crc) {
            if (picture_data && !told.image.isNull()) {
                // The rows this chunk gave are not kept: they go back to 0.
                for (int y = rows_before; y < rows.rows_read(); ++y) {
                    std::memset(told.image.scanLine(y), 0, std::size_t(told.image.bytesPerLine()));
                }
            }
            return damaged(std::move(told),
                picture_data ? QStringLiteral("a checksum error in its picture data")
                             : QStringLiteral("a checksum error in its %1 chunk").arg(type),
                picture_data ? std::min(rows_before, rows.rows_read()) : rows.rows_read());
        }
        if (!decodes) {
            return damaged(std::move(told), decode_problem, rows.rows_read());
        }
        if (end) {
            if (!picture_data_seen) {
                return damaged(std::move(told), QStringLiteral("no picture data"), 0);
            }
            if (!rows.all_rows()) {
                return damaged(std::move(told), QStringLiteral("its picture data ends early"), rows.rows_read());
            }
            if (!rows.ended()) {
                return damaged(std::move(told), QStringLiteral("its compressed rows do not end"), rows.rows_read());
            }
            told.outcome = png_rows::verdict::whole;
            told.rows_read = h.height;
            return told;
        }
    }
}

} // namespace olv
