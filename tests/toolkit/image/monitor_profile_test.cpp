// Display profile lookup and profile texts, with a fake display layer on the
// offscreen platform. Little CMS allocations are counted for the whole binary
// so the tests can tell whether every looked-up profile was closed.
#include "olv/image/monitor_profile.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaType>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <lcms2_plugin.h>
#include <map>
#include <vector>

// Readable QString values in assertion failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// ---- Little CMS allocation counter -------------------------------------------------------------

std::atomic<long> live_cms_blocks{0};

// Counts a block only once the allocation has succeeded, because a failed request leaves nothing
// that counting_free would later take off again.
void* counting_malloc(cmsContext, cmsUInt32Number size)
{
    void* p = std::malloc(size);
    if (p != nullptr) {
        ++live_cms_blocks;
    }
    return p;
}

// Freeing null must leave the count alone, since no allocation was ever counted for it. Otherwise
// the total would sink below the number of live blocks and could hide a leak elsewhere.
void counting_free(cmsContext, void* p)
{
    if (p != nullptr) {
        --live_cms_blocks;
        std::free(p);
    }
}

// Resizing an existing block leaves the count as it was, even when realloc fails, because the old
// block then stays allocated. A null p makes realloc act as malloc, so a success there is a new
// block and adds one.
void* counting_realloc(cmsContext, void* p, cmsUInt32Number size)
{
    void* q = std::realloc(p, size);
    if (p == nullptr && q != nullptr) {
        ++live_cms_blocks;
    }
    return q;
}

// The three null entries are optional handlers. Little CMS fills them with defaults that go
// through the malloc, realloc and free functions given here, so those blocks are counted too.
cmsPluginMemHandler counting_handler = {
    {cmsPluginMagicNumber, 2060, cmsPluginMemHandlerSig, nullptr},
    counting_malloc,
    counting_free,
    counting_realloc,
    nullptr,
    nullptr,
    nullptr,
};

// Installed before any Little CMS call of this binary, so every block is seen
// by both the counting allocator and the counting free.
class cms_counting_environment : public testing::Environment
{
public:
    // Google Test runs this once, before the first test of the binary and so before a fixture
    // takes its baseline count.
    void SetUp() override
    {
        ASSERT_TRUE(cmsPlugin(&counting_handler));
        // First use of the library, so that later counts hold only objects.
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        // Reading a text here exercises that path once as well, so anything it might set up on
        // first use is already counted before a test compares totals.
        get_profile_info(p, cmsInfoDescription);
        cmsCloseProfile(p);
    }
};

// The pointer exists for the side effect of its initializer, which registers the environment
// before main runs. Google Test takes ownership and deletes the object, so nothing here may delete
// it.
[[maybe_unused]] testing::Environment* const cms_env = testing::AddGlobalTestEnvironment(new cms_counting_environment);

// ---- Profiles ----------------------------------------------------------------------------------

void set_text_tag(cmsHPROFILE profile, cmsTagSignature tag, const wchar_t* text)
{
    // Room for one translation is enough, since each text is stored for a single language and
    // country.
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    ASSERT_TRUE(cmsMLUsetWide(mlu, "en", "US", text));
    // cmsWriteTag stores its own duplicate of the text object, so the original still belongs to
    // this function and has to be freed. Without that the block counter would report it as left
    // open.
    ASSERT_TRUE(cmsWriteTag(profile, tag, mlu));
    cmsMLUfree(mlu);
}

// Saves in two passes: the call with a null buffer only reports the size needed, and the second
// call fills a buffer of exactly that size. EXPECT is used rather than ASSERT because ASSERT
// cannot be used in a function that returns a value.
QByteArray save(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    QByteArray bytes(static_cast<int>(size), '\0');
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    return bytes;
}

// ICC bytes of an sRGB profile whose description is the given text.
QByteArray profile_bytes(const wchar_t* description)
{
    // The profile is a temporary: the returned bytes are a separate copy, so it can be closed here
    // and adds nothing to the live block count.
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    set_text_tag(p, cmsSigProfileDescriptionTag, description);
    QByteArray bytes = save(p);
    cmsCloseProfile(p);
    return bytes;
}

