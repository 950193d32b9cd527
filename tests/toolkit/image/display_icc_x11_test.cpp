// The X11 display layer against a private Xvfb server: ICC profile bytes from
// the root-window properties, and the whole lookup in a child process that
// runs on the xcb platform.
#include "olv/image/display_platform.h"
#include "olv/image/monitor_profile.h"

#include "../../support/xvfb_server.h"

#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Xlib after every Qt header: it defines macros such as None, Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Readable QString values in assertion failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// A client connection that sets root-window properties.
class x_client
{
public:
    // XOpenDisplay returns null when it can't connect, and the constructor does not report that.
    // Check ok() before calling any other method, because they all use display_ unchecked.
    explicit x_client(const QByteArray& display) : display_(XOpenDisplay(display.constData())) {}
    ~x_client()
    {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    // The object owns the connection; a copy would close the same Display twice.
    x_client(const x_client&) = delete;
    x_client& operator=(const x_client&) = delete;

    bool ok() const { return display_ != nullptr; }

    void set_bytes(const char* property, Atom type, const QByteArray& bytes)
    {
        // Format 8 makes the length a byte count. PropModeReplace discards the previous value
        // together with its type and format, so a test can overwrite a property without removing
        // it first.
        XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, property, False), type, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
        // Xlib buffers requests. XSync sends them and waits until the server has handled them, so
        // a reader on another connection sees the new value rather than the old one.
        XSync(display_, False);
    }

    // Xlib takes format 32 data as an array of C long, even where long has 64 bits, hence the
    // element type. The length counts elements: {1, 2, 3, 4} is passed as 4 and becomes 16 bytes
    // on the server.
    void set_words(const char* property, const std::vector<long>& words)
    {
        XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, property, False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(words.data()),
                        static_cast<int>(words.size()));
        XSync(display_, False);
    }

    // Deleting a property that isn't set is no error, so this may be called at any time.
    // XInternAtom with False creates the atom if needed, so the name exists on the server
    // afterwards even though the property does not.
    void remove(const char* property)
    {
        XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, property, False));
        XSync(display_, False);
    }

private:
    Display* display_;
};

// Makes a valid sRGB profile that differs in its description, so a test can tell by that text, or
// by the bytes, which profile came back.
QByteArray profile_bytes(const wchar_t* description)
{
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetWide(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // With a null buffer this call only reports the size needed; the second call fills the array
    // allocated from it.
    cmsSaveProfileToMem(p, nullptr, &size);
    QByteArray bytes(static_cast<int>(size), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// A Qt message handler is a plain function without a context argument, so the list it fills has to
// be reachable statically. It keeps its content between uses; clear it before capturing.
QStringList& captured_messages()
{
    static QStringList messages;
    return messages;
}

void capture_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured_messages().append(message);
}

// One server is shared by the whole suite, while each test gets its own client connection and
// starts with both profile properties removed.
class x11_icc : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new olv_test::xvfb_server;
        start_error = server->start();
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // An empty string means the server started. The error is stored once for the suite and
        // asserted here, so each test fails with the reason and its body is skipped.
        ASSERT_EQ(start_error, std::string());
        client = std::make_unique<x_client>(server->display());
        ASSERT_TRUE(client->ok());
        client->remove("_ICC_PROFILE");
        client->remove("_ICC_PROFILE_1");
    }

    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when client may still be null or
        // have no connection.
        if (client && client->ok()) {
            client->remove("_ICC_PROFILE");
            client->remove("_ICC_PROFILE_1");
        }
        // The platform is set through a static function, so one installed by a test would
        // otherwise carry over into the next.
        olv::monitor_profile_helper::set_platform(nullptr);
    }

    std::optional<QByteArray> read(const char* property)
    {
        return olv::read_x11_icc_property(server->display(), QByteArray(property));
    }

    // Runs this binary's child test on the xcb platform against the server.
    void run_child(const QString& expected_description, bool expect_found)
    {
        // The child is a separate process, so what it should find is handed over in environment
        // variables, which DISABLED_default_layer_on_xcb reads back.
        QProcessEnvironment env;
        env.insert(QStringLiteral("OLV_EXPECTED_DESCRIPTION"), expected_description);
        env.insert(QStringLiteral("OLV_EXPECT_FOUND"), expect_found ? QStringLiteral("1") : QStringLiteral("0"));
        const olv_test::xcb_child_result child =
            olv_test::run_on_xcb(server->display(), QStringLiteral("x11_child.*"), env);
        EXPECT_TRUE(child.passed()) << child.output.toStdString();
    }

    static olv_test::xvfb_server* server;
    static std::string start_error;
    std::unique_ptr<x_client> client;
};

