// The window's colour lookup table: the identity table at construction, the
// expansion into the 2^24-word colour table, loading LUT files by suffix,
// the skip of an unchanged file, reader failures, the missing-file box and
// the removal of the LUT.

#include "support/window_fixture.h"

#include "../../support/lut_tables.h"
#include "../../support/modal_dialog.h"

#include "olv/image/lut_rgba_variable.h"
#include "olv/widgets/lineedit.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

constexpr std::size_t full_count = std::size_t(1) << 24;
constexpr std::uint32_t pure_red = 0xFF0000u;

// The 8-bit level of a component, limited to 0..1 first.
std::uint32_t level(float x)
{
    if (!(x > 0.0f)) {
        return 0;
    }
    if (x >= 1.0f) {
        return 255;
    }
    return static_cast<std::uint32_t>(static_cast<int>(x * 255 + 0.5));
}

std::uint32_t pack(const olv::lut_entry& e)
{
    return level(e.a) << 24 | level(e.r) << 16 | level(e.g) << 8 | level(e.b);
}

// The first index whose word is not 0xFF000000 | i, or full_count.
std::size_t first_non_identity(const lut_full_table& table)
{
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.data[i] != (0xFF000000u | static_cast<std::uint32_t>(i))) {
            return i;
        }
    }
    return full_count;
}

std::vector<std::uint32_t> words_of(const lut_full_table& table)
{
    return std::vector<std::uint32_t>(table.data, table.data + table.count);
}

// The table holds the identity entries of edge e, bit for bit.
void expect_identity_entries(const olv::lut_rgba_variable& table, std::uint32_t e)
{
    const olv::lut_rgba_variable identity = lut_test::identity_table(e);
    ASSERT_EQ(table.edge_length, e);
    ASSERT_EQ(table.entries.size(), identity.entries.size());
    EXPECT_EQ(std::memcmp(table.entries.data(), identity.entries.data(), identity.entries.size() * sizeof(olv::lut_entry)), 0);
}

// Hand-made edge-2 tables. Each maps pure red to a colour of its own and
// every other grid point to black, so a table read by the wrong reader (or
// with the wrong axis order) shows in the pure-red word.

// .cube: red fastest.
QByteArray cube_text()
{
    QByteArray text = "TITLE \"red\"\nLUT_3D_SIZE 2\n";
    for (int n = 0; n < 8; ++n) {
        text += n == 1 ? "0.2 0.4 0.6\n" : "0 0 0\n";
    }
    return text;
}
constexpr std::uint32_t cube_red_word = 0xFF336699u;

// .3dl: a 10-bit shaper line, then blue fastest.
QByteArray dl3_text()
{
    QByteArray text = "0 1023\n";
    for (int n = 0; n < 8; ++n) {
        text += n == 4 ? "512 256 768\n" : (n == 7 ? "1023 1023 1023\n" : "0 0 0\n");
    }
    return text;
}
constexpr std::uint32_t dl3_red_word = 0xFF8040BFu;

// .olvlut: entries in grid order (blue fastest), each [red, green, blue, alpha].
QByteArray olvlut_text()
{
    QByteArray text = "{\"title\": \"red\", \"edge_length\": 2, \"values\": [";
    for (int n = 0; n < 8; ++n) {
        text += n ? ", " : "";
        text += n == 4 ? "[0.8, 0.6, 0.4, 1.0]" : "[0.0, 0.0, 0.0, 1.0]";
    }
    return text + "]}";
}
constexpr std::uint32_t olvlut_red_word = 0xFFCC9966u;

// A critical box's title, text and buttons, read by a modal action.
struct box_seen
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool parented_to_window = false;
};

olv_test::modal_action record(box_seen& seen, QWidget* window)
{
    return [&seen, window](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = box->standardButtons();
        if (QAbstractButton* button = box->defaultButton()) {
            seen.default_button = box->standardButton(button);
        }
        seen.parented_to_window = box->parentWidget() == window;
    };
}

