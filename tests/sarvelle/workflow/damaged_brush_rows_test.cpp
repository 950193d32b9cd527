// Brush files that are not read whole, whatever the reason (cut in their
// settings text, cut in their picture, corrupt compressed rows, a chunk
// whose checksum fails, a picture larger than twice the photo's sides), in a
// grey or a packed picture, opened by a person, in remote mode, by the
// folder save and by Calculate All in Folder: the user is told once as the
// photo opens (a box, else a log line and the "BrushDamaged" notice); the
// markings are kept only as far as their rows are known good (the rows of
// the compressed block that failed are dropped: they are already wrong) and
// blank after; the AI mask and shadow of the file count as not computed, so
// no output is made from a partial AI mask; a plain leave keeps the file
// byte for byte, as the box says; the first save after a change keeps it as
// "p.brush.damaged" before the new file is written; a folder save leaves the
// photo unsaved and names it, Calculate All computes its AI mask again and
// names it. Where every spare name for keeping the file aside is taken, or
// the new file cannot be written, Calculate All writes nothing over it and
// its end says why, in the box or in the peer's notice; where its AI request
// fails, the file stays as it was and the end says so. A photo whose new AI
// mask is not in its brush file is not counted as given one.

#include "compute/sv_compute_pass.h"
#include "support/mask_cell.h"
#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_brush_flag_cache.h"
#include "workflow/support/action_done_peer.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "workflow/support/file_system_user.h"

#include "../../support/exiftool_test_support.h"
#include "../../support/file_size_cap.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/image/png_rows.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QTimer>
#include <QtEndian>

#include <zlib.h>

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {

using sarvelle_test::mask_image;
using sarvelle_test::scoped_file_system_user;

constexpr int width = 40;
constexpr int height = 30;
// Rows per chunk of picture data: the stream is flushed at each chunk's end,
// so each chunk's rows are compressed blocks of their own.
constexpr int rows_per_chunk = 10;

// The markings of row y, column x: a subject on the right, a marked-out
// corner, a line of its own in every row (so that a wrong row shows); the
// AI mask of a packed file.
unsigned char marking(int x, int y)
{
    return static_cast<unsigned char>(x < 20 ? (x == y % 20 ? 255 : 0) : (y < 5 ? 255 : 200));
}

unsigned char ai_value(int x, int)
{
    return static_cast<unsigned char>(x < 10 ? 30 : 220);
}

QByteArray chunk(const char* type, const QByteArray& data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
        crc.data());
    return out + crc;
}

// The chunks of a PNG other than its header, picture data and end, as they
// stand (the tags a brush file keeps).
QByteArray other_chunks(const QByteArray& png)
{
    QByteArray kept;
    for (int at = 8; at + 12 <= png.size();) {
        const int length = int(qFromBigEndian<quint32>(png.constData() + at));
        const QByteArray type = png.mid(at + 4, 4);
        if (type != "IHDR" && type != "IDAT" && type != "IEND") {
            kept += png.mid(at, 12 + length);
        }
        at += 12 + length;
    }
    return kept;
}

// The raw rows (filter byte, then the samples) of a w x h brush picture.
QByteArray raw_rows(bool packed, int w, int first, int last)
{
    QByteArray raw;
    for (int y = first; y < last; ++y) {
        raw.append('\0'); // no filter
        for (int x = 0; x < w; ++x) {
            raw.append(char(marking(x % width, y % height)));
            if (packed) {
                raw.append(char(ai_value(x % width, y % height)));
                raw.append('\0');
            }
        }
    }
    return raw;
}

// A w x h brush PNG with the tags of tags_from (which come before the
// picture, as in the files the window writes): grey markings, or RGB with
// the markings in red and the AI mask in green; each chunk of picture data
// holds rows_per_chunk rows. offsets gets where each picture-data chunk
// starts, tags_at where the tags start.
QByteArray brush_png(bool packed, const QByteArray& tags_from, std::vector<int>& offsets, int& tags_at,
    int w = width, int h = height)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(w), header.data());
    qToBigEndian<quint32>(quint32(h), header.data() + 4);
    header[8] = 8;
    header[9] = packed ? 2 : 0;
    QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header);
    tags_at = png.size();
    png += other_chunks(tags_from);

    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 6), Z_OK);
    for (int first = 0; first < h; first += rows_per_chunk) {
        const int last = std::min(h, first + rows_per_chunk);
        QByteArray raw = raw_rows(packed, w, first, last);
        QByteArray compressed(int(deflateBound(&stream, uLong(raw.size()))) + 1024, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(raw.data());
        stream.avail_in = uInt(raw.size());
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
        stream.avail_out = uInt(compressed.size());
        const bool end = last >= h;
        EXPECT_EQ(deflate(&stream, end ? Z_FINISH : Z_FULL_FLUSH), end ? Z_STREAM_END : Z_OK);
        compressed.truncate(compressed.size() - int(stream.avail_out));
        offsets.push_back(png.size());
        png += chunk("IDAT", compressed);
    }
    deflateEnd(&stream);
    return png + chunk("IEND", QByteArray());
}