// Accepts null and then gives an empty string, so a test may compare the description before it
// checks the pointer itself.
QString description_of(cmsHPROFILE profile)
{
    return olv::monitor_profile_helper::get_profile_description(profile);
}

// ---- Fake display layer --------------------------------------------------------------------------

struct fake_display
{
    // The id is what displays_in_rect returns and icc_data is asked for. It is independent of the
    // position in the list, which lets the tests tell list order from id order.
    int id;
    QRect geometry;
};

// Answers from plain fields that a test sets. Screen number and geometry are not linked, so a test
// that moves a window to another display must change screen as well. The counters and last_rect
// record what the helper asked for.
class fake_platform : public olv::display_platform
{
public:
    // Reported for whatever widget is passed in, so moving a window does not change it.
    int screen = 0;
    int main = 0;
    std::vector<fake_display> displays; // in list order
    std::map<int, QByteArray> icc;      // displays without an entry have no ICC data

    // The two counters let a test show that no lookup took place, which the returned profile alone
    // could not reveal.
    int rect_lookups = 0;
    int icc_lookups = 0;
    QRect last_rect;

    int screen_number(QWidget*) override { return screen; }

    // Returns ids in list order, not sorted, because the helper's choice among several displays
    // depends on that order.
    std::vector<int> displays_in_rect(const QRect& rect) override
    {
        ++rect_lookups;
        last_rect = rect;
        std::vector<int> ids;
        for (const fake_display& d : displays) {
            // One shared pixel is enough. A display at x 0 with width 1000 covers 0 to 999, so a
            // window that starts at x 1000 does not touch it.
            if (d.geometry.intersects(rect)) {
                ids.push_back(d.id);
            }
        }
        return ids;
    }

    int main_display() override { return main; }

    std::optional<QByteArray> icc_data(int display) override
    {
        ++icc_lookups;
        // Uses find rather than operator[], which would insert an empty entry. A display with no
        // entry gives nullopt, while an entry with empty bytes is returned as a value, and the
        // primary display test relies on having both cases.
        const auto it = icc.find(display);
        if (it == icc.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

// The list lives outside the fixture because a Qt message handler is a plain function pointer and
// cannot carry a test object with it. It therefore survives from one test to the next and has to
// be cleared.
QStringList& captured_messages()
{
    static QStringList messages;
    return messages;
}

void capture_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured_messages().append(message);
}

// Three displays side by side, listed as 2, 0, 1; display 0 is the main one.
// Displays 0 and 2 carry profiles named after them, display 1 has none.
class monitor_profile_fixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // A new fake for every test, so counters, screen number and added ICC entries start
        // afresh.
        fake = std::make_shared<fake_platform>();
        fake->displays = {{2, QRect(2000, 0, 1000, 1000)}, {0, QRect(0, 0, 1000, 1000)}, {1, QRect(1000, 0, 1000, 1000)}};
        fake->icc[0] = profile_bytes(L"Display zero");
        fake->icc[2] = profile_bytes(L"Display two");
        olv::monitor_profile_helper::set_platform(fake);
        captured_messages().clear();
        // Installed after the setup work, so messages logged before this point do not reach the
        // list.
        previous_handler = qInstallMessageHandler(capture_message);
        // Taken last, once the profiles made for the fake have been closed. What the count shows
        // above this value at the end was allocated by the test and not released.
        blocks_before = live_cms_blocks.load();
    }

    // Runs after the test body has ended, so helpers and receivers declared there are already
    // destroyed when the blocks are counted. Message handler and platform are global state and
    // must be put back, or the next test would work with this one's.
    void TearDown() override
    {
        qInstallMessageHandler(previous_handler);
        olv::monitor_profile_helper::set_platform(nullptr);
        EXPECT_EQ(live_cms_blocks.load(), blocks_before) << "Little CMS objects left open";
    }

