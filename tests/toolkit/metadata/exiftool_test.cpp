#include "olv/metadata/exiftool.h"
#include "olv/metadata/exiftool_data.h"
#include "olv/metadata/exiftool_worker.h"
#include "../../support/test_paths.h"

#include "../../support/disk_quota.h"
#include "../../support/exiftool_test_support.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace {

using olv::exif_tag_map;
using olv::exiftool;
using olv_test::message_recorder;

// Initialising this constant registers the environment before main() runs, which googletest needs
// because environments must be known before RUN_ALL_TESTS. Googletest takes ownership of the
// object, so nothing here deletes it.
const ::testing::Environment* const worker_env =
    ::testing::AddGlobalTestEnvironment(new olv_test::worker_environment);

// Turns a map into one line for failure messages: {{"A", "1"}, {"B", "2"}} gives "A=1; B=2; ".
std::string show(const exif_tag_map& tags)
{
    std::string text;
    for (const auto& [name, value] : tags) {
        text += name.toStdString() + "=" + value.toStdString() + "; ";
    }
    return text;
}

// The arguments of every command the stand-in read, without execute lines.
QList<QByteArray> commands(const QByteArray& input)
{
    QList<QByteArray> list;
    QByteArray current;
    for (const QByteArray& line : input.split('\n')) {
        // Matches by prefix, so a command line that itself began with "-execute" would be taken
        // for the end of a command.
        if (line.startsWith("-execute")) {
            // "text\n" + "\n-execute<id>\n": the line before the execute line
            // is the separator line and is empty.
            if (current.endsWith("\n\n")) {
                // Takes off the separator line and nothing else: "F\n\n-execute1\n" collects
                // "F\n\n" and is listed as "F\n". The empty first line of a write command stays,
                // since it is not at the end.
                current.chop(1);
            }
            list.append(current);
            current.clear();
        } else {
            // split() removed the line feed, so it is put back. Text after the last execute line,
            // including the empty piece behind the final line feed, stays in current and is not
            // listed.
            current += line + '\n';
        }
    }
    return list;
}

// Saves a plain 8 x 6 picture. The format is passed explicitly, so names without an extension such
// as "dec" work too. ValuesReadBackAsWritten relies on the width of 8.
bool make_image(const QString& path, const char* format)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image.save(path, format);
}