// Fails the test and closes every modal box that shows up while it lives,
// so a box nobody expected cannot block a test.
class no_box_expected
{
public:
    no_box_expected()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
                const auto* box = qobject_cast<QMessageBox*>(dialog);
                ADD_FAILURE() << "unexpected box: " << (box != nullptr ? box->text().toStdString() : std::string());
                dialog->reject();
            }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

class lut_loading : public window_fixture
{
protected:
    lut_loading()
    {
        set_text(&MainWindow::le_lut, QString());
        EXPECT_TRUE(dir.isValid());
    }

    // For tests that expect a box and answer it with a driver.
    void allow_boxes() { guard_.reset(); }

    // Loads path while a driver records the box that shows and clicks Ok.
    box_seen load_answering_ok(const QString& p)
    {
        box_seen seen;
        olv_test::modal_dialog_driver driver(
            olv_test::then(record(seen, window.get()), olv_test::click_button(QDialogButtonBox::Ok)));
        window->load_lut(p);
        seen.shown = driver.acted();
        return seen;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes the file and sets its modification time.
    QString write(const QString& name, const QByteArray& bytes, const QDateTime& time = file_time(0))
    {
        const QString p = path(name);
        QFile file(p);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        file.flush();
        EXPECT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
        file.close();
        return p;
    }

    static QDateTime file_time(int seconds)
    {
        return QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC).addSecs(seconds);
    }

    QString shown() const { return window->le_lut->text(); }
    QString stored() const { return window->settings.value(QStringLiteral("path_lut"), QStringLiteral("unset")).toString(); }
    std::uint32_t word(std::uint32_t colour) const { return window->lut_full.data[colour]; }

    QTemporaryDir dir;

private:
    std::unique_ptr<no_box_expected> guard_ = std::make_unique<no_box_expected>();
};

// ---------------------------------------------------------------------------
// Construction and expansion

TEST_F(lut_loading, construction_holds_the_identity_table_and_no_expansion)
{
    const olv::lut_rgba_variable& lut = window->lut;
    expect_identity_entries(lut, 17);
    EXPECT_FALSE(lut.has_packed());
    EXPECT_TRUE(lut.title.empty());
    // Blue runs fastest in the entries: grid point (16, 0, 0) is pure red.
    const olv::lut_entry& red = lut.entries[16 * 17 * 17];
    EXPECT_EQ(red.r, 1.0f);
    EXPECT_EQ(red.g, 0.0f);
    EXPECT_EQ(red.b, 0.0f);

    // Nothing reads an expansion before a LUT file is loaded: none is made.
    EXPECT_EQ(window->lut_full.data, nullptr);
    EXPECT_EQ(window->lut_full.count, 0u);

    // Expanded on demand: the identity, 16-byte aligned.
    window->calc_lut_full();
    ASSERT_EQ(window->lut_full.count, full_count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(window->lut_full.data) % 16, 0u);
    EXPECT_EQ(first_non_identity(window->lut_full), full_count);
    EXPECT_EQ(word(0xC80A3Cu), 0xFFC80A3Cu);
}