    // Compares whole messages, not parts of them. The texts in the tests must therefore match the
    // logged ones letter for letter, including their spelling.
    bool logged(const QString& text) const { return captured_messages().contains(text); }

    // Shared with the helper class through set_platform, so a change made here during a test takes
    // effect on the next lookup.
    std::shared_ptr<fake_platform> fake;
    QtMessageHandler previous_handler = nullptr;
    long blocks_before = 0;
};

// Receives profile_changed and closes every profile it gets.
struct closing_receiver
{
    // These fields hold what the latest signal brought. They are copies, so they remain usable
    // after the profile has been closed.
    int calls = 0;
    bool last_was_null = false;
    QString last_description;
    QString last_profile_description;

    // The lambda holds a plain this pointer and the connection has no context object, so
    // destroying the receiver does not disconnect it. The helper must not emit once the receiver
    // is gone.
    void connect_to(olv::monitor_profile_helper& helper)
    {
        // Whoever receives the signal owns the profile and has to close it. The block count in the
        // fixture's TearDown would show a profile that neither side closed.
        QObject::connect(&helper, &olv::monitor_profile_helper::profile_changed, [this](cmsHPROFILE p, QString text) {
            ++calls;
            last_was_null = p == nullptr;
            last_description = text;
            // Has to be read before the profile is closed below, as the handle is invalid
            // afterwards. For a null profile the result is empty.
            last_profile_description = description_of(p);
            // Null does arrive here, namely when a display has ICC data that Little CMS refuses to
            // open.
            if (p != nullptr) {
                cmsCloseProfile(p);
            }
        });
    }
};

// ---- Profile texts -------------------------------------------------------------------------------

TEST(profile_info, texts_of_built_in_profiles)
{
    // Holds a maker function instead of a finished profile, so each profile is created inside its
    // own pass of the loop and closed there. The lambdas give creators with and without a context
    // parameter the same signature.
    struct row
    {
        const char* name;
        cmsHPROFILE (*make)();
        const char* description;
    };
    const row rows[] = {
        {"sRGB", [] { return cmsCreate_sRGBProfile(); }, "sRGB built-in"},
        {"Lab v4", [] { return cmsCreateLab4Profile(nullptr); }, "Lab identity built-in"},
        {"XYZ", [] { return cmsCreateXYZProfile(); }, "XYZ identity built-in"},
        {"NULL", [] { return cmsCreateNULLProfile(); }, "NULL profile built-in"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        cmsHPROFILE p = r.make();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(p), QString::fromLatin1(r.description));
        EXPECT_EQ(olv::monitor_profile_helper::get_profile_copyright(p), QStringLiteral("No copyright, use freely"));
        // The built-in profiles carry no manufacturer or model text, and a missing text reads as
        // empty rather than as an error.
        EXPECT_EQ(olv::monitor_profile_helper::get_profile_manufacturer(p), QString());
        EXPECT_EQ(olv::monitor_profile_helper::get_profile_model(p), QString());
        // The free function and the static member must give the same description for the same
        // profile.
        EXPECT_EQ(get_profile_info(p, cmsInfoDescription), QString::fromLatin1(r.description));
        cmsCloseProfile(p);
    }
}

TEST(profile_info, null_profile_and_missing_texts_give_empty_strings)
{
    // Qt treats a null QString and an empty one as equal, so these checks accept either.
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(nullptr), QString());
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_copyright(nullptr), QString());
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_manufacturer(nullptr), QString());
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_model(nullptr), QString());

    // A placeholder is a valid open profile without any tags. This separates a missing text from a
    // missing profile.
    cmsHPROFILE bare = cmsCreateProfilePlaceholder(nullptr);
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(bare), QString());
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_copyright(bare), QString());
    cmsCloseProfile(bare);
}

