// The build's commit identifiers: the component table, its text form and
// what git_version::version() returns for this build, and the recording step
// (olv_toolkit/git_version.cmake) run on scratch repositories: a clean
// commit, tracked changes, untracked files, a folder that is no checkout or
// only part of one, and no rewrite of an unchanged record.
#include "olv/app/git_version.h"
#include "../../support/test_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const QString script = olv_test::source_path(QStringLiteral("olv_toolkit/git_version.cmake"));

// An exit code of -1 stands for any run without a normal exit: a program that did not start, a
// timeout or a crash. Because it is the default, run() can report such a failure by returning an
// empty result.
struct run_result
{
    int exit_code = -1;
    QString output;
};

// Merges standard error into standard output, so the text of a failing tool ends up in the message
// of the failed check. Without a folder the program runs in the test's own working directory.
run_result run(const QString& program, const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    // The wait also returns false at once when the program could not be started. After a kill it
    // waits a second time, since a QProcess must not be destroyed while its program still runs.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // The exit code means nothing after a crash, so that case is mapped to -1. Trimming removes
    // the newline git prints after a commit id, which lets callers compare the id directly.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll()).trimmed()};
}

// The -c options go in front of the caller's arguments because git accepts them only before the
// subcommand: "commit -q -m one" runs as "git -c user.name=Test ... commit -q -m one".
run_result git(const QString& folder, QStringList arguments)
{
    // Our own identity and no signing, whatever the user's configuration.
    arguments = QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Test"), QStringLiteral("-c"),
                            QStringLiteral("user.email=test@example.org"), QStringLiteral("-c"),
                            QStringLiteral("commit.gpgsign=false")}
                + arguments;
    return run(QStringLiteral("git"), arguments, folder);
}

bool have_git()
{
    return !QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty();
}

// A file that cannot be opened reads as an empty text. That never equals what record_of() builds,
// so a record that was not written shows up as a failed comparison.
QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs the recording step on `source` into `output`; returns the recorded
// text.
QString record(const QString& source, const QString& output)
{
    // The -D definitions must come before -P, because cmake sets only the variables it has met by
    // the time it runs the script.
    const run_result r = run(QStringLiteral(OLV_CMAKE_COMMAND),
                             {QStringLiteral("-DSOURCE_DIR=") + source, QStringLiteral("-DOUTPUT=") + output,
                              QStringLiteral("-P"), script});
    // A function that returns a value cannot use gtest's fatal ASSERT macros, so a failed run is
    // noted here and the output is read all the same.
    EXPECT_EQ(r.exit_code, 0) << r.output.toStdString();
    return read_text(output);
}

// The record with `id` for all three components.
QString record_of(const QString& id)
{
    // The comparison in the tests covers the whole file, so this line, the order of the components
    // and the final newline have to match what the script writes, byte for byte.
    QString text = QStringLiteral("// Written by olv_toolkit/git_version.cmake: the short commit of each component.\n");
    for (const char* component : {"application", "olv_infrastructure", "olv_toolkit"}) {
        // The two-argument arg() fills both places in one pass, so nothing inside the component or
        // the id is taken for a place marker. With "unknown" the first row becomes {"application",
        // "unknown"}, and a newline.
        text += QStringLiteral("{\"%1\", \"%2\"},\n").arg(QString::fromLatin1(component), id);
    }
    return text;
}

// Returns void so that the ASSERT macros can be used, but a failure leaves only this function and
// the calling test goes on. The file is closed on return, so git sees the complete content
// afterwards.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(git_version, version_is_the_commit_this_build_came_from)
{
    const std::string id = git_version::version();
    const QString text = QString::fromStdString(id);
    // Accepts for example ef6a850, ef6a850-dirty or unknown. More than seven digits are allowed
    // because git lengthens a short id when seven would be ambiguous.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{7,}(-dirty)?|unknown)$")).match(text).hasMatch())
        << id;
    // Returns instead of skipping, so that the format check above still counts as a passed test
    // where git is absent.
    if (!have_git()) {
        return;
    }
    const run_result head = run(QStringLiteral("git"), {QStringLiteral("-C"), olv_test::source_tree(),
                                                        QStringLiteral("rev-parse"), QStringLiteral("--short=7"),
                                                        QStringLiteral("HEAD")});
    // The command fails where the source tree belongs to no repository, and then there is no
    // commit to compare with.
    if (head.exit_code == 0) {
        // Comparing only the start allows for the suffix: with HEAD at ef6a850, a build recorded
        // as ef6a850-dirty passes, while unknown fails.
        EXPECT_TRUE(text.startsWith(head.output)) << id << " is not from HEAD " << head.output.toStdString()
                                                  << " (rebuild after committing)";
    }
}

TEST(git_version, table_of_the_three_components_from_this_repository)
{
    const std::map<std::string, std::string> table = git_version::versions();
    ASSERT_EQ(table.size(), 3u);
    std::vector<std::string> names;
    // A std::map is walked in key order, so the collected names can be compared with a sorted
    // list.
    for (const auto& [name, identifier] : table) {
        names.push_back(name);
        EXPECT_EQ(identifier, git_version::version()) << name; // one repository, one commit
    }
    EXPECT_EQ(names, (std::vector<std::string>{"application", "olv_infrastructure", "olv_toolkit"}));
    EXPECT_EQ(table, git_version::component_table);

    const std::string id = git_version::version();
    EXPECT_EQ(git_version::versions_formatted(), "Component: application\tVersion: " + id +
                                                     "\nComponent: olv_infrastructure\tVersion: " + id +
                                                     "\nComponent: olv_toolkit\tVersion: " + id + "\n");
}