// Sets the checksum of the chunk at offset to what its bytes give.
void fix_checksum(QByteArray& png, int offset)
{
    const int length = int(qFromBigEndian<quint32>(png.constData() + offset));
    const auto* body = reinterpret_cast<const Bytef*>(png.constData() + offset + 4);
    qToBigEndian<quint32>(quint32(crc32(0, body, uInt(length + 4))), png.data() + offset + 8 + length);
}

// The bytes a plain inflate of the picture data gives (Z_NO_FLUSH, as a
// reader that keeps what it inflated before an error), and whether zlib
// stopped at an error.
QByteArray inflate_picture_data(const QByteArray& png, const std::vector<int>& offsets, bool& error)
{
    QByteArray data;
    for (const int offset : offsets) {
        data += png.mid(offset + 8, int(qFromBigEndian<quint32>(png.constData() + offset)));
    }
    QByteArray out(4 * width * height + height + 64, '\0');
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    error = inflate(&stream, Z_NO_FLUSH) == Z_DATA_ERROR;
    out.truncate(int(stream.total_out));
    inflateEnd(&stream);
    return out;
}

// A byte of the second chunk of rows changed (its checksum set to match)
// where zlib inflates at least one whole wrong row before it meets the
// error inside that chunk's block: the rows a reader kept "as far as read"
// would be garbage.
bool corrupt_mid_block(QByteArray& png, const std::vector<int>& offsets, bool packed)
{
    const QByteArray whole_rows = raw_rows(packed, width, 0, height);
    const int row_bytes = 1 + width * (packed ? 3 : 1);
    const int start = offsets[1] + 8;
    const int length = int(qFromBigEndian<quint32>(png.constData() + offsets[1]));
    for (int at = start + 4; at < start + length - 4; ++at) {
        for (const unsigned char flip : {0x01, 0x10, 0x80, 0x5A}) {
            QByteArray trial = png;
            trial[at] = char(trial[at] ^ flip);
            fix_checksum(trial, offsets[1]);
            bool error = false;
            const QByteArray out = inflate_picture_data(trial, offsets, error);
            const int rows = out.size() / row_bytes;
            if (!error || rows <= rows_per_chunk || rows >= 2 * rows_per_chunk) {
                continue;
            }
            for (int y = rows_per_chunk; y < rows; ++y) {
                if (out.mid(y * row_bytes, row_bytes) != whole_rows.mid(y * row_bytes, row_bytes)) {
                    png = trial;
                    return true;
                }
            }
        }
    }
    return false;
}

enum class damage
{
    cut_in_settings, // the file ends inside its settings text
    cut_in_picture,  // the file ends inside its second chunk of rows
    corrupt_rows,    // a byte of the second chunk of rows changed, its checksum made to match
    checksum,        // a byte of the second chunk of rows changed, its checksum not
    refused_size,    // a picture of four times the photo's sides
};

struct damage_case
{
    const char* name;
    damage kind;
    // The problem the user is told of.
    const char* problem;
    // The rows of the markings kept: at least, at most.
    int rows_min;
    int rows_max;
    // The settings packet is read.
    bool settings_read;
};

const damage_case damage_cases[] = {
    {"cut_in_settings", damage::cut_in_settings, "the file ends early", 0, 0, false},
    {"cut_in_picture", damage::cut_in_picture, "the file ends early", rows_per_chunk, 2 * rows_per_chunk - 1, true},
    {"corrupt_rows", damage::corrupt_rows, "corrupt compressed rows", rows_per_chunk, rows_per_chunk, true},
    {"checksum", damage::checksum, "a checksum error in its picture data", rows_per_chunk, rows_per_chunk, true},
    {"refused_size", damage::refused_size, "its picture is 160 x 120, larger than twice the photo's sides", 0, 0,
        true},
};

