// The README and the developer documents name files, folders and scripts of
// this tree; every one of them must exist, so that a rename or a removal
// shows up here instead of in a newcomer's first hour. Checked: inline code
// spans that look like paths ("scripts/fetch-model.sh", "sarvelle/src/shell/",
// "olv/image/image_decode.h" as an include names it) or source file names
// ("sv_output_name.{h,cpp}", found anywhere in the tree), and the command that
// starts each line of an indented code block, and the targets of links and
// images. Paths of the build tree, of the
// user's home and of Qt resources are not in the tree and are left out.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>
#include "../../support/test_paths.h"

namespace {

const QString source_root = olv_test::source_tree();

// "a_{x,y}.h" -> "a_x.h", "a_y.h"; several braces expand in turn.
QStringList expand_braces(const QString& text)
{
    const int open = text.indexOf(QLatin1Char('{'));
    const int close = text.indexOf(QLatin1Char('}'), open);
    if (open < 0 || close < 0) {
        return {text};
    }
    QStringList expanded;
    for (const QString& choice : text.mid(open + 1, close - open - 1).split(QLatin1Char(','))) {
        expanded += expand_braces(text.left(open) + choice + text.mid(close + 1));
    }
    return expanded;
}

// Whether a code span names something of the tree (a path with a folder, or
// a source-like file name) rather than a command, an option or a value.
bool names_a_tree_path(const QString& span)
{
    static const QRegularExpression path_like(QStringLiteral("^[A-Za-z0-9_.{},+/-]+$"));
    static const QRegularExpression file_name(
        QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.{},+-]*\\.(h|cpp|inc|sh|py|pl|txt|cmake|qrc|md|ts|html|supp)$"));
    if (!path_like.match(span).hasMatch() || span.startsWith(QLatin1Char('/')) ||
        span.startsWith(QLatin1Char('-')) || span.startsWith(QLatin1String("build")) || span.contains(QLatin1String(".."))) {
        return false;
    }
    if (span.contains(QLatin1Char('/'))) {
        // A folder path needs a letter before its first slash ("a/b", "x/").
        return span.front().isLetter() || span.startsWith(QLatin1String("./"));
    }
    return file_name.match(expand_braces(span).front()).hasMatch();
}

class documentation_names : public testing::Test
{
protected:
    void SetUp() override
    {
        QDirIterator files(source_root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = QDir(source_root).relativeFilePath(path);
            if (relative.startsWith(QLatin1String(".git")) || relative.startsWith(QLatin1String("build"))) {
                continue;
            }
            file_names.insert(QFileInfo(path).fileName());
        }
    }

    // The names of one document that are missing from the tree.
    QStringList missing_in(const QString& document) const
    {
        QFile file(source_root + QLatin1Char('/') + document);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return {document + QStringLiteral(" itself")};
        }
        const QString text = QString::fromUtf8(file.readAll());
        QStringList names;
        static const QRegularExpression span(QStringLiteral("`([^`\\n]+)`"));
        for (auto it = span.globalMatch(text); it.hasNext();) {
            QString name = it.next().captured(1).trimmed();
            if (names_a_tree_path(name)) {
                names += expand_braces(name);
            }
        }
        // The targets of links and images inside the tree ("docs/x.png").
        static const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s#]+)[^)]*\\)"));
        for (auto it = link.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (!target.contains(QLatin1String("://"))) {
                names += target;
            }
        }
        // The command of each line of an indented code block (after any
        // VARIABLE=value assignments).
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("    ")) || line.trimmed().isEmpty()) {
                continue;
            }
            for (const QString& word : line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (word.contains(QLatin1Char('='))) {
                    continue;
                }
                if (word.startsWith(QLatin1String("./")) || word.startsWith(QLatin1String("scripts/")) ||
                    word.startsWith(QLatin1String("tools/"))) {
                    names += word;
                }
                break;
            }
        }
        QStringList missing;
        for (const QString& name : names) {
            const bool found = name.contains(QLatin1Char('/')) ? path_exists(name) : file_names.contains(name);
            if (!found && !missing.contains(name)) {
                missing += name;
            }
        }
        return missing;
    }

    // From the top of the tree, or as an include names it from its library's
    // include folder ("olv/image/image_decode.h", "window/sv_mainwindow.h").
    static bool path_exists(const QString& path)
    {
        for (const char* base : {"", "olv_toolkit/", "sarvelle/src/"}) {
            if (QFileInfo::exists(source_root + QLatin1Char('/') + QLatin1String(base) + path)) {
                return true;
            }
        }
        return false;
    }

    QSet<QString> file_names;
};

TEST_F(documentation_names, every_path_and_script_the_documents_name_is_in_the_tree)
{
    for (const QString& document :
        {QStringLiteral("README.md"), QStringLiteral("docs/ARCHITECTURE.md"), QStringLiteral("docs/PERFORMANCE.md")}) {
        SCOPED_TRACE(document.toStdString());
        const QStringList missing = missing_in(document);
        EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral("\n")).toStdString();
    }
}

// The check itself: names that must count, and names that must not.
TEST(documentation_name_rules, tell_tree_paths_from_other_code_spans)
{
    EXPECT_EQ(expand_braces(QStringLiteral("sv_output_name.{h,cpp}")),
        (QStringList{QStringLiteral("sv_output_name.h"), QStringLiteral("sv_output_name.cpp")}));
    EXPECT_EQ(expand_braces(QStringLiteral("sv_{a,b}_{c,d}.h")).size(), 4);
    for (const char* yes : {"scripts/fetch-model.sh", "sarvelle/src/shell/", "./run.sh", "sv_output_name.{h,cpp}",
             "main.cpp", "docs/ARCHITECTURE.md"}) {
        EXPECT_TRUE(names_a_tree_path(QString::fromLatin1(yes))) << yes;
    }
    for (const char* no : {"--enable-remote", "build/tools/ipc_peer/ipc_peer", "/usr/share/doc", "~/.config/x",
             "direct://127.0.0.1/GenericBackgroundRemoval", "olv::image_blend_alpha", "SARVELLE_NO_MODEL=1", ".brush",
             "isnet-medium-fp32.onnx", ":/help/index_en.html", "Sarvelle AI.conf", "1/2"}) {
        EXPECT_FALSE(names_a_tree_path(QString::fromLatin1(no))) << no;
    }
}

} // namespace