TEST(profile_info, each_kind_reads_its_own_tag_with_non_ascii_text)
{
    // Four different texts go into four tags, so a getter that read a neighbouring tag would
    // return the wrong one. The description also mixes accented Latin and Greek letters to check
    // the conversion to QString.
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    set_text_tag(p, cmsSigProfileDescriptionTag, L"\u00c9cran \u00df \u03a9 description");
    set_text_tag(p, cmsSigCopyrightTag, L"Copyright text");
    set_text_tag(p, cmsSigDeviceMfgDescTag, L"Maker text");
    set_text_tag(p, cmsSigDeviceModelDescTag, L"Model text");
    // Through saved bytes, as display profiles arrive.
    const QByteArray bytes = save(p);
    cmsCloseProfile(p);
    cmsHPROFILE q = cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(q, nullptr);
    // The literal is split after \x89 because a hex escape takes in all hex digits that follow,
    // and the c of the next word is one.
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(q),
              QString::fromUtf8("\xc3\x89" "cran \xc3\x9f \xce\xa9 description"));
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_copyright(q), QStringLiteral("Copyright text"));
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_manufacturer(q), QStringLiteral("Maker text"));
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_model(q), QStringLiteral("Model text"));
    cmsCloseProfile(q);
}

TEST(profile_info, text_is_cut_at_its_first_nul)
{
    // A stored multi-localized text may hold a NUL; everything after it is
    // not part of the text. Patch the 'X' of the saved UTF-16BE text to 0.
    QByteArray bytes = profile_bytes(L"LeftXRight");
    // The length is given explicitly because the literal begins with a NUL byte and would
    // otherwise be taken as empty.
    const QByteArray utf16 = QByteArray("\0L\0e\0f\0t\0X\0R", 12);
    const int at = bytes.indexOf(utf16);
    ASSERT_GE(at, 0);
    // Counted from the match, L, e, f and t have their low bytes at 1, 3, 5 and 7, and X has its
    // at 9. The high byte at 8 is already 0, so clearing this one byte turns X into a NUL
    // character. The length stays the same, so the offsets in the profile remain valid.
    bytes[at + 9] = '\0';
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(p), QStringLiteral("Left"));
    cmsCloseProfile(p);
}

// ---- Signal and construction ---------------------------------------------------------------------

TEST(monitor_profile_helper, signal_type_is_registered_and_no_screen_is_seen_at_start)
{
    olv::monitor_profile_helper helper;
    // The value -1 stands for no screen seen yet, and it is what makes the first window_moved
    // differ from a screen change.
    EXPECT_EQ(helper.last_screen_number, -1);
    // cmsHPROFILE is a typedef of void*, so the registered name must resolve to Qt's id for void
    // pointers.
    EXPECT_EQ(QMetaType::type("cmsHPROFILE"), static_cast<int>(QMetaType::VoidStar));
    const QMetaMethod signal = QMetaMethod::fromSignal(&olv::monitor_profile_helper::profile_changed);
    ASSERT_TRUE(signal.isValid());
    EXPECT_EQ(signal.methodSignature(), QByteArray("profile_changed(cmsHPROFILE,QString)"));
    // Qt looks the parameter type up by its name in the signature. An unregistered name would give
    // an unknown type here, and a queued connection could not copy the argument.
    EXPECT_EQ(signal.parameterType(0), static_cast<int>(QMetaType::VoidStar));
    EXPECT_EQ(signal.parameterType(1), static_cast<int>(QMetaType::QString));
}

// ---- window_moved --------------------------------------------------------------------------------

TEST_F(monitor_profile_fixture, first_move_only_records_the_screen)
{
    olv::monitor_profile_helper helper;
    closing_receiver receiver;
    receiver.connect_to(helper);
    // The windows are never shown; setting the geometry is enough for the helper to work out the
    // rectangle.
    QWidget window;
    window.setGeometry(2100, 100, 300, 200);
    fake->screen = 2; // not the main display, with a profile
    helper.window_moved(&window);
    EXPECT_EQ(helper.last_screen_number, 2);
    EXPECT_EQ(receiver.calls, 0);
    // Screen and rectangle both point at display 2, which has a profile. A lookup would thus have
    // succeeded, and the zero counts show that none was tried.
    EXPECT_EQ(fake->rect_lookups, 0);
    EXPECT_EQ(fake->icc_lookups, 0);
}