enum class mode
{
    interactive,
    remote,
    folder_save,
    calculate_all,
    // Every spare name ("p.brush.damaged" to "p.brush.1000.damaged") taken:
    // the box at the end, p.png left mid-run for q.png.
    calculate_all_names_taken,
    // The same in remote mode, told in the notice at the end; p.png is the
    // last photo, still open when the run ends.
    calculate_all_names_taken_remote,
    // p.png's folder takes no new file (for root too: the run's thread
    // loses root's override of the permission bits), so the damaged file
    // cannot be kept aside; a.png, which had no AI mask, loses the one the
    // run gives it as well.
    calculate_all_folder_unwritable,
    // The damaged file is kept aside, and the new one cannot be written (a
    // cap on the size of written files stands in for a full disk): the
    // damaged file goes back; a.png as above.
    calculate_all_disk_full,
    // p.png's AI request fails: nothing new is to be written over the
    // damaged file; the box at the end, p.png left mid-run for q.png.
    calculate_all_ai_fails,
    // The same in remote mode, p.png the last photo, still open when the
    // run ends.
    calculate_all_ai_fails_remote,
};

const char* mode_name(mode m)
{
    switch (m) {
    case mode::interactive:
        return "interactive";
    case mode::remote:
        return "remote";
    case mode::folder_save:
        return "folder_save";
    case mode::calculate_all:
        return "calculate_all";
    case mode::calculate_all_names_taken:
        return "calculate_all_names_taken";
    case mode::calculate_all_names_taken_remote:
        return "calculate_all_names_taken_remote";
    case mode::calculate_all_folder_unwritable:
        return "calculate_all_folder_unwritable";
    case mode::calculate_all_disk_full:
        return "calculate_all_disk_full";
    case mode::calculate_all_ai_fails:
        return "calculate_all_ai_fails";
    case mode::calculate_all_ai_fails_remote:
        return "calculate_all_ai_fails_remote";
    }
    return "";
}

using table_row = std::tuple<damage_case, bool, mode>;

// A disk that is full from the arrival of p.png's AI mask until the write
// of its brush file has failed: every file this process writes meanwhile is
// capped at 64 bytes. (The decoding of the photos before and after needs
// files of its own.) Told by the window's own log lines, on its thread.
class full_while_writing
{
public:
    full_while_writing(const MainWindow& w, const QString& photo, const QString& brush)
        : w_(w), photo_(photo), brush_(brush)
    {
        self() = this;
        previous_ = qInstallMessageHandler(&full_while_writing::handle);
    }
    ~full_while_writing()
    {
        qInstallMessageHandler(previous_);
        self() = nullptr;
    }
    full_while_writing(const full_while_writing&) = delete;
    full_while_writing& operator=(const full_while_writing&) = delete;

private:
    static full_while_writing*& self()
    {
        static full_while_writing* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        full_while_writing* const full = self();
        if (full != nullptr && !full->filled_ && text.startsWith(QStringLiteral("ML Task progress: 100.0%")) &&
            full->w_.photo_file.path == full->photo_) {
            full->filled_ = true;
            full->cap_.emplace(64);
        } else if (full != nullptr && full->cap_ && text.startsWith(QStringLiteral("save_brush: the brush file ")) &&
                   text.contains(full->brush_) && text.contains(QStringLiteral(" was not written"))) {
            full->cap_.reset();
        }
        if (full != nullptr && full->previous_ != nullptr) {
            full->previous_(type, context, text);
        }
    }

    const MainWindow& w_;
    QString photo_;
    QString brush_;
    QtMessageHandler previous_ = nullptr;
    bool filled_ = false;
    std::optional<olv_test::file_size_cap> cap_;
};