TEST_F(lut_loading, expansion_equals_the_trilinear_lookup_of_every_colour)
{
    for (const std::uint32_t e : {2u, 5u, 17u, 33u}) {
        window->lut = lut_test::random_table(e, 49 + e);
        for (const int cores : {1, 7}) {
            SCOPED_TRACE("edge " + std::to_string(e) + ", cores " + std::to_string(cores));
            set_core_count(cores);
            window->lut_full.allocate(full_count);
            std::fill(window->lut_full.data, window->lut_full.data + full_count, 0u);
            window->calc_lut_full();
            std::size_t wrong = 0;
            std::size_t first_wrong = full_count;
            // Every 7th colour and every colour with a component at 0 or 255.
            for (std::size_t i = 0; i < full_count; ++i) {
                const int r = static_cast<int>(i >> 16);
                const int g = static_cast<int>((i >> 8) & 255);
                const int b = static_cast<int>(i & 255);
                const bool edge = r == 0 || r == 255 || g == 0 || g == 255 || b == 0 || b == 255;
                if (!edge && i % 7 != 0) {
                    continue;
                }
                if (window->lut_full.data[i] != pack(window->lut.lookup_256(r, g, b))) {
                    if (wrong++ == 0) {
                        first_wrong = i;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u) << "first at colour " << std::hex << first_wrong;
        }
    }
}

TEST_F(lut_loading, expansion_values_of_small_tables)
{
    struct row
    {
        const char* name;
        olv::lut_entry entry;
        std::uint32_t expected;
    };
    // Edge-2 tables whose eight entries are all the same: every colour gets
    // the same word. Components outside 0..1 are limited before packing.
    const row rows[] = {
        {"opaque black", {0.0f, 0.0f, 0.0f, 1.0f}, 0xFF000000u},
        {"levels", {0.6f, 0.4f, 0.2f, 0.25f}, 0x40336699u},
        {"out of range", {1.002f, -3.0f, 1e30f, -1e30f}, 0x00FF00FFu},
        {"just above 1", {1.0000001f, 1.5f, 2.0f, 1.002f}, 0xFFFFFFFFu},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->lut = lut_test::table_of(2, [&](std::uint32_t, std::uint32_t, std::uint32_t) { return r.entry; });
        window->calc_lut_full();
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < full_count; ++i) {
            wrong += window->lut_full.data[i] != r.expected ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(lut_loading, expansion_is_timed_and_replaces_a_block_of_another_size)
{
    window->lut_full.allocate(16);
    testing::internal::CaptureStdout();
    window->calc_lut_full();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("calc_lut_full"), std::string::npos) << report;
    ASSERT_EQ(window->lut_full.count, full_count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(window->lut_full.data) % 16, 0u);
    EXPECT_EQ(first_non_identity(window->lut_full), full_count);
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(lut_loading, the_reader_is_chosen_by_the_case_sensitive_suffix)
{
    struct row
    {
        const char* name;
        QByteArray text;
        std::uint32_t red_word;
    };
    const row rows[] = {
        // Neighbouring rows give different words, so every load shows.
        {"a.olvlut", olvlut_text(), olvlut_red_word},
        {"b.3dl", dl3_text(), dl3_red_word},
        {"c.cube", cube_text(), cube_red_word},
        // Any other ending goes to the .3dl reader, capitals included.
        {"d.CUBE", dl3_text(), dl3_red_word},
        {"e.cube", cube_text(), cube_red_word},
        {"f.OLVLUT", dl3_text(), dl3_red_word},
        {"g.olvlut", olvlut_text(), olvlut_red_word},
        {"h.txt", dl3_text(), dl3_red_word},
        {"i.cube", cube_text(), cube_red_word},
        {"cube", dl3_text(), dl3_red_word},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString p = write(r.name, r.text);
        window->load_lut(p);
        EXPECT_EQ(shown(), p);
        EXPECT_EQ(stored(), p);
        EXPECT_EQ(window->lut.edge_length, 2u);
        EXPECT_EQ(word(pure_red), r.red_word);
        EXPECT_EQ(word(0), 0xFF000000u);
    }
}

TEST_F(lut_loading, cube_text_in_a_capitalised_cube_file_is_refused_by_the_3dl_reader)
{
    allow_boxes();
    const QString good = write("good.cube", cube_text());
    window->load_lut(good);
    ASSERT_EQ(word(pure_red), cube_red_word);

    const QString p = write("X.CUBE", cube_text());
    const box_seen seen = load_answering_ok(p);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "Error");
    EXPECT_TRUE(seen.text.startsWith("ERROR while loading 3DL LUT: ")) << seen.text.toStdString();
    EXPECT_EQ(word(pure_red), cube_red_word);
}

TEST_F(lut_loading, an_unchanged_file_is_not_read_again)
{
    const QString p = write("look.cube", cube_text(), file_time(0));
    window->load_lut(p);
    ASSERT_EQ(word(pure_red), cube_red_word);

    // New content, same modification time: the loaded table stays.
    QByteArray changed = cube_text();
    changed.replace("0.2 0.4 0.6", "1 1 1");
    write("look.cube", changed, file_time(0));
    testing::internal::CaptureStdout();
    window->load_lut(p);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(word(pure_red), cube_red_word);
    EXPECT_EQ(report.find("calc_lut_full"), std::string::npos) << "expanded again";

    // A later modification time: read again.
    write("look.cube", changed, file_time(10));
    window->load_lut(p);
    EXPECT_EQ(word(pure_red), 0xFFFFFFFFu);

    // Another path shown in between: the same file is read again even with
    // its old time.
    const QString other = write("other.3dl", dl3_text());
    window->load_lut(other);
    ASSERT_EQ(word(pure_red), dl3_red_word);
    write("look.cube", cube_text(), file_time(10));
    window->load_lut(p);
    EXPECT_EQ(word(pure_red), cube_red_word);
}

// A file that cannot be read changes nothing: the field, the stored
// "path_lut", the table and its expansion keep the table loaded before, and
// the box names the file after the reader's message.
TEST_F(lut_loading, a_reader_failure_shows_its_message_and_keeps_the_table_loaded_before)
{
    allow_boxes();
    const QString good = write("good.cube", cube_text(), file_time(100));
    window->load_lut(good);
    ASSERT_EQ(word(pure_red), cube_red_word);
    const std::vector<std::uint32_t> before = words_of(window->lut_full);

    // No LUT_3D_SIZE; older than the good file.
    const QString bad = write("bad.cube", "0 0 0\n1 1 1\n", file_time(0));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const box_seen seen = load_answering_ok(bad);
        // A second load of the same path reads the file again.
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.title, "Error");
        EXPECT_EQ(seen.text.toStdString(), "ERROR while loading CUBE LUT: One dimensional LUTs are not supported.\n"
                                           "The lookup table " + bad.toStdString() + " was not loaded.");
        EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_TRUE(seen.parented_to_window);
        EXPECT_EQ(shown().toStdString(), good.toStdString());
        EXPECT_EQ(stored().toStdString(), good.toStdString());
        EXPECT_TRUE(words_of(window->lut_full) == before);
        EXPECT_EQ(window->lut.edge_length, 2u);
    }

    // Mended in place with its old time: the next load reads it.
    QByteArray mended = cube_text();
    mended.replace("0.2 0.4 0.6", "1 1 1");
    write("bad.cube", mended, file_time(0));
    window->load_lut(bad);
    EXPECT_EQ(word(pure_red), 0xFFFFFFFFu);
}

TEST_F(lut_loading, a_fifo_is_refused_without_waiting_for_a_writer)
{
    allow_boxes();
    const QString fifo = path("pipe.cube");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const box_seen seen = load_answering_ok(fifo);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "Error");
    EXPECT_TRUE(seen.text.startsWith("ERROR while loading CUBE LUT: ")) << seen.text.toStdString();
    EXPECT_EQ(window->lut_full.data, nullptr);
}