olv_test::xvfb_server* x11_icc::server = nullptr;
std::string x11_icc::start_error;

TEST(x11_icc_names, property_of_each_display)
{
    // The first argument is the display, the second the main display. The main one gets the bare
    // name wherever it stands, and the others keep their own index: (1, 1) gives _ICC_PROFILE, (0,
    // 1) gives _ICC_PROFILE_0.
    EXPECT_EQ(olv::x11_icc_property_name(0, 0), QByteArray("_ICC_PROFILE"));
    EXPECT_EQ(olv::x11_icc_property_name(1, 0), QByteArray("_ICC_PROFILE_1"));
    EXPECT_EQ(olv::x11_icc_property_name(12, 0), QByteArray("_ICC_PROFILE_12"));
    EXPECT_EQ(olv::x11_icc_property_name(0, 1), QByteArray("_ICC_PROFILE_0"));
    EXPECT_EQ(olv::x11_icc_property_name(1, 1), QByteArray("_ICC_PROFILE"));
}

TEST_F(x11_icc, property_bytes_are_read_whole)
{
    const QByteArray profile = profile_bytes(L"Root window profile");
    client->set_bytes("_ICC_PROFILE", XA_CARDINAL, profile);
    EXPECT_EQ(read("_ICC_PROFILE"), std::optional<QByteArray>(profile));
    EXPECT_FALSE(read("_ICC_PROFILE_1").has_value());

    // Larger than one X request: read in full, not cut at a request size.
    QByteArray large(700 * 1024 + 3, '\0');
    for (int i = 0; i < large.size(); ++i) {
        // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern, so misplaced
        // pieces show. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1.
        large[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    // The 716803 bytes are three more than a multiple of four. XGetWindowProperty counts offsets
    // and lengths in 32-bit units, so the tail needs the exact byte count.
    client->set_bytes("_ICC_PROFILE_1", XA_CARDINAL, large);
    const std::optional<QByteArray> got = read("_ICC_PROFILE_1");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), large.size());
    EXPECT_TRUE(*got == large);
}

TEST_F(x11_icc, unusable_properties_count_as_no_data)
{
    const QByteArray profile = profile_bytes(L"Root window profile");

    // SetUp's remove() has already created this atom, so here the name exists without a property;
    // the next line covers a name the server doesn't know.
    EXPECT_FALSE(read("_ICC_PROFILE").has_value()) << "missing";
    EXPECT_FALSE(read("_OLV_NO_SUCH_ATOM_ANYWHERE").has_value()) << "atom never made";

    client->set_bytes("_ICC_PROFILE", XA_CARDINAL, QByteArray());
    EXPECT_FALSE(read("_ICC_PROFILE").has_value()) << "empty";

    // The bytes are a valid profile, so only the property type can be the reason for the refusal.
    client->set_bytes("_ICC_PROFILE", XA_STRING, profile);
    EXPECT_FALSE(read("_ICC_PROFILE").has_value()) << "STRING type";

    client->set_words("_ICC_PROFILE", {1, 2, 3, 4});
    EXPECT_FALSE(read("_ICC_PROFILE").has_value()) << "format 32";

    EXPECT_FALSE(olv::read_x11_icc_property(QByteArray("unix:65531"), QByteArray("_ICC_PROFILE")).has_value())
        << "no server";
}