// Waits (processing events) until a message containing part was logged.
bool wait_for_message(const QString& part, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    // The log is looked at before the clock, so a message that is already there is found even with
    // a timeout of 0.
    while (!message_recorder::contains(part)) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        // Events have to be processed here: process output that arrives through the event loop
        // would otherwise not be logged while this loop waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Through the stand-in: what is sent and how replies are read.

class ExiftoolTags : public olv_test::stand_in_test
{
protected:
    // The base class is set up first because path(), the environment and the mode are used right
    // after it. The empty reply file exists before a test starts, so a test that sets no reply
    // gets an empty one. photo.jpg is just a name at this point; tests that need a real picture
    // create it.
    void SetUp() override
    {
        stand_in_test::SetUp();
        reply_file_ = path("reply.txt");
        env_.set("OLV_FAKE_EXIFTOOL_REPLY", reply_file_.toUtf8());
        set_mode("reply");
        set_reply("");
        file_ = path("photo.jpg");
    }

    // Replaces the whole reply. The file is closed on return, so the text is on disk before the
    // next command is sent. A failed ASSERT leaves this helper but not the calling test.
    void set_reply(const QByteArray& text)
    {
        QFile file(reply_file_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QString reply_file_;
    QString file_;
};

// Runs the parser over one reply per case. A line counts when it has the form "-name=value"; it is
// split at its first '=', and both halves are trimmed, so "-  Make  =   Canon EOS \t" gives "Make"
// and "Canon EOS".
TEST_F(ExiftoolTags, ReplyLinesBecomeTheMap)
{
    struct parse_case
    {
        const char* what;
        QByteArray reply;
        exif_tag_map expected;
    };
    // The reply with the zero byte needs its length of 15 spelled out, because a QByteArray built
    // from a plain C string would end at the zero. The expected map still has B, whose line is cut
    // short, but not C, which follows the zero.
    const std::vector<parse_case> cases{
        {"plain line", "-Orientation=Rotate 90 CW\n", {{"Orientation", "Rotate 90 CW"}}},
        {"blanks trimmed", "-  Make  =   Canon EOS \t\n", {{"Make", "Canon EOS"}}},
        {"no '=' and empty lines ignored",
         "\n-A=1\n\nno equals sign\n    1 image files read\n\n-B=2\n",
         {{"A", "1"}, {"B", "2"}}},
        {"later line wins", "-A=first\n-B=x\n-A=second\n", {{"A", "second"}, {"B", "x"}}},
        {"value keeps its '='", "-Description=a=b=c\n-Formula= x = y \n",
         {{"Description", "a=b=c"}, {"Formula", "x = y"}}},
        {"empty value", "-Comment=\n", {{"Comment", ""}}},
        {"reply cut at a zero byte", QByteArray("-A=1\n-B=2\0-C=3\n", 15), {{"A", "1"}, {"B", "2"}}},
        {"UTF-8 values", "-Artist=J\xc3\xb6rg \xe2\x82\xac\n", {{"Artist", QString::fromUtf8("J\xc3\xb6rg \xe2\x82\xac")}}},
        {"nothing", "", {}},
    };
    ASSERT_TRUE(make_image(file_, "JPG"));
    for (const parse_case& c : cases) {
        // Names the case in a failure, which the line number alone could not do inside a loop.
        SCOPED_TRACE(c.what);
        set_reply(c.reply);
        const exif_tag_map tags = exiftool::read_tags(file_);
        EXPECT_EQ(tags, c.expected) << show(tags);
    }
}

// The second argument adds "-G1" ahead of the path, and the group then stays part of the map's
// key. Code that looks for "Make" does not find "IFD0:Make".
TEST_F(ExiftoolTags, GroupNamesKeepTheirGroup)
{
    set_reply("-IFD0:Make=X\n-File:FileSize=12 kB\n");
    const exif_tag_map tags = exiftool::read_tags(file_, true, false);
    EXPECT_EQ(tags, (exif_tag_map{{"IFD0:Make", "X"}, {"File:FileSize", "12 kB"}}));
    // value(0) yields an empty array when nothing was sent, so the comparison fails instead of
    // indexing past the end of the list.
    EXPECT_EQ(commands(input_log()).value(0), "-G1\n" + file_.toUtf8() + "\n");
}

// Pins the line layout of the three kinds of command. A read is the path alone, a specific read
// puts one "-Tag" line per name before it in the order given, and a write starts with an empty
// line followed by path, options and tags. Tags follow the map's order, so Artist comes before
// Software although it is listed second.
TEST_F(ExiftoolTags, CommandTextsAreExact)
{
    exiftool::read_tags(file_);
    exiftool::read_specific_tags(file_, {"Make", "Model"});
    // write_tags judges success by the reply, so the two writes need this text to return true.
    set_reply("    1 image files updated\n");
    EXPECT_TRUE(exiftool::write_tags(file_, {{"Software", "S"}, {"Artist", "A%2B"}}));
    // An empty map is still sent as a command with path and options, and its reply still decides
    // the result.
    EXPECT_TRUE(exiftool::write_tags(file_, {}));

    const QByteArray f = file_.toUtf8();
    const QList<QByteArray> sent = commands(input_log());
    // Has to be an ASSERT, since the lines below index into the list.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0], f + "\n");
    EXPECT_EQ(sent[1], "-Make\n-Model\n" + f + "\n");
    EXPECT_EQ(sent[2], "\n" + f + "\n-overwrite_original_in_place\n-m\n-Artist=A%2B\n-Software=S\n");
    EXPECT_EQ(sent[3], "\n" + f + "\n-overwrite_original_in_place\n-m\n");
}

// In an argument file a line starting with '-' would be an option, one starting with '#' a
// comment, and leading blanks would be lost. The absolute path puts the folder in front, so these
// names no longer stand at the start of a line.
TEST_F(ExiftoolTags, RelativePathsAreSentAbsolute)
{
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    exiftool::read_tags(QStringLiteral("-ver.jpg"));
    exiftool::read_tags(QStringLiteral("#comment.jpg"));
    exiftool::read_tags(QStringLiteral(" blank.jpg"));
    // The current folder belongs to the whole process, so it is put back before the assertions
    // that could end this test early.
    QDir::setCurrent(old);

    const QString base = QFileInfo(dir_.path()).absoluteFilePath();
    const QList<QByteArray> sent = commands(input_log());
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0], (base + "/-ver.jpg\n").toUtf8());
    EXPECT_EQ(sent[1], (base + "/#comment.jpg\n").toUtf8());
    EXPECT_EQ(sent[2], (base + "/ blank.jpg\n").toUtf8());
}

// A line feed or carriage return would end the argument, so such a path or value is sent as one
// "#[CSTR]" line with the break written as \n or \r and backslashes doubled. Without a break the
// text goes out as it is: the Title keeps its single backslash, quotes, '$' and '@'.
TEST_F(ExiftoolTags, LineBreaksTravelInTheCStringForm)
{
    const QString odd = path("a\nb\\c\r.jpg");
    exiftool::read_tags(odd);
    exiftool::write_tags(file_, {{"Description", "x\n-Artist=evil"},
                                 {"Comment", "back\\slash\r\nquote\"tab\t"},
                                 {"Title", "100% \"plain\" \\ $ @"},
                                 {"Artist", " leading blank"}});

    const QByteArray base = dir_.path().toUtf8();
    const QList<QByteArray> sent = commands(input_log());
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], "#[CSTR]" + base + "/a\\nb\\\\c\\r.jpg\n");
    // Artist carries one blank more than its value because ExifTool drops a single blank after the
    // '='. The Description's second line stays inside its own argument and does not become another
    // -Artist.
    EXPECT_EQ(sent[1], "\n" + file_.toUtf8() +
                           "\n-overwrite_original_in_place\n-m\n"
                           "-Artist=  leading blank\n"
                           "#[CSTR]-Comment=back\\\\slash\\r\\nquote\"tab\t\n"
                           "#[CSTR]-Description=x\\n-Artist=evil\n"
                           "-Title=100% \"plain\" \\ $ @\n");
}