TEST_F(monitor_profile_fixture, move_within_the_same_screen_looks_nothing_up)
{
    olv::monitor_profile_helper helper;
    closing_receiver receiver;
    receiver.connect_to(helper);
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    helper.window_moved(&window);
    // Ten moves, from x 110 to x 560, while the fake keeps reporting screen 0. The decision rests
    // on the screen number and not on the position.
    for (int x = 110; x < 600; x += 50) {
        window.move(x, 120);
        helper.window_moved(&window);
    }
    EXPECT_EQ(helper.last_screen_number, 0);
    EXPECT_EQ(receiver.calls, 0);
    EXPECT_EQ(fake->rect_lookups, 0);
    EXPECT_EQ(fake->icc_lookups, 0);
}

TEST_F(monitor_profile_fixture, screen_change_without_receiver_closes_the_profile)
{
    olv::monitor_profile_helper helper;
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    // Records screen 0, so that the next call counts as a change.
    helper.window_moved(&window);
    window.move(2100, 100);
    fake->screen = 2;
    // Cleared after the first move, so the message checked below must come from the second one.
    captured_messages().clear();
    helper.window_moved(&window);
    EXPECT_EQ(helper.last_screen_number, 2);
    EXPECT_EQ(fake->icc_lookups, 1);
    // With nobody connected, the profile is still looked up once, but the helper keeps ownership
    // and has to close it itself.
    EXPECT_TRUE(logged("Profile not changed or nobody cares about it..."));
    // The fixture checks that the looked-up profile was closed.
}

TEST_F(monitor_profile_fixture, screen_change_with_receiver_emits_profile_and_description)
{
    olv::monitor_profile_helper helper;
    closing_receiver receiver;
    receiver.connect_to(helper);
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    helper.window_moved(&window);

    window.move(2100, 100);
    fake->screen = 2;
    helper.window_moved(&window);
    ASSERT_EQ(receiver.calls, 1);
    EXPECT_FALSE(receiver.last_was_null);
    // The first description is the one sent along with the signal, the second is read from the
    // received profile. Equal values show that both belong together and that the profile was still
    // open on arrival.
    EXPECT_EQ(receiver.last_description, QStringLiteral("Display two"));
    EXPECT_EQ(receiver.last_profile_description, QStringLiteral("Display two"));
    EXPECT_FALSE(logged("Profile not changed or nobody cares about it..."));

    // Going back to an earlier screen is a change too, since the comparison is made with the last
    // screen and not with every screen seen so far.
    window.move(100, 100);
    fake->screen = 0;
    helper.window_moved(&window);
    ASSERT_EQ(receiver.calls, 2);
    EXPECT_EQ(receiver.last_description, QStringLiteral("Display zero"));
}

TEST_F(monitor_profile_fixture, display_without_icc_data_emits_nothing)
{
    olv::monitor_profile_helper helper;
    closing_receiver receiver;
    receiver.connect_to(helper);
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    helper.window_moved(&window);

    window.move(1100, 100); // display 1 only
    fake->screen = 1;
    captured_messages().clear();
    helper.window_moved(&window);
    // The new screen is recorded although it gave no profile, so further moves on display 1 do not
    // count as changes.
    EXPECT_EQ(helper.last_screen_number, 1);
    EXPECT_EQ(receiver.calls, 0);
    EXPECT_TRUE(logged("Requested screen has no ICC profile assocciated"));
    EXPECT_TRUE(logged("Profile not changed or nobody cares about it..."));

    bool found = false;
    EXPECT_EQ(helper.get_display_profile(&window, &found), nullptr);
    EXPECT_FALSE(found);
    // The flag is only ever raised when ICC data is found, not lowered when there is none. Callers
    // must set it to false before the call.
    found = true; // left unchanged, not reset
    EXPECT_EQ(helper.get_display_profile(&window, &found), nullptr);
    EXPECT_TRUE(found);
}