class damaged_brush_rows : public sarvelle_test::save_folders_fixture,
                           public ::testing::WithParamInterface<table_row>
{
protected:
    damaged_brush_rows()
    {
        olv_test::reset_worker();
        // The mask cell's own buttons, with their handlers.
        sarvelle_test::ensure_mask_cell(*window);
    }
    ~damaged_brush_rows() override
    {
        // The folder made read-only by a row is removed with the test's.
        ::chmod(QFile::encodeName(photos).constData(), 0755);
        window->ml_integration.stop();
        olv::global_bool::erase("in_remote_mode");
        olv_test::reset_worker();
    }

    // Writes p.png and its brush file with the window's settings, steps to
    // a.png (which must be there), then replaces the file with the damaged
    // one.
    QByteArray write_damaged_brush(const damage_case& c, bool packed)
    {
        MainWindow& w = *window;
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(width, height), photo));
        load_photo_file(photo);
        EXPECT_EQ(w.photo_file.path, photo);
        w.image_mask_brush = sarvelle_test::make_mask(width, height, marking);
        if (packed) {
            w.image_mask_ai = sarvelle_test::make_mask(width, height, ai_value);
            w.update_image_mask_combined_rotated();
            EXPECT_TRUE(w.ai_mask_ready);
        }
        w.brush_markings_changed = true;
        w.save_brush(false, QString(), true);
        EXPECT_TRUE(sv_brush_file::holds_settings_packet(brush));
        load_photo_file(photos + "a.png");
        EXPECT_EQ(w.photo_file.path, photos + "a.png");

        std::vector<int> offsets;
        int tags_at = 0;
        const QByteArray tags = olv_test::read_all(brush);
        QByteArray bytes = c.kind == damage::refused_size
            ? brush_png(packed, tags, offsets, tags_at, 4 * width, 4 * height)
            : brush_png(packed, tags, offsets, tags_at);
        EXPECT_EQ(offsets.size(), c.kind == damage::refused_size ? 12u : 3u);
        {
            // The walk reads the undamaged file whole.
            QBuffer whole(&bytes);
            EXPECT_TRUE(whole.open(QIODevice::ReadOnly));
            EXPECT_EQ(olv::check_png_rows(whole, QSize(4 * width, 4 * height), false).outcome,
                olv::png_rows::verdict::whole);
        }
        switch (c.kind) {
        case damage::cut_in_settings:
            // The tags take most of the file and come first.
            EXPECT_GT(offsets[0] - tags_at, 100);
            bytes.truncate((tags_at + offsets[0]) / 2);
            break;
        case damage::cut_in_picture: {
            const int length = int(qFromBigEndian<quint32>(bytes.constData() + offsets[1]));
            bytes.truncate(offsets[1] + 8 + length * 3 / 4);
            break;
        }
        case damage::corrupt_rows:
            EXPECT_TRUE(corrupt_mid_block(bytes, offsets, packed))
                << "no byte of the second chunk gives wrong rows before zlib's error";
            break;
        case damage::checksum:
            bytes[offsets[1] + 8 + 20] = char(bytes[offsets[1] + 8 + 20] ^ 0x5A);
            break;
        case damage::refused_size:
            break;
        }
        EXPECT_TRUE(sarvelle_test::write_bytes(brush, bytes));
        EXPECT_TRUE(c.kind == damage::refused_size ||
                    !sv_brush_file::picture_decodes_whole(brush, QSize(2 * width, 2 * height)) ||
                    !sv_brush_file::whole_png(brush));
        // The window's cache holds nothing of p.png's brush file.
        w.buffered_images.clear();
        return bytes;
    }

    // The markings' rows from the top equal the file's, then blank; the
    // rows kept.
    int rows_kept(const mask_image& markings)
    {
        EXPECT_EQ(markings.width, width);
        EXPECT_EQ(markings.height, height);
        if (markings.width != width || markings.height != height) {
            return -1;
        }
        int kept = 0;
        while (kept < height) {
            bool equal = true;
            for (int x = 0; x < width; ++x) {
                equal = equal && markings.data[kept * width + x] == marking(x, kept);
            }
            if (!equal) {
                break;
            }
            ++kept;
        }
        for (int y = kept; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (markings.data[y * width + x] != 127) {
                    ADD_FAILURE() << "row " << y << " is neither the file's nor blank (x " << x << ": "
                                  << int(markings.data[y * width + x]) << ")";
                    return -1;
                }
            }
        }
        return kept;
    }

    // Leaves the current photo for path as the file-open event does: the
    // brush file is saved first.
    void leave_to(const QString& path)
    {
        window->save_brush(false, QString(), true);
        load_photo_file(path);
        EXPECT_EQ(window->photo_file.path, path);
    }

    int notices_named(const sarvelle_test::action_done_peer& peer, const QString& name)
    {
        int count = 0;
        for (const QVariantMap& notice : peer.notices) {
            count += notice.value("Name").toString() == name ? 1 : 0;
        }
        return count;
    }

    const QString photo = photos + QStringLiteral("p.png");
    const QString brush = photos + QStringLiteral("p.brush");
    const QString aside = photos + QStringLiteral("p.brush.damaged");
};