// Names must be plain ASCII tag names, optionally with a group and a closing '#'. Values may hold
// '$' or '@', but not together with a line break, where the C string form would be needed. Text
// with a zero byte is refused in values and paths alike.
TEST_F(ExiftoolTags, UnsafeEntriesAreDroppedAndUnsafePathsRefused)
{
    set_reply("    1 image files updated\n");
    const exif_tag_map tags{
        {"Artist", "kept"},
        {"Bad Name", "x"},
        {"-Artist", "x"},
        {"Artist-", "x"},
        {"A=B", "x"},
        {"A#B", "x"},
        {"A\nB", "x"},
        {QString::fromUtf8("K\xc3\xbcnstler"), "x"},
        {"", "x"},
        {"Comment", "line\nwith $HOME"},
        {"Title", "mail\r@host"},
        {"Zero", QString::fromUtf8("a\0b", 3)},
        {"XMP-dc:Subject", "grouped"},
        {"Orientation#", "6"},
    };
    message_recorder::clear();
    EXPECT_TRUE(exiftool::write_tags(file_, tags));
    // Of the 14 entries, Artist, XMP-dc:Subject and Orientation# survive: eight are dropped for
    // their name and three for their value. The write itself still goes ahead with the rest.
    EXPECT_EQ(message_recorder::count("Dropping tag"), 11);

    // Paths that cannot be passed: nothing is sent for them.
    const QString at_path = path("a\n@b.jpg");
    const QString dollar_path = path("a\r$b.jpg");
    // The length of 7 keeps the zero byte inside the name; without it the string would end after
    // "a".
    const QString zero_path = path(QString::fromUtf8("a\0b.jpg", 7));
    message_recorder::clear();
    EXPECT_TRUE(exiftool::read_tags(at_path).empty());
    EXPECT_TRUE(exiftool::read_specific_tags(dollar_path, {"Make"}).empty());
    EXPECT_FALSE(exiftool::write_tags(zero_path, {{"Artist", "x"}}));
    EXPECT_FALSE(exiftool::write_application_info_to_exif(at_path));
    EXPECT_TRUE(exiftool::read_tags(QString()).empty());
    // One warning for each of the five calls above, the empty path included.
    EXPECT_EQ(message_recorder::count("Not passing"), 5);

    // No plain name left: nothing is asked rather than every tag.
    EXPECT_TRUE(exiftool::read_specific_tags(file_, {"Bad Name", "$x"}).empty());

    const QList<QByteArray> sent = commands(input_log());
    // The single command is the write with the three surviving tags. The refused paths and the
    // request left without names sent nothing.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], "\n" + file_.toUtf8() +
                           "\n-overwrite_original_in_place\n-m\n-Artist=kept\n-Orientation#=6\n"
                           "-XMP-dc:Subject=grouped\n");
}

// The comparison ignores case, a group in front, a closing '#' and a language suffix:
// "File:FileName#" and "FileName-en" both count as FileName. It covers the whole name, so "Jsonx"
// and "TagsFromFiles" pass. Progress is refused as a group, with or without digits after it, but
// allowed as a tag name.
TEST_F(ExiftoolTags, NamesTakenAsOptionsOrActingOnTheFileAreDropped)
{
    set_reply("    1 image files updated\n");
    const QStringList refused = {
        "TagsFromFile", "tagsfromfile", "AddTagsFromFile", "ALLTAGSFROMFILE", "PNG:TagsFromFile",
        "Csv", "XMP:csv#", "J", "j#", "Json", "XMP-x:JSON",
        "HardLink", "SymLink", "System:SymLink", "TestName", "FileName", "File:FileName#", "FileName-en",
        "Directory", "directory", "FilePermissions", "FileUserID", "FileGroupID",
        "Geotag", "geotag#", "Geosync", "Geotime", "XMP:Geotime",
        "Progress:Artist", "progress12:Title",
    };
    const QStringList kept = {
        "Artist", "Jsonx", "CsvData", "TagsFromFiles", "Progress", "ProgressX:Title", "FileModifyDate",
        "XMP-dc:Subject", "Title-fr", "Orientation#",
    };
    exif_tag_map tags;
    for (const QString& name : refused + kept) {
        // Refused and kept names get the same value, so the name alone decides what is dropped.
        tags[name] = "/tmp/elsewhere";
    }
    message_recorder::clear();
    EXPECT_TRUE(exiftool::write_tags(file_, tags));
    // One warning per dropped name, naming it.
    EXPECT_EQ(message_recorder::count("Dropping tag"), refused.size());
    for (const QString& name : refused) {
        // The closing quote is part of the searched text; without it "FileName" would also count
        // the warning for "FileName-en".
        EXPECT_EQ(message_recorder::count("Dropping tag '" + name + "' for '" + file_ +
                                          "': exiftool would take it as an option or act on the file system."),
                  1)
            << name.toStdString();
    }

    const QList<QByteArray> sent = commands(input_log());
    ASSERT_EQ(sent.size(), 1);
    QByteArray expected = "\n" + file_.toUtf8() + "\n-overwrite_original_in_place\n-m\n";
    // Walking the same map that was written gives the expected lines in the order write_tags sends
    // them.
    for (const auto& [name, value] : tags) {
        if (kept.contains(name)) {
            expected += "-" + name.toUtf8() + "=" + value.toUtf8() + "\n";
        }
    }
    EXPECT_EQ(sent[0], expected);
}