TEST_F(monitor_profile_fixture, refused_icc_bytes_give_null_and_are_still_reported_as_found)
{
    // These 52 bytes are shorter than the 128-byte header of an ICC profile, so Little CMS cannot
    // open them.
    fake->icc[1] = QByteArray("this is not an ICC profile, only some text bytes....", 52);
    olv::monitor_profile_helper helper;
    QWidget window;
    window.setGeometry(1100, 100, 300, 200);

    bool found = false;
    captured_messages().clear();
    EXPECT_EQ(helper.get_display_profile(&window, &found), nullptr);
    // The flag says that the display had ICC data, not that the data was usable. A null result
    // with the flag set therefore means refused bytes, while null without it means no data.
    EXPECT_TRUE(found);
    EXPECT_TRUE(logged("cmsOpenProfileFromMem failed"));

    // A receiver gets the null profile with an empty description.
    closing_receiver receiver;
    receiver.connect_to(helper);
    window.move(100, 100);
    helper.window_moved(&window);
    window.move(1100, 100);
    fake->screen = 1;
    helper.window_moved(&window);
    // The signal is sent although the profile is null, unlike for a display without ICC data.
    // Receivers therefore have to cope with null.
    ASSERT_EQ(receiver.calls, 1);
    EXPECT_TRUE(receiver.last_was_null);
    EXPECT_EQ(receiver.last_description, QString());
}

TEST_F(monitor_profile_fixture, thousand_moves_between_screens_leak_nothing)
{
    for (bool with_receiver : {true, false}) {
        SCOPED_TRACE(with_receiver ? "with receiver" : "without receiver");
        // A baseline per pass, so that a leak is reported for the receiver setting that caused it
        // and not just at the end of the test.
        const long before = live_cms_blocks.load();
        olv::monitor_profile_helper helper;
        closing_receiver receiver;
        if (with_receiver) {
            receiver.connect_to(helper);
        }
        QWidget window;
        for (int i = 0; i < 1000; ++i) {
            const bool on_two = i % 2 == 1;
            window.setGeometry(on_two ? 2100 : 100, 100, 300, 200);
            fake->screen = on_two ? 2 : 0;
            helper.window_moved(&window);
        }
        // The first of the 1000 moves only records screen 0. The other 999 each switch between
        // screens 0 and 2, and each needs one lookup.
        EXPECT_EQ(fake->icc_lookups, 999);
        EXPECT_EQ(receiver.calls, with_receiver ? 999 : 0);
        EXPECT_EQ(live_cms_blocks.load(), before);
        // Both passes use the same fake, so its counter has to start again from zero. Helper and
        // receiver are created anew in each pass.
        fake->icc_lookups = 0;
    }
}

TEST_F(monitor_profile_fixture, null_widget_is_ignored)
{
    olv::monitor_profile_helper helper;
    helper.window_moved(nullptr);
    // The fake would report screen 0 even for a null widget, so the remaining -1 shows that its
    // answer was not taken over.
    EXPECT_EQ(helper.last_screen_number, -1);
    bool found = false;
    EXPECT_EQ(helper.get_display_profile(nullptr, &found), nullptr);
    EXPECT_FALSE(found);
}

// ---- Choice of display ---------------------------------------------------------------------------