TEST_F(lut_loading, a_packed_table_is_expanded_as_a_copy_and_dropped_when_entries_are_read)
{
    const olv::lut_rgba_variable packed
        = lut_test::packed_table([](std::uint32_t i) { return ((i >> 4) & 0xFF) << 24 | (~i & 0xFFFFFFu); });
    const QString p = path("full.olvlut");
    ASSERT_TRUE(packed.save_as_olvlut(p, "full", "test", QString()));

    window->load_lut(p);
    ASSERT_TRUE(window->lut.has_packed());
    EXPECT_TRUE(std::equal(packed.packed.data, packed.packed.data + full_count, window->lut_full.data));

    // Entries read afterwards replace the packed table.
    window->load_lut(write("after.cube", cube_text()));
    EXPECT_FALSE(window->lut.has_packed());
    EXPECT_EQ(word(pure_red), cube_red_word);
}

// ---------------------------------------------------------------------------
// Removal and the missing file

TEST_F(lut_loading, an_empty_path_removes_the_lut)
{
    window->load_lut(write("look.cube", cube_text()));
    ASSERT_EQ(word(pure_red), cube_red_word);

    window->load_lut(QString());
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(stored(), "");
    // Identity at the table's own edge length; the expansion is released.
    expect_identity_entries(window->lut, 2);
    EXPECT_EQ(window->lut_full.data, nullptr);
    EXPECT_EQ(window->lut_full.count, 0u);
}