// A warning ahead of "1 image files updated" does not turn the write into a failure, while a reply
// that reports 0 updated files and an error does.
TEST_F(ExiftoolTags, WriteResultFollowsTheReply)
{
    set_reply("Warning: [minor] Something odd\n    1 image files updated\n");
    EXPECT_TRUE(exiftool::write_tags(file_, {{"Artist", "a"}}));

    set_reply("    0 image files updated\n    1 files weren't updated due to errors\n");
    message_recorder::clear();
    EXPECT_FALSE(exiftool::write_tags(file_, {{"Artist", "a"}}));
    // The expected text holds the full signature of write_tags and the whole untrimmed reply, so a
    // change to its parameters or namespace also changes this message.
    EXPECT_TRUE(message_recorder::contains(
        "static bool olv::exiftool::write_tags(const QString &, const olv::exif_tag_map &): Failed to execute "
        "command on '" +
        file_ + "': '    0 image files updated\n    1 files weren't updated due to errors\n'."));
}

// The reply file holds a valid line, so empty results here come from the missing answer and not
// from an empty reply.
TEST_F(ExiftoolTags, NoReplyGivesEmptyResults)
{
    set_mode("die");
    set_reply("-Make=X\n");
    EXPECT_TRUE(exiftool::read_tags(file_).empty());
    EXPECT_TRUE(exiftool::read_specific_tags(file_, {"Make"}).empty());
    EXPECT_FALSE(exiftool::write_tags(file_, {{"Artist", "a"}}));
}

// Path, name and value must stand in the same message; three messages with one of them each would
// not pass.
TEST_F(ExiftoolTags, DebugListingNamesThePathAndTheTags)
{
    set_reply("-Make=Acme\n");
    message_recorder::clear();
    exiftool::read_tags(file_, false, true);
    bool found = false;
    for (const QString& m : message_recorder::all()) {
        found = found || (m.contains(file_) && m.contains("Make") && m.contains("Acme"));
    }
    EXPECT_TRUE(found) << message_recorder::all().join('|').toStdString();
}

// ---------------------------------------------------------------------------
// Pure map operations.

TEST(ExiftoolMaps, RemoveNonwriteableTags)
{
    // With true, FileName is kept while FileSize is still removed. The check on Directory further
    // down shows the same flag covering the folder.
    const exif_tag_map base{{"FileName", "a.jpg"}, {"Make", "Acme"}, {"FileSize", "1 kB"}};
    EXPECT_EQ(exiftool::remove_nonwriteable_tags(base, false), (exif_tag_map{{"Make", "Acme"}}));
    EXPECT_EQ(exiftool::remove_nonwriteable_tags(base, true), (exif_tag_map{{"FileName", "a.jpg"}, {"Make", "Acme"}}));

    // Names are compared whole and with case, so "File:FileSize" and "filesize" stay. Maps read
    // with group names therefore pass through without their grouped entries being recognised.
    exif_tag_map full{{"File:FileSize", "1 kB"}, {"ThumbnailImage", "(Binary data)"}, {"Directory", "/x"},
                      {"ThumbnailLength", "1"},  {"ThumbnailOffset", "2"},           {"PhotoshopThumbnail", "3"},
                      {"Compression", "JPEG"},   {"ExifToolVersion", "12.57"},       {"Aperture", "2.8"},
                      {"Orientation", "Horizontal (normal)"}, {"filesize", "lower case is another name"}};
    // ForbiddenTagsTable checks that LookAmount and OverrideLookVignette are not in the big table,
    // so their removal has to come from remove_nonwriteable_tags itself.
    const std::vector<QString> look{
        "LookAmount", "LookGroup", "LookName", "LookParametersCameraProfile", "LookParametersConvertToGrayscale",
        "LookParametersLookTable", "LookParametersProcessVersion", "LookParametersToneCurvePV2012",
        "LookParametersToneCurvePV2012Blue", "LookParametersToneCurvePV2012Green",
        "LookParametersToneCurvePV2012Red", "LookParametersVersion", "LookSupportsAmount", "LookSupportsMonochrome",
        "LookSupportsOutputReferred", "LookUuid", "OverrideLookVignette"};
    ASSERT_EQ(look.size(), 17u);
    for (const QString& name : look) {
        full[name] = "v";
    }
    const exif_tag_map kept = exiftool::remove_nonwriteable_tags(full, false);
    EXPECT_EQ(kept, (exif_tag_map{{"File:FileSize", "1 kB"},
                                  {"ThumbnailImage", "(Binary data)"},
                                  {"Orientation", "Horizontal (normal)"},
                                  {"filesize", "lower case is another name"}}))
        << show(kept);
    EXPECT_EQ(exiftool::remove_nonwriteable_tags(full, true).count("Directory"), 1u);
    EXPECT_TRUE(exiftool::remove_nonwriteable_tags({}, false).empty());
}

// set_application_info replaces an existing Software entry, adds CreatorTool with the same
// "organization - application" text and leaves other tags alone.
TEST(ExiftoolMaps, ApplicationInfo)
{
    const QString old_org = QCoreApplication::organizationName();
    const QString old_app = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName("Olvanto");
    QCoreApplication::setApplicationName("Sarvelle AI");
    exif_tag_map tags{{"Software", "old"}, {"Make", "Acme"}};
    exiftool::set_application_info(tags);
    // Both names are global to the process and are restored before the check, so later tests see
    // the old ones.
    QCoreApplication::setOrganizationName(old_org);
    QCoreApplication::setApplicationName(old_app);
    EXPECT_EQ(tags, (exif_tag_map{{"CreatorTool", "Olvanto - Sarvelle AI"},
                                  {"Make", "Acme"},
                                  {"Software", "Olvanto - Sarvelle AI"}}));
}

