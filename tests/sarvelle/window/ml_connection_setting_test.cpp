// The ML connection string of the main window: the environment variable
// wins when set and not empty, then the setting, then the default.
#include "window/sv_ml_connection.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

// An environment that holds an empty array means the variable exists without a value, a different
// input from nullopt.
struct source_case {
    std::optional<QByteArray> environment; // nullopt: unset
    std::optional<QString> setting;        // nullopt: no key
    QString expected;
};

TEST(MlConnectionSettingTest, EnvironmentThenSettingThenDefault)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("SARVELLE_ML_CONNECTION");
    // qgetenv gives an empty array both for an unset and for an empty variable, so this flag is
    // needed to put back the right one of the two.
    const bool was_set = qEnvironmentVariableIsSet("SARVELLE_ML_CONNECTION");

    const QString env_string = "direct://127.0.0.1:7000/FashionBackgroundRemoval";
    const QString set_string = "velquor://ml.example/GenericBackgroundRemoval";
    const source_case cases[] = {
        {QByteArray("direct://127.0.0.1:7000/FashionBackgroundRemoval"), set_string, env_string},
        {QByteArray("direct://127.0.0.1:7000/FashionBackgroundRemoval"), std::nullopt, env_string},
        {QByteArray(""), set_string, set_string},
        {std::nullopt, set_string, set_string},
        {QByteArray(""), std::nullopt, "direct://127.0.0.1/GenericBackgroundRemoval"},
        {std::nullopt, std::nullopt, "direct://127.0.0.1/GenericBackgroundRemoval"},
    };
    int index = 0;
    for (const source_case& c : cases) {
        // A file of its own for each row: case1.conf has no key, although the row before it wrote
        // one to case0.conf.
        QSettings settings(dir.filePath(QStringLiteral("case%1.conf").arg(index++)), QSettings::IniFormat);
        if (c.setting) {
            settings.setValue("ml_connection_string", *c.setting);
        }
        if (c.environment) {
            qputenv("SARVELLE_ML_CONNECTION", *c.environment);
        } else {
            qunsetenv("SARVELLE_ML_CONNECTION");
        }
        // The index was already advanced when the file was named, so the first row reports case 0.
        EXPECT_EQ(sv_ml_connection_string(settings), c.expected) << "case " << index - 1;
    }
    // A failed EXPECT_EQ doesn't end the test, so the loop still arrives here and the process-wide
    // variable is restored for later tests.
    if (was_set) {
        qputenv("SARVELLE_ML_CONNECTION", saved);
    } else {
        qunsetenv("SARVELLE_ML_CONNECTION");
    }
}

} // namespace