TEST_F(lut_loading, removing_an_edge_256_table_frees_its_tables)
{
    // Packed.
    window->lut = lut_test::packed_table([](std::uint32_t) { return 0x12345678u; });
    window->calc_lut_full();
    ASSERT_EQ(word(pure_red), 0x12345678u);
    window->load_lut(QString());
    EXPECT_EQ(window->lut_full.data, nullptr);
    EXPECT_FALSE(window->lut.has_packed());
    expect_identity_entries(window->lut, 17);

    // Held as entries, with no packed table.
    window->lut = olv::lut_rgba_variable();
    window->lut.edge_length = 256;
    window->lut.entries.assign(full_count, olv::lut_entry{0.5f, 0.5f, 0.5f, 1.0f});
    window->calc_lut_full();
    ASSERT_EQ(word(pure_red), 0xFF808080u);
    window->load_lut(QString());
    EXPECT_EQ(window->lut_full.data, nullptr);
    EXPECT_FALSE(window->lut.has_packed());
    expect_identity_entries(window->lut, 17);

    // Expanded again later, the identity it stands for.
    window->calc_lut_full();
    EXPECT_EQ(first_non_identity(window->lut_full), full_count);
}

TEST_F(lut_loading, a_missing_file_is_loaded_after_retry_once_it_is_back)
{
    allow_boxes();
    const QString p = path("later.3dl");
    box_seen seen;
    olv_test::modal_dialog_driver driver(olv_test::then(
        [&](QWidget& modal) {
            record(seen, window.get())(modal);
            write("later.3dl", dl3_text());
        },
        olv_test::click_button(QDialogButtonBox::Retry)));
    window->load_lut(p);
    ASSERT_TRUE(driver.acted());
    EXPECT_EQ(seen.title, "Error: Couldn't open " + p);
    EXPECT_EQ(seen.text, "Couldn't open: " + p + "\nDoes it still exist? Is the drive plugged in / reachable?");
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Retry | QMessageBox::Cancel));
    EXPECT_EQ(seen.default_button, QMessageBox::Retry);
    EXPECT_FALSE(seen.parented_to_window);
    EXPECT_EQ(shown(), p);
    EXPECT_EQ(stored(), p);
    EXPECT_EQ(word(pure_red), dl3_red_word);
}

TEST_F(lut_loading, giving_up_on_a_missing_file_removes_the_lut)
{
    allow_boxes();
    struct row
    {
        const char* name;
        olv_test::modal_action action;
    };
    const row rows[] = {
        {"Cancel", olv_test::click_button(QDialogButtonBox::Cancel)},
        {"closed", olv_test::reject()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->load_lut(write("look.cube", cube_text()));
        ASSERT_EQ(word(pure_red), cube_red_word);

        olv_test::modal_dialog_driver driver(r.action);
        window->load_lut(path("gone.cube"));
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(shown(), "");
        EXPECT_EQ(stored(), "");
        expect_identity_entries(window->lut, 2);
        EXPECT_EQ(window->lut_full.data, nullptr);
    }
}

} // namespace