TEST(git_version, formatting_orders_by_the_bytes_of_the_names)
{
    struct row
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> components;
        std::string text;
    };
    // std::string compares characters as unsigned bytes: Z is 0x5A and b is 0x62, so Zulu precedes
    // be, and the accented name starts with 0xC3 and comes last. A comparison of signed characters
    // would put it first.
    const row rows[] = {
        {"empty", {}, ""},
        {"out of order",
         {{"olv_toolkit", "ecb847c-dirty"}, {"application", "ef6a850"}, {"olv_infrastructure", "207bd53"}},
         "Component: application\tVersion: ef6a850\n"
         "Component: olv_infrastructure\tVersion: 207bd53\n"
         "Component: olv_toolkit\tVersion: ecb847c-dirty\n"},
        // Upper case before lower case, a prefix before its extensions, bytes
        // above 0x7F last.
        {"byte order",
         {{"\xc3\xa9t\xc3\xa9", "3"}, {"beta", "2"}, {"Zulu", "1"}, {"be", "0"}},
         "Component: Zulu\tVersion: 1\nComponent: be\tVersion: 0\nComponent: beta\tVersion: 2\n"
         "Component: \xc3\xa9t\xc3\xa9\tVersion: 3\n"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(git_version::format_versions(r.components), r.text) << r.name;
    }
}

// The steps share one repository and build on each other: clean, then an untracked file, then a
// changed tracked file, then the same change staged. Moving a step changes the ids expected after
// it.
TEST(git_version, recording_in_a_scratch_repository)
{
    if (!have_git()) {
        GTEST_SKIP() << "git is not installed";
    }
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString repo = scratch.filePath(QStringLiteral("repo"));
    // The folder "out" is not created here, so the recording step has to make it. It lies beside
    // the repository, so the record never becomes a file of the checkout being examined.
    const QString output = scratch.filePath(QStringLiteral("out/git_version_ids.inc"));
    ASSERT_TRUE(QDir().mkpath(repo));
    ASSERT_EQ(git(repo, {QStringLiteral("init"), QStringLiteral("-q")}).exit_code, 0);
    write(repo + QStringLiteral("/a.txt"), "first\n");
    ASSERT_EQ(git(repo, {QStringLiteral("add"), QStringLiteral("a.txt")}).exit_code, 0);
    ASSERT_EQ(git(repo, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one")})
                  .exit_code,
              0);
    const run_result head = git(repo, {QStringLiteral("rev-parse"), QStringLiteral("--short=7"), QStringLiteral("HEAD")});
    ASSERT_EQ(head.exit_code, 0);
    // Seven is only a minimum for --short, but one commit makes so few objects that a longer id is
    // not expected.
    ASSERT_EQ(head.output.size(), 7);

    EXPECT_EQ(record(repo, output), record_of(head.output)) << "clean";

    write(repo + QStringLiteral("/untracked.txt"), "new\n");
    EXPECT_EQ(record(repo, output), record_of(head.output)) << "an untracked file does not count";

    write(repo + QStringLiteral("/a.txt"), "changed\n");
    EXPECT_EQ(record(repo, output), record_of(head.output + QStringLiteral("-dirty"))) << "a tracked change";

    // Once staged, the file equals the index again, so only a comparison with HEAD still reveals
    // the change.
    ASSERT_EQ(git(repo, {QStringLiteral("add"), QStringLiteral("a.txt")}).exit_code, 0);
    EXPECT_EQ(record(repo, output), record_of(head.output + QStringLiteral("-dirty"))) << "a staged change";

    // A folder inside the checkout is a source export, not the checkout.
    const QString inner = repo + QStringLiteral("/export");
    // Started here, git would search upwards and find the repository around this folder. The
    // expected "unknown" therefore requires the step to accept a source folder only when it is the
    // top of a checkout.
    ASSERT_TRUE(QDir().mkpath(inner));
    EXPECT_EQ(record(inner, output), record_of(QStringLiteral("unknown")));
}

TEST(git_version, recording_outside_a_checkout)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString plain = scratch.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QDir().mkpath(plain));
    EXPECT_EQ(record(plain, scratch.filePath(QStringLiteral("ids.inc"))), record_of(QStringLiteral("unknown")));
    // A source folder that does not exist is no error either: record() still expects exit code 0.
    // The second output file has its own name, so the record of the first call cannot satisfy this
    // check.
    EXPECT_EQ(record(scratch.filePath(QStringLiteral("missing")), scratch.filePath(QStringLiteral("ids2.inc"))),
              record_of(QStringLiteral("unknown")));
}

TEST(git_version, an_unchanged_record_is_not_rewritten)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString output = scratch.filePath(QStringLiteral("ids.inc"));
    ASSERT_EQ(record(scratch.path(), output), record_of(QStringLiteral("unknown")));

    // Backdate the record: a rewrite would give it the current time.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        // ReadWrite opens the file without truncating it, so the content stays equal to what the
        // next run would write. The time can be set only on an open file, and the block closes it
        // before that run.
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    ASSERT_EQ(record(scratch.path(), output), record_of(QStringLiteral("unknown")));
    // The limit of two days lies between the backdated three days and the present, so coarse file
    // times cannot blur the result.
    EXPECT_LT(QFileInfo(output).lastModified().toUTC(), QDateTime::currentDateTimeUtc().addDays(-2));
}

TEST(git_version, recording_without_its_arguments_fails)
{
    // Calls cmake directly because record() passes both arguments and expects success.
    const run_result r = run(QStringLiteral(OLV_CMAKE_COMMAND), {QStringLiteral("-P"), script});
    // A crash or a timeout would give -1 and pass this check too; the usage text below shows that
    // the script itself refused.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(r.output.contains(QStringLiteral("usage"))) << r.output.toStdString();
}

} // namespace