// ---------------------------------------------------------------------------
// Tables.

TEST(ExiftoolData, ForbiddenTagsTable)
{
    const auto& names = olv::exiftool_data::forbidden_tags;
    // Also guards the range checks below, which step back five entries from the end.
    ASSERT_GT(names.size(), 10000u);
    // The predicate is true for a neighbour pair that does not strictly rise, so one pass finds
    // both disorder and repeats. The binary searches below depend on this order.
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(),
                                   [](std::string_view a, std::string_view b) { return !(a < b); }) == names.end())
        << "sorted bytewise, without repeats";
    const std::vector<std::string_view> first{"A100DataOffset", "AAFManufacturerID", "ABDate", "ABLabel",
                                              "ABRelatedNames"};
    // Comparing bytes puts capitals before small letters, which is why names starting with "i"
    // come after "ZoomedPreviewImage".
    const std::vector<std::string_view> last{"ZoomedPreviewImage", "iTunSMPB", "iTunTool", "iTunesMediaType",
                                             "iTunesU"};
    EXPECT_TRUE(std::equal(first.begin(), first.end(), names.begin()));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), names.end() - 5));
    size_t longest = 0;
    for (std::string_view n : names) {
        longest = std::max(longest, n.size());
        ASSERT_FALSE(n.empty());
    }
    EXPECT_LE(longest, 43u);

    auto has = [&](std::string_view n) { return std::binary_search(names.begin(), names.end(), n); };
    for (const char* n : {"Aperture", "ShutterSpeed", "LightValue", "FocalLength35efl", "ScaleFactor35efl",
                          "CircleOfConfusion", "HyperfocalDistance", "ImageSize", "Megapixels", "FileSize", "FileType",
                          "FileTypeExtension", "MIMEType", "FileAccessDate", "FileInodeChangeDate", "FileAttributes",
                          "ExifToolVersion", "Error", "Warning", "MakerNotes", "CurrentIPTCDigest",
                          "ProfileDescription", "RedEyeReduction"}) {
        EXPECT_TRUE(has(n)) << n;
    }
    // None of these may be in the table. Some are still removed by remove_nonwriteable_tags, such
    // as Compression and ThumbnailLength, while Make or Orientation would be lost on saving if
    // they got in here.
    for (const char* n : {"Make", "Model", "Orientation", "DateTimeOriginal", "FileModifyDate", "FileCreateDate",
                          "ThumbnailImage", "PreviewImage", "ICC_Profile", "FlashFired", "LookAmount",
                          "OverrideLookVignette", "FileName", "Directory", "ThumbnailLength", "ThumbnailOffset",
                          "PhotoshopThumbnail", "Compression", "Description", "Artist", "Software"}) {
        EXPECT_FALSE(has(n)) << n;
    }
}

TEST(ExiftoolData, ExtensionAndFileSystemTables)
{
    const auto& ext = olv::exiftool_data::writable_file_extensions;
    EXPECT_EQ(ext.size(), 104u);
    // The set is sorted, so the name made of digits comes first.
    EXPECT_EQ(*ext.begin(), "360");
    EXPECT_EQ(*ext.rbegin(), "xmp");
    for (const char* e : {"jpg", "jpeg", "png", "tif", "tiff", "dng", "cr3", "heic", "psd", "pdf", "mp4"}) {
        EXPECT_EQ(ext.count(e), 1u) << e;
    }
    // Lookups are exact: an extension has to be in lower case and without its dot to be found,
    // which the loop below checks from the table's side.
    for (const char* e : {"bmp", "tga", "JPG", ".jpg", "webp"}) {
        EXPECT_EQ(ext.count(e), 0u) << e;
    }
    for (const std::string& e : ext) {
        EXPECT_TRUE(std::none_of(e.begin(), e.end(), [](char c) { return c == '.' || (c >= 'A' && c <= 'Z'); })) << e;
    }
    // The order is part of this check, since vectors are compared element by element.
    EXPECT_EQ(olv::exiftool_data::filesystem_tags,
              (std::vector<std::string>{"FileAccessDate", "FileCreateDate", "FileModifyDate"}));
}