TEST_F(monitor_profile_fixture, display_is_chosen_from_the_window_rectangle)
{
    struct row
    {
        const char* name;
        QRect window;
        bool found;
        const char* description; // nullptr: no profile
    };
    // The main display wins whenever the window touches it; otherwise the first listed one is
    // used. The window at x -500 with width 3000 reaches x 2499 and touches displays 2, 0 and 1,
    // yet main display 0 is chosen. The one at x 1900 reaches 2199 and touches 2 and 1, so 2 is
    // chosen. Display 1 alone gives nothing, with no fallback to the main display.
    const row rows[] = {
        {"main display only", QRect(100, 100, 300, 200), true, "Display zero"},
        {"listed-first display only", QRect(2100, 100, 300, 200), true, "Display two"},
        {"main and a display listed before it", QRect(-500, -500, 3000, 600), true, "Display zero"},
        {"main and display 1", QRect(900, 100, 300, 200), true, "Display zero"},
        {"two non-main displays: first listed", QRect(1900, 100, 300, 200), true, "Display two"},
        {"display without ICC data", QRect(1100, 100, 300, 200), false, nullptr},
        {"off every display", QRect(5000, 5000, 300, 200), false, nullptr},
        {"above every display", QRect(100, -400, 300, 200), false, nullptr},
    };
    olv::monitor_profile_helper helper;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget window;
        window.setGeometry(r.window);
        captured_messages().clear();
        bool found = false;
        cmsHPROFILE p = helper.get_display_profile(&window, &found);
        // The helper must ask for exactly the window's own rectangle, so that the rows test the
        // choice and not some shifted area.
        EXPECT_EQ(fake->last_rect, r.window);
        EXPECT_EQ(found, r.found);
        if (r.description == nullptr) {
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(description_of(p), QString::fromLatin1(r.description));
            cmsCloseProfile(p);
        }
        // The same without the flag.
        cmsHPROFILE q = helper.get_display_profile(&window);
        // The flag is optional. For rows without a profile, q is null and its description is
        // empty, so one comparison serves both cases.
        EXPECT_EQ(description_of(q), r.description ? QString::fromLatin1(r.description) : QString());
        if (q != nullptr) {
            cmsCloseProfile(q);
        }
    }
}

TEST_F(monitor_profile_fixture, window_off_every_display_is_logged)
{
    olv::monitor_profile_helper helper;
    QWidget window;
    window.setGeometry(5000, 5000, 300, 200);
    bool found = false;
    EXPECT_EQ(helper.get_display_profile(&window, &found), nullptr);
    EXPECT_TRUE(logged("Window is not displayed on any displays...?"));
    // The number of displays is logged as well, and with none found the helper must stop before it
    // asks for ICC data.
    EXPECT_TRUE(logged("The requested widget is displayed on 0 displays"));
    EXPECT_EQ(fake->icc_lookups, 0);
}

TEST_F(monitor_profile_fixture, child_widget_is_looked_up_at_its_desktop_position)
{
    olv::monitor_profile_helper helper;
    QWidget window;
    window.setGeometry(1900, 100, 400, 300);
    QWidget child(&window);
    // The child's own geometry is relative to its parent: 1900 + 150 gives x 2050 and 100 + 20
    // gives y 120. Used unconverted, x 150 would land on display 0.
    child.setGeometry(150, 20, 50, 40); // at x 2050: on display 2 only
    cmsHPROFILE p = helper.get_display_profile(&child);
    // The parent spans displays 1 and 2 and would also yield display 2, so the description alone
    // cannot show that the child's rectangle was used. This check does.
    EXPECT_EQ(fake->last_rect, QRect(2050, 120, 50, 40));
    EXPECT_EQ(description_of(p), QStringLiteral("Display two"));
    if (p != nullptr) {
        cmsCloseProfile(p);
    }
}

// ---- Primary display -----------------------------------------------------------------------------