TEST_F(x11_icc, layer_maps_displays_to_properties)
{
    const QByteArray main_profile = profile_bytes(L"Main display");
    const QByteArray second_profile = profile_bytes(L"Second display");
    client->set_bytes("_ICC_PROFILE", XA_CARDINAL, main_profile);
    client->set_bytes("_ICC_PROFILE_1", XA_CARDINAL, second_profile);

    const std::shared_ptr<olv::display_platform> layer = olv::make_x11_display_platform(server->display());
    const int main = layer->main_display();
    ASSERT_EQ(main, 0); // the offscreen platform has one screen
    EXPECT_EQ(layer->icc_data(0), std::optional<QByteArray>(main_profile));
    // Display 1 is answered although there is one screen: the index selects the property name and
    // isn't checked against the screen count.
    EXPECT_EQ(layer->icc_data(1), std::optional<QByteArray>(second_profile));
    EXPECT_FALSE(layer->icc_data(2).has_value());
    EXPECT_FALSE(layer->icc_data(-1).has_value());
}

TEST_F(x11_icc, primary_display_profile_follows_the_root_window_property)
{
    olv::monitor_profile_helper::set_platform(olv::make_x11_display_platform(server->display()));
    olv::monitor_profile_helper helper;

    // The same helper is used while the property changes three times, so each lookup has to read
    // the property afresh. The caller closes every profile it gets.
    client->set_bytes("_ICC_PROFILE", XA_CARDINAL, profile_bytes(L"Calibrated panel"));
    cmsHPROFILE p = helper.get_primary_display_profile();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(p), QStringLiteral("Calibrated panel"));
    cmsCloseProfile(p);

    client->remove("_ICC_PROFILE");
    p = helper.get_primary_display_profile();
    ASSERT_NE(p, nullptr);
    // A missing property falls back to built-in sRGB, whereas unreadable data, tested below, gives
    // null.
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(p), QStringLiteral("sRGB built-in"));
    cmsCloseProfile(p);

    // Garbage in the property: refused by Little CMS, no crash, null.
    client->set_bytes("_ICC_PROFILE", XA_CARDINAL, QByteArray("garbage, not an ICC profile at all"));
    captured_messages().clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture_message);
    p = helper.get_primary_display_profile();
    // The previous handler is restored before the checks, so the list holds only messages from
    // this one lookup.
    qInstallMessageHandler(previous);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(captured_messages().contains(QStringLiteral("cmsOpenProfileFromMem failed")));
}

TEST_F(x11_icc, xcb_application_reads_the_root_window_profile)
{
    client->set_bytes("_ICC_PROFILE", XA_CARDINAL, profile_bytes(L"Calibrated panel"));
    run_child(QStringLiteral("Calibrated panel"), true);
    client->remove("_ICC_PROFILE");
    run_child(QStringLiteral("sRGB built-in"), false);
}

// Runs only as the child of xcb_application_reads_the_root_window_profile,
// with QT_QPA_PLATFORM=xcb and DISPLAY set to the test server.
TEST(x11_child, DISABLED_default_layer_on_xcb)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString expected = qEnvironmentVariable("OLV_EXPECTED_DESCRIPTION");
    const bool expect_found = qEnvironmentVariable("OLV_EXPECT_FOUND") == QStringLiteral("1");

    olv::monitor_profile_helper::set_platform(nullptr);
    olv::monitor_profile_helper helper;
    cmsHPROFILE primary = helper.get_primary_display_profile();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(primary), expected);
    cmsCloseProfile(primary);

    QWidget window;
    window.setGeometry(40, 40, 200, 150);
    window.show();
    bool found = false;
    // Unlike the primary lookup, the lookup for a window has no sRGB fallback: without a property
    // it returns null and leaves found false.
    cmsHPROFILE shown = helper.get_display_profile(&window, &found);
    EXPECT_EQ(found, expect_found);
    if (expect_found) {
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(olv::monitor_profile_helper::get_profile_description(shown), expected);
        cmsCloseProfile(shown);
    } else {
        EXPECT_EQ(shown, nullptr);
    }
}

} // namespace