// Runs the generator script and compares its output byte by byte with the committed file. It is
// meaningful only for the release that made the table, so a different installed release leads to a
// skip.
TEST(ExiftoolData, GeneratorReproducesTheCommittedTable)
{
    const QString exiftool_path = QStandardPaths::findExecutable("exiftool");
    if (exiftool_path.isEmpty()) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const QByteArray committed = olv_test::read_all(olv_test::source_path(QStringLiteral("olv_toolkit/olv/metadata/exiftool_readonly_tags.inc")));
    ASSERT_FALSE(committed.isEmpty());

    QProcess version;
    version.start("perl", {exiftool_path, "-ver"});
    ASSERT_TRUE(version.waitForFinished(30000));
    const QByteArray installed = version.readAllStandardOutput().trimmed();
    // The semicolon ends the version, so an installed 12.5 does not match a table made with 12.57.
    if (!committed.contains("from ExifTool " + installed + ";")) {
        GTEST_SKIP() << "the table was generated by another ExifTool release than " << installed.toStdString();
    }

    QProcess generator;
    // With "-" the table is expected on standard output, where the test picks it up.
    generator.start("bash", {olv_test::source_path(QStringLiteral("tools/gen_readonly_tags.sh")), "-"});
    ASSERT_TRUE(generator.waitForFinished(120000));
    EXPECT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    const QByteArray generated = generator.readAllStandardOutput();
    // The comparison sits inside EXPECT_TRUE, so a mismatch prints the hint and not two tables of
    // more than 10000 names.
    EXPECT_TRUE(generated == committed) << "run tools/gen_readonly_tags.sh to refresh the table";
    // Ties the text to the compiled array: the file has two line feeds more than the array has
    // names.
    EXPECT_EQ(generated.count('\n'), static_cast<int>(olv::exiftool_data::forbidden_tags.size()) + 2);
}

// ---------------------------------------------------------------------------
// Round trips through the installed ExifTool.