TEST_P(damaged_brush_rows, are_told_once_kept_as_far_as_known_good_and_moved_aside_before_the_first_rewrite)
{
    const damage_case& c = std::get<0>(GetParam());
    const bool packed = std::get<1>(GetParam());
    const mode m = std::get<2>(GetParam());
    MainWindow& w = *window;
    const bool names_taken = m == mode::calculate_all_names_taken || m == mode::calculate_all_names_taken_remote;
    const bool write_fails = m == mode::calculate_all_folder_unwritable || m == mode::calculate_all_disk_full;
    const bool ai_fails = m == mode::calculate_all_ai_fails || m == mode::calculate_all_ai_fails_remote;
    // p.png is the last photo of the folder.
    const bool p_last = m == mode::calculate_all_names_taken_remote || m == mode::calculate_all_ai_fails_remote;
    const bool remote = m == mode::remote || p_last;
    const bool run = m == mode::folder_save || m == mode::calculate_all || names_taken || write_fails || ai_fails;

    olv_test::direct_ml_servers servers;
    const QString ai_words =
        QStringLiteral("The AI service could not compute this mask: its network runtime stopped. Try again.");
    if (run) {
        ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
        // a.png before and q.png after p.png, each with a ready AI mask
        // (a.png none where its folder takes no file).
        sarvelle_test::prepare_photo(w, photos + "a.png", m != mode::calculate_all_folder_unwritable);
        if (!p_last) {
            sarvelle_test::prepare_photo(w, photos + "q.png", true);
        }
    } else {
        sarvelle_test::prepare_photo(w, photos + "a.png", false);
    }
    const QByteArray bytes = write_damaged_brush(c, packed);
    ASSERT_FALSE(HasFailure());
    if (names_taken) {
        for (int n = 1; n <= 1000; ++n) {
            QFile copy(n == 1 ? aside : photos + QStringLiteral("p.brush.%1.damaged").arg(n));
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly)) << copy.fileName().toStdString();
        }
    }
    if (ai_fails) {
        // Only p.png has no AI mask: its request is the only one sent.
        for (auto& entry : servers.by_id) {
            entry.second->set_async_compute(
                [ai_words](olv_standin::direct_image_source, int, olv_standin::direct_result_sink done) {
                    olv_standin::direct_result failed;
                    failed.failure = ai_words;
                    QTimer::singleShot(0, [done, failed] { done(failed); });
                    return olv_standin::direct_job_drop([] {});
                });
        }
    }
    if (m == mode::calculate_all_folder_unwritable) {
        ASSERT_EQ(::chmod(QFile::encodeName(photos).constData(), 0555), 0);
    }

    sarvelle_test::action_done_peer peer;
    if (remote) {
        olv::global_bool::set("in_remote_mode", true);
        ASSERT_TRUE(peer.connect(w.ipc_server));
    }
    const olv_test::message_recorder log;
    sarvelle_test::box_watch boxes;
    const QString told_title = QStringLiteral("Warning: the brush file of p.png");

    if (!run) {
        // Opened from another photo.
        load_photo_file(photo);
        ASSERT_EQ(w.photo_file.path, photo);

        // Told once, as the photo opens.
        if (m == mode::remote) {
            ASSERT_TRUE(olv_test::process_events_until([&] { return notices_named(peer, "BrushDamaged") > 0; }, 10000));
            EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join('\n').toStdString();
            EXPECT_EQ(log.count(told_title + QStringLiteral(": ")), 1);
        } else {
            ASSERT_EQ(boxes.titles.size(), 1) << boxes.titles.join('\n').toStdString();
            EXPECT_EQ(boxes.titles.front(), told_title);
        }
        const QString text = m == mode::remote ? peer.wait_for("BrushDamaged").value("Message").toString()
                                               : boxes.texts.value(0);
        EXPECT_TRUE(text.startsWith(QStringLiteral("The brush file %1 could not be read whole (%2).")
                                        .arg(QFileInfo(brush).absoluteFilePath(), QString::fromLatin1(c.problem))))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("keeps it as p.brush.damaged and writes a new brush file")))
            << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Its AI mask and AI shadow are not used")), packed || !c.settings_read)
            << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("Its settings could not be read")), !c.settings_read)
            << text.toStdString();

        // The rows kept are the file's, the others blank; no AI result.
        const int kept = rows_kept(w.image_mask_brush);
        EXPECT_GE(kept, c.rows_min);
        EXPECT_LE(kept, c.rows_max);
        EXPECT_FALSE(w.ai_mask_ready);
        EXPECT_FALSE(sv_compute::mask_non_uniform(w.image_mask_ai));
        EXPECT_FALSE(sv_compute::mask_non_uniform(w.image_ai_shadow));
        sv_brush_flag_cache::file_stamp stamp;
        ASSERT_TRUE(sv_brush_flag_cache::stamp_of(brush, stamp));
        sv_brush_file::ai_flags flags{true, true};
        ASSERT_TRUE(sv_brush_flag_cache::find(brush, stamp, flags));
        EXPECT_EQ(flags, sv_brush_file::ai_flags()) << "the strip's dot shows no AI mask";

        // A plain leave, as the box says, keeps the file byte for byte.
        leave_to(photos + "a.png");
        EXPECT_EQ(olv_test::read_all(brush), bytes);
        EXPECT_FALSE(QFileInfo::exists(aside));
        leave_to(photo);
        EXPECT_EQ(rows_kept(w.image_mask_brush), kept) << "read again from the file, not from the cache";

        // A stroke, then a leave: the file is kept aside first, and the new
        // one holds the rows kept and the stroke.
        for (int x = 0; x < width; ++x) {
            w.image_mask_brush.data[25 * width + x] = 255;
        }
        w.brush_markings_changed = true;
        leave_to(photos + "a.png");
        EXPECT_EQ(olv_test::read_all(aside), bytes);
        EXPECT_TRUE(sv_brush_file::whole_png(brush));
        EXPECT_TRUE(sv_brush_file::picture_decodes_whole(brush, QSize(2 * width, 2 * height)));
        mask_image saved;
        mask_image saved_ai;
        sarvelle_test::read_brush_channels(brush, saved, saved_ai);
        ASSERT_EQ(saved.width, width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned char expected = y == 25 ? 255 : y < kept ? marking(x, y) : 127;
                ASSERT_EQ(saved.data[y * width + x], expected) << x << ", " << y;
            }
        }
        EXPECT_FALSE(sv_compute::mask_non_uniform(saved_ai)) << "no partial AI mask is written back";

        // Nothing more is told for this photo.
        QCoreApplication::processEvents();
        if (m == mode::remote) {
            ASSERT_TRUE(peer.settle());
            EXPECT_EQ(notices_named(peer, "BrushDamaged"), 1);
            EXPECT_EQ(boxes.titles.size(), 0);
        } else {
            EXPECT_EQ(boxes.titles.size(), 1) << boxes.titles.join('\n').toStdString();
        }
        return;
    }

    // The runs start on a.png.
    ASSERT_EQ(w.photo_file.path, photos + "a.png");
    testing::internal::CaptureStdout();
    if (m == mode::folder_save) {
        w.slot_save_folder();
        EXPECT_TRUE(olv_test::process_events_until([&w] { return w.folder_run_photo.isEmpty(); }, 60000))
            << "the folder run did not end";
    } else {
        const scoped_file_system_user ordinary_user(m == mode::calculate_all_folder_unwritable);
        std::optional<full_while_writing> full;
        if (m == mode::calculate_all_disk_full) {
            full.emplace(w, photo, brush);
        }
        // Started as a person starts it: through its button's click (the
        // mask cell is not shown).
        ASSERT_TRUE(w.button_calculate_all->isEnabled());
        w.button_calculate_all->click();
    }
    QCoreApplication::processEvents();
    testing::internal::GetCapturedStdout();

    // Told once at the open (a log line: nobody is there), named in the
    // run's one word at its end.
    EXPECT_EQ(log.count(told_title + QStringLiteral(": The brush file %1 could not be read whole")
                                         .arg(QFileInfo(brush).absoluteFilePath())),
        1)
        << log.all().join('\n').toStdString();
    const QString reason = QStringLiteral("p.png (brush file damaged: %1)").arg(QString::fromLatin1(c.problem));
    if (names_taken || write_fails || ai_fails) {
        // The count leaves out every photo whose AI mask is not in its brush
        // file, and names it with the cause; the damaged file is named as it
        // stands, in the box and the notice alike.
        const QString told = remote ? peer.wait_for("FolderRunDone").value("Message").toString()
                                    : (boxes.titles.size() == 1 ? boxes.texts.front() : QString());
        EXPECT_EQ(boxes.titles, remote ? QStringList() : QStringList{"Calculate All in Folder"});
        const QString unsaved = QStringLiteral("p.png (AI mask unsaved, as its damaged brush file was not rewritten)");
        const QString failed = QStringLiteral("p.png (AI mask request failed: ") + ai_words + ")";
        const QString count = p_last ? QStringLiteral("1 of 2") : QStringLiteral("2 of 3");
        const QString cause = m == mode::calculate_all_folder_unwritable ? QStringLiteral("Permission denied")
                                                                         : QStringLiteral("File too large");
        QString expected;
        QStringList left_out;
        if (names_taken) {
            left_out = QStringList{unsaved};
            expected = count + " photos given an AI mask; not given an AI mask: " + unsaved +
                       "; brush files not read whole and not rewritten, their AI mask unsaved, as no name is left to "
                       "keep them aside (remove old .damaged copies of them, then calculate again): " +
                       reason;
        } else if (write_fails) {
            left_out = QStringList{unsaved};
            if (m == mode::calculate_all_folder_unwritable) {
                left_out.prepend("a.png (AI mask unsaved, as its brush file could not be written: " + cause + ")");
            }
            expected = QString::number(3 - left_out.size()) + " of 3 photos given an AI mask; not given an AI mask: " +
                       left_out.join(", ") +
                       "; brush files not read whole and not rewritten, their AI mask unsaved, as the new file could "
                       "not be written (they are left as they were): p.png (brush file damaged: " +
                       QString::fromLatin1(c.problem) + "; " + cause + ")";
        } else {
            left_out = QStringList{failed};
            expected = count + " photos given an AI mask; not given an AI mask: " + failed +
                       "; brush files not read whole, left as they were (nothing new to write into them): " + reason;
        }
        EXPECT_EQ(told, expected);
        if (remote) {
            const QVariantMap done = peer.wait_for("FolderRunDone");
            EXPECT_EQ(done.value("Done").toInt(), 1);
            EXPECT_EQ(done.value("Total").toInt(), 2);
            EXPECT_EQ(done.value("LeftOut").toStringList(), left_out);
            EXPECT_EQ(done.value("DamagedBrush").toStringList(), QStringList{reason});
        }
        // The damaged file stays where it was, byte for byte; no copy of it
        // is left beside it, nor a file half written.
        EXPECT_EQ(olv_test::read_all(brush), bytes);
        if (write_fails) {
            QStringList files{"a.png", "p.brush", "p.png", "q.brush", "q.png"};
            if (m == mode::calculate_all_disk_full) {
                files.prepend("a.brush");
            }
            EXPECT_EQ(sarvelle_test::entries(photos), files);
        }
        if (ai_fails) {
            EXPECT_FALSE(QFileInfo::exists(aside));
        }
        if (!names_taken) {
            return;
        }
    }
    if (names_taken) {
        // Nothing is written over the damaged file nor over the copies, and
        // the end names the cause and the remedy, not a copy never made.
        const QString told = remote ? peer.wait_for("FolderRunDone").value("Message").toString()
                                    : (boxes.titles.size() == 1 ? boxes.texts.front() : QString());
        EXPECT_EQ(boxes.titles, remote ? QStringList() : QStringList{"Calculate All in Folder"});
        EXPECT_TRUE(told.endsWith(QStringLiteral("; brush files not read whole and not rewritten, their AI mask "
                                                 "unsaved, as no name is left to keep them aside (remove old "
                                                 ".damaged copies of them, then calculate again): ") +
                                  reason))
            << told.toStdString();
        EXPECT_FALSE(told.contains(QStringLiteral("kept aside at their rewrite"))) << told.toStdString();
        EXPECT_EQ(olv_test::read_all(brush), bytes);
        EXPECT_EQ(olv_test::read_all(aside), QByteArray());
        EXPECT_EQ(olv_test::read_all(photos + "p.brush.1000.damaged"), QByteArray());
        return;
    }
    ASSERT_EQ(boxes.titles.size(), 1) << boxes.titles.join('\n').toStdString();
    if (m == mode::folder_save) {
        EXPECT_EQ(boxes.titles.front(), QStringLiteral("Save All in Folder"));
        EXPECT_EQ(boxes.texts.front(), QStringLiteral("2 of 3 photos saved; not saved: ") + reason);
        EXPECT_EQ(sarvelle_test::entries(out),
            (QStringList{"a_sv_transparent_background.png", "q_sv_transparent_background.png"}))
            << "no output from markings or an AI mask not read whole";
    } else {
        EXPECT_EQ(boxes.titles.front(), QStringLiteral("Calculate All in Folder"));
        EXPECT_TRUE(boxes.texts.front().endsWith(
            QStringLiteral("; brush files not read whole, kept aside at their rewrite: ") + reason))
            << boxes.texts.front().toStdString();
        EXPECT_TRUE(sarvelle_test::entries(out).isEmpty());
    }

    // Its AI mask was computed again and written, after the damaged file
    // was kept aside; the rows kept are the file's.
    EXPECT_EQ(olv_test::read_all(aside), bytes);
    ASSERT_TRUE(sv_brush_file::whole_png(brush));
    mask_image saved;
    mask_image saved_ai;
    sarvelle_test::read_brush_channels(brush, saved, saved_ai);
    const int kept = rows_kept(saved);
    EXPECT_GE(kept, c.rows_min);
    EXPECT_LE(kept, c.rows_max);
    EXPECT_TRUE(sv_compute::mask_non_uniform(saved_ai)) << "the AI mask computed again";
    EXPECT_TRUE(sv_brush_file::ai_flags_in_tags(olv::exiftool::read_tags(brush)).ai_mask);
}