TEST_F(monitor_profile_fixture, primary_display_profile)
{
    olv::monitor_profile_helper helper;

    // Needs no window: the display comes from main_display. The caller owns the result and closes
    // it, whether it came from the display or is the built-in fallback.
    cmsHPROFILE p = helper.get_primary_display_profile();
    EXPECT_EQ(description_of(p), QStringLiteral("Display zero"));
    ASSERT_NE(p, nullptr);
    cmsCloseProfile(p);

    // No ICC data: the built-in sRGB profile.
    fake->main = 1;
    captured_messages().clear();
    p = helper.get_primary_display_profile();
    EXPECT_EQ(description_of(p), QStringLiteral("sRGB built-in"));
    EXPECT_TRUE(logged("Requested screen has no ICC profile assocciated"));
    ASSERT_NE(p, nullptr);
    cmsCloseProfile(p);

    // Empty data counts as none.
    fake->icc[1] = QByteArray();
    p = helper.get_primary_display_profile();
    EXPECT_EQ(description_of(p), QStringLiteral("sRGB built-in"));
    ASSERT_NE(p, nullptr);
    cmsCloseProfile(p);

    // No main display at all.
    fake->main = -1;
    p = helper.get_primary_display_profile();
    EXPECT_EQ(description_of(p), QStringLiteral("sRGB built-in"));
    ASSERT_NE(p, nullptr);
    cmsCloseProfile(p);

    // Bytes that Little CMS refuses: null, not a silent sRGB.
    fake->main = 1;
    // Tries bytes shorter than a profile header, exactly as long as one, and far longer. All must
    // give null, so callers can tell damaged data from absent data, which yields sRGB.
    for (const QByteArray& garbage : {QByteArray(1, 'x'), QByteArray(128, '\0'), QByteArray(4096, '\xff')}) {
        fake->icc[1] = garbage;
        captured_messages().clear();
        EXPECT_EQ(helper.get_primary_display_profile(), nullptr);
        EXPECT_TRUE(logged("cmsOpenProfileFromMem failed"));
    }
}

// ---- Qt layer ------------------------------------------------------------------------------------

TEST(qt_display_platform, answers_from_qt_screens)
{
    olv::qt_display_platform layer;
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    const int main = layer.main_display();
    ASSERT_GE(main, 0);
    // The number of a display is its index in QGuiApplication::screens(), which is why it can be
    // used with at() here.
    EXPECT_EQ(screens.at(main), QGuiApplication::primaryScreen());

    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    // The rectangle starts at the centre of the primary screen, so it overlaps that screen
    // whatever its size.
    const std::vector<int> on_primary = layer.displays_in_rect(QRect(primary.center(), QSize(10, 10)));
    // Looks for the primary display in the list instead of expecting it alone, as other screens
    // may cover the same area.
    EXPECT_NE(std::find(on_primary.begin(), on_primary.end(), main), on_primary.end());

    QRect everything;
    for (QScreen* s : screens) {
        everything |= s->geometry();
    }
    // Moving the bounding rectangle right by its own width plus 100 puts it beyond the right edge
    // of the rightmost screen, so nothing can overlap.
    EXPECT_TRUE(layer.displays_in_rect(everything.translated(everything.width() + 100, 0)).empty());

    std::vector<int> all;
    for (int i = 0; i < screens.size(); ++i) {
        all.push_back(i);
    }
    // Comparing with 0, 1, 2 and so on also fixes the order: the layer must list displays by
    // ascending index.
    EXPECT_EQ(layer.displays_in_rect(everything), all);

    QWidget window;
    window.setGeometry(QRect(primary.topLeft() + QPoint(10, 10), QSize(100, 100)));
    EXPECT_EQ(layer.screen_number(&window), main);
    EXPECT_EQ(layer.screen_number(nullptr), -1);
    EXPECT_FALSE(layer.icc_data(main).has_value());
}

TEST(qt_display_platform, default_layer_off_x11_gives_srgb_for_the_primary_display)
{
    // The expectations below hold off X11, so the test stops here when it is run on that platform.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // This test does not use the fixture, so it selects the default layer itself instead of
    // relying on what ran before.
    olv::monitor_profile_helper::set_platform(nullptr);
    olv::monitor_profile_helper helper;
    cmsHPROFILE p = helper.get_primary_display_profile();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(description_of(p), QStringLiteral("sRGB built-in"));
    cmsCloseProfile(p);

    QWidget window;
    window.setGeometry(QRect(QGuiApplication::primaryScreen()->geometry().topLeft(), QSize(50, 50)));
    bool found = false;
    // Without ICC data a window lookup gives null, whereas the primary display lookup above falls
    // back to sRGB.
    EXPECT_EQ(helper.get_display_profile(&window, &found), nullptr);
    EXPECT_FALSE(found);
}

} // namespace