class ExiftoolReal : public ::testing::Test
{
protected:
    // The worker is reset first so that a process left from an earlier test does not answer here,
    // and OLV_EXIFTOOL is unset before a new one starts. A skip in SetUp also keeps the test body
    // from running, in derived fixtures too.
    void SetUp() override
    {
        olv_test::reset_worker();
        env_.unset("OLV_EXIFTOOL");
        ASSERT_TRUE(dir_.isValid());
        if (QStandardPaths::findExecutable("exiftool").isEmpty()) {
            GTEST_SKIP() << "exiftool is not installed";
        }
    }
    // Runs while the temporary folder and the changed environment still exist, because members are
    // destroyed after TearDown.
    void TearDown() override { olv_test::reset_worker(); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    olv_test::scoped_env env_;
    message_recorder messages_;
};

// "Orientation#" takes the raw number, and 6 reads back as the text "Rotate 90 CW". The lookups go
// through count() first, so a missing tag fails the comparison with a listing instead of throwing
// from at().
TEST_F(ExiftoolReal, ValuesReadBackAsWritten)
{
    const QString jpeg = path("photo.jpg");
    ASSERT_TRUE(make_image(jpeg, "JPG"));
    ASSERT_TRUE(exiftool::write_tags(jpeg, {{"Description", "a=b=c"},
                                            {"Orientation#", "6"},
                                            {"Make", "Acme"},
                                            {"Model", "Box 1"},
                                            {"Copyright", "100% mine $x @y"}}));
    const exif_tag_map tags = exiftool::read_tags(jpeg);
    EXPECT_EQ(tags.count("Description") ? tags.at("Description") : QString(), "a=b=c") << show(tags);
    EXPECT_EQ(tags.count("Orientation") ? tags.at("Orientation") : QString(), "Rotate 90 CW");
    EXPECT_EQ(tags.count("Copyright") ? tags.at("Copyright") : QString(), "100% mine $x @y");
    EXPECT_EQ(tags.count("FileName") ? tags.at("FileName") : QString(), "photo.jpg");
    EXPECT_EQ(tags.count("ImageWidth") ? tags.at("ImageWidth") : QString(), "8");

    EXPECT_EQ(exiftool::read_specific_tags(jpeg, {"Make", "Model"}),
              (exif_tag_map{{"Make", "Acme"}, {"Model", "Box 1"}}));
    const exif_tag_map grouped = exiftool::read_tags(jpeg, true, false);
    EXPECT_EQ(grouped.count("IFD0:Make") ? grouped.at("IFD0:Make") : QString(), "Acme");
    EXPECT_EQ(grouped.count("System:FileSize"), 1u);
}

// If the value were split at its line feeds, the second line would set Artist and the third would
// end the command early, leaving later replies one step behind.
TEST_F(ExiftoolReal, LineFeedInAValueNeverBecomesAnArgument)
{
    const QString jpeg = path("photo.jpg");
    ASSERT_TRUE(make_image(jpeg, "JPG"));
    ASSERT_TRUE(exiftool::write_tags(jpeg, {{"Description", "x\n-Artist=evil\n-execute"}}));
    const exif_tag_map tags = exiftool::read_tags(jpeg);
    EXPECT_EQ(tags.count("Artist"), 0u) << show(tags);
    // ExifTool prints the line feeds of a value as dots.
    EXPECT_EQ(tags.count("Description") ? tags.at("Description") : QString(), "x.-Artist=evil.-execute");
    // The stream is still in step.
    EXPECT_EQ(exiftool::read_specific_tags(jpeg, {"FileName"}), (exif_tag_map{{"FileName", "photo.jpg"}}));
}

// The raw value of one tag, as ExifTool stores it (the map's values are
// trimmed).
QByteArray raw_value(const QString& file, const char* tag)
{
    // Asks a separate process with -b, so neither the worker nor the wrapper's trimming takes part
    // in the result.
    QProcess process;
    process.start("perl", {QStandardPaths::findExecutable("exiftool"), "-b", QStringLiteral("-") + tag, file});
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// Covers one blank, two blanks, a tab, a blank in a value that needs the C string form, and a
// plain value for comparison. Since the map trims values, read_tags could not show the difference.
TEST_F(ExiftoolReal, LeadingBlanksOfValuesAreKept)
{
    const QString png = path("blanks.png");
    ASSERT_TRUE(make_image(png, "PNG"));
    ASSERT_TRUE(exiftool::write_tags(png, {{"Artist", " one"},
                                           {"Software", "  two"},
                                           {"Title", "\ttab"},
                                           {"Comment", " lf\nx"},
                                           {"Author", "plain"}}));
    EXPECT_EQ(raw_value(png, "Artist"), QByteArray(" one"));
    EXPECT_EQ(raw_value(png, "Software"), QByteArray("  two"));
    EXPECT_EQ(raw_value(png, "Title"), QByteArray("\ttab"));
    EXPECT_EQ(raw_value(png, "Comment"), QByteArray(" lf\nx"));
    EXPECT_EQ(raw_value(png, "Author"), QByteArray("plain"));
}

TEST_F(ExiftoolReal, PathWithLineFeedReachesTheRightFile)
{
    // A path cut at its line feed would name "dec" and then "oy.jpg".
    ASSERT_TRUE(make_image(path("dec"), "JPG"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
    const QString odd = path("dec\noy.jpg");
    ASSERT_TRUE(make_image(odd, "JPG"));

    ASSERT_TRUE(exiftool::write_tags(odd, {{"Artist", "line feed"}}));
    const exif_tag_map tags = exiftool::read_tags(odd);
    EXPECT_EQ(tags.count("Artist") ? tags.at("Artist") : QString(), "line feed") << show(tags);
    // ExifTool prints the line feed in the name as a dot, so this is the odd file and not a file
    // of that name.
    EXPECT_EQ(tags.count("FileName") ? tags.at("FileName") : QString(), "dec.oy.jpg");
    // The decoy must not have received the tag.
    EXPECT_EQ(exiftool::read_tags(path("dec")).count("Artist"), 0u);

    message_recorder::clear();
    const QString refused = path("at\n@sign.jpg");
    ASSERT_TRUE(make_image(refused, "JPG"));
    EXPECT_TRUE(exiftool::read_tags(refused).empty());
    EXPECT_FALSE(exiftool::write_tags(refused, {{"Artist", "x"}}));
    // One warning from the read and one from the write. The file exists, so the refusal is due to
    // its name: a line break together with '@'.
    EXPECT_EQ(message_recorder::count("Not passing path"), 2);
}

// Covers a file that is no picture, a write without tags, the application info and a missing file,
// each against the real tool.
TEST_F(ExiftoolReal, UnreadableFilesAndFailedWrites)
{
    const QString fake = path("text.png");
    {
        QFile file(fake);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a picture\n");
    }
    message_recorder::clear();
    EXPECT_FALSE(exiftool::write_tags(fake, {{"Artist", "x"}}));
    EXPECT_TRUE(message_recorder::contains("Failed to execute command on '" + fake + "'"));

    const QString png = path("real.png");
    ASSERT_TRUE(make_image(png, "PNG"));
    EXPECT_TRUE(exiftool::write_tags(png, {}));
    const QString old_org = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName("Olvanto");
    EXPECT_TRUE(exiftool::write_application_info_to_exif(png));
    QCoreApplication::setOrganizationName(old_org);
    // Built after the organization is restored, hence the literal. The application name was not
    // changed and can be asked for here.
    const QString info = "Olvanto - " + QCoreApplication::applicationName();
    EXPECT_EQ(exiftool::read_specific_tags(png, {"Software", "CreatorTool"}),
              (exif_tag_map{{"CreatorTool", info}, {"Software", info}}));

    message_recorder::clear();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(exiftool::read_tags(path("missing.jpg")).empty());
    // An absent file has to be answered with an empty result well before half a minute is over.
    EXPECT_LT(clock.elapsed(), 30000);
    // The error text comes from ExifTool's error output, which may be logged later than the reply
    // is read, so the test waits for it.
    EXPECT_TRUE(wait_for_message("exiftool cerr: 'Error: File not found", 5000))
        << message_recorder::all().join('|').toStdString();
}

// Follows the tags from one picture to another: read, strip what cannot be written, set the
// orientation, write. The stripped map must be accepted by write_tags as a whole.
TEST_F(ExiftoolReal, SavingFlowKeepsWriteableTags)
{
    const QString source = path("source.jpg");
    const QString target = path("target.jpg");
    ASSERT_TRUE(make_image(source, "JPG"));
    ASSERT_TRUE(make_image(target, "JPG"));
    ASSERT_TRUE(exiftool::write_tags(source, {{"Make", "Acme"}, {"Artist", "Someone"}}));

    exif_tag_map tags = exiftool::remove_nonwriteable_tags(exiftool::read_tags(source), false);
    EXPECT_EQ(tags.count("FileName"), 0u);
    EXPECT_EQ(tags.count("FileSize"), 0u);
    EXPECT_EQ(tags.count("ExifToolVersion"), 0u);
    tags["Orientation#"] = "1";
    EXPECT_TRUE(exiftool::write_tags(target, tags));

    const exif_tag_map copied = exiftool::read_tags(target);
    EXPECT_EQ(copied.count("Artist") ? copied.at("Artist") : QString(), "Someone");
    EXPECT_EQ(copied.count("Make") ? copied.at("Make") : QString(), "Acme");
    EXPECT_TRUE(QFileInfo::exists(target));
    // The in-place option of the write command leaves no "_original" backup beside the target.
    EXPECT_FALSE(QFileInfo::exists(target + "_original"));
}

// A tag writer's copy that the user's disk quota has no room for is told as
// "Disk quota exceeded" (EDQUOT) and the file stays as it was: where the
// quota refuses the write itself and the room left holds the file with the
// command's text but not the copy with the structures that hold its tags,
// and where the file system learns of the quota only as the blocks are
// written back (fsync, close: NFS before version 4.2, FUSE), so that every
// write and posix_fallocate succeed.
struct quota_case
{
    // Becomes the last part of the test's name, so it must be unique and consist of letters,
    // digits and underscores.
    const char* name;
    const char* format;
    olv_test::quota_refused when;
    // The room left beside the file: a byte short of the tag writer's copy,
    // or half the file.
    bool short_of_copy;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// quota_case. Without it the parameter would be printed as raw bytes.
void PrintTo(const quota_case& c, std::ostream* out)
{
    *out << c.name;
}

const quota_case quota_cases[] = {
    {"png_room_between_command_and_copy", "PNG", olv_test::quota_refused::at_write, true},
    {"jpeg_room_between_command_and_copy", "JPG", olv_test::quota_refused::at_write, true},
    {"png_refused_at_write_back", "PNG", olv_test::quota_refused::at_write_back, true},
    {"jpeg_refused_at_write_back_below_the_file", "JPG", olv_test::quota_refused::at_write_back, false},
};

// ExiftoolReal is already a googletest fixture, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ExiftoolQuota : public ExiftoolReal, public ::testing::WithParamInterface<quota_case>
{
};

TEST_P(ExiftoolQuota, ACopyBeyondTheQuotaIsToldAsTheQuota)
{
    // Outside a quota the test starts itself again under one and leaves. The rest of the body runs
    // in that inner run.
    if (!olv_test::under_disk_quota()) {
        olv_test::run_this_test_under_disk_quota();
        return;
    }
    const quota_case& c = GetParam();
    // The tags a saved output gets.
    const exif_tag_map tags{{"Orientation#", "1"}, {"ExifImageWidth", "8"}, {"ExifImageHeight", "6"},
        {"Artist", "Ann Example"}, {"Copyright", "Ann Example, all rights reserved"},
        {"Software", "Olvanto - Cutter"}, {"CreatorTool", "Olvanto - Cutter"}};
    const QString extension = QString::fromLatin1(c.format).toLower();
    const QString file = path("photo." + extension);
    ASSERT_TRUE(make_image(file, c.format));
    // The copy the tag writer makes, measured on a twin in another folder.
    QTemporaryDir twin_folder;
    ASSERT_TRUE(twin_folder.isValid());
    const QString twin = twin_folder.filePath("twin." + extension);
    ASSERT_TRUE(QFile::copy(file, twin));
    ASSERT_TRUE(exiftool::write_tags(twin, tags));
    const qint64 copy = QFileInfo(twin).size();
    const qint64 size = QFileInfo(file).size();
    // Rebuilds the text write_tags sends for this file, in order to know its length.
    QByteArray command = "\n" + QFile::encodeName(file) + "\n-overwrite_original_in_place\n-m\n";
    for (const auto& [name, value] : tags) {
        command += "-" + name.toUtf8() + "=" + value.toUtf8() + "\n";
    }
    if (c.short_of_copy) {
        // Makes sure the case tests what it is named for. With a file of 600 bytes, a command of
        // 300 and a copy of 1000, the room is 999: enough for file and command together at 900,
        // one byte short of the copy.
        ASSERT_LT(size + command.size(), copy - 1) << "the room holds the file and the command's text";
    }
    QFile original_file(file);
    ASSERT_TRUE(original_file.open(QIODevice::ReadOnly));
    const QByteArray original = original_file.readAll();
    original_file.close();

    // The room comes on top of what the folder already holds, so the original file does not use it
    // up.
    const qint64 room = c.short_of_copy ? copy - 1 : size / 2;
    ASSERT_TRUE(olv_test::set_disk_quota(dir_.path(), olv_test::bytes_in_folder(dir_.path()) + room, c.when));
    // Cleared so that a value left from an earlier call cannot pass for the result. write_tags has
    // to leave EDQUOT in errno when it returns.
    errno = 0;
    EXPECT_FALSE(exiftool::write_tags(file, tags));
    EXPECT_EQ(errno, EDQUOT) << "told as: " << std::strerror(errno);
    EXPECT_TRUE(message_recorder::contains("(no room in the disk quota for the new file)"))
        << message_recorder::all().join('|').toStdString();

    // The content is compared in full, since a write that overwrites in place could leave the file
    // cut short or half changed.
    ASSERT_TRUE(original_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(original_file.readAll(), original);
    // Hidden and system entries are listed too, so a temporary file left behind under a dot name
    // would show up.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList{QFileInfo(file).fileName()});
}

// The lambda names the tests after the cases; by default they would just be numbered.
INSTANTIATE_TEST_SUITE_P(quotas, ExiftoolQuota, ::testing::ValuesIn(quota_cases),
    [](const ::testing::TestParamInfo<quota_case>& info) { return std::string(info.param.name); });

} // namespace