std::string case_name(const testing::TestParamInfo<table_row>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_packed_" : "_grey_") +
           mode_name(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(table, damaged_brush_rows,
    testing::Combine(testing::ValuesIn(damage_cases), testing::Bool(),
        testing::Values(mode::interactive, mode::remote, mode::folder_save, mode::calculate_all)),
    case_name);

// The damage kind does not change what the end of the run says of a file
// that cannot be kept aside.
INSTANTIATE_TEST_SUITE_P(every_spare_name_taken, damaged_brush_rows,
    testing::Combine(testing::Values(damage_cases[1]), testing::Bool(),
        testing::Values(mode::calculate_all_names_taken, mode::calculate_all_names_taken_remote)),
    case_name);

// Nor of a file whose rewrite failed, or that had nothing new to take.
INSTANTIATE_TEST_SUITE_P(not_rewritten, damaged_brush_rows,
    testing::Combine(testing::Values(damage_cases[1]), testing::Bool(),
        testing::Values(mode::calculate_all_folder_unwritable, mode::calculate_all_disk_full,
            mode::calculate_all_ai_fails, mode::calculate_all_ai_fails_remote)),
    case_name);

// The rows a damaged picture gives are known good: the walk drops the rows
// of the compressed block where zlib met the error, which a plain inflate
// gives wrong.
TEST(damaged_brush_walk, drops_the_rows_of_the_block_that_failed)
{
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "grey");
        std::vector<int> offsets;
        int tags_at = 0;
        QByteArray bytes = brush_png(packed, QByteArray(), offsets, tags_at);
        ASSERT_TRUE(corrupt_mid_block(bytes, offsets, packed));
        QBuffer device(&bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const olv::png_rows rows = olv::check_png_rows(device, QSize(width, height), true);
        EXPECT_EQ(rows.outcome, olv::png_rows::verdict::damaged);
        EXPECT_EQ(rows.problem, QStringLiteral("corrupt compressed rows"));
        EXPECT_EQ(rows.rows_read, rows_per_chunk);
        ASSERT_FALSE(rows.image.isNull());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QRgb pixel = packed ? reinterpret_cast<const QRgb*>(rows.image.constScanLine(y))[x] : 0;
                const int red = packed ? qRed(pixel) : rows.image.constScanLine(y)[x];
                ASSERT_EQ(red, y < rows_per_chunk ? marking(x, y) : 0) << x << ", " << y;
            }
        }
    }
}

// The stream's own check fails though every chunk's checksum is right: no
// row is known good.
TEST(damaged_brush_walk, a_failed_stream_check_keeps_no_row)
{
    std::vector<int> offsets;
    int tags_at = 0;
    QByteArray bytes = brush_png(false, QByteArray(), offsets, tags_at);
    const int last = offsets.back();
    const int length = int(qFromBigEndian<quint32>(bytes.constData() + last));
    // The last byte of the stream is the last of its Adler-32 check.
    bytes[last + 8 + length - 1] = char(bytes[last + 8 + length - 1] ^ 0x01);
    fix_checksum(bytes, last);
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    const olv::png_rows rows = olv::check_png_rows(device, QSize(width, height), true);
    EXPECT_EQ(rows.outcome, olv::png_rows::verdict::damaged);
    EXPECT_EQ(rows.problem, QStringLiteral("its compressed rows fail their check"));
    EXPECT_EQ(rows.rows_read, 0);
}

} // namespace
