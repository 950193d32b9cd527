// A language change in the settings dialog answered "Quit now": the
// application quits and the window's hand-over stops before the output name,
// the compute pass and the image budget. QCoreApplication::quit() stays in
// force for the rest of the process, so this binary holds this test alone.
#include "support/window_fixture.h"
#include "window/sv_dialog_settings.h"

#include "../../support/modal_dialog.h"

#include "olv/core/global_storage.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/combobox.h"
#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {

class settings_language_quit : public sarvelle_test::window_fixture
{
protected:
    settings_language_quit() : organisation_(QCoreApplication::organizationName())
    {
        // The language suffix is read from the application's own store.
        QCoreApplication::setOrganizationName(QStringLiteral("Olvanto"));
        window->settings.clear();
    }
    ~settings_language_quit() override
    {
        window->settings.clear();
        QCoreApplication::setOrganizationName(organisation_);
    }

private:
    QString organisation_;
};

TEST_F(settings_language_quit, quit_now_quits_without_the_remaining_steps)
{
    make_workflow_controls();
    window->settings.setValue(QStringLiteral("lang"), QStringLiteral("en"));
    window->settings.setValue(QStringLiteral("settings_images_buffer"), 64);
    window->settings.setValue(QStringLiteral("settings_custom_core_count_enabled"), true);
    window->settings.setValue(QStringLiteral("settings_custom_core_count"), 2);
    window->le_photo->setText(QStringLiteral("/photos/p.png"));
    window->le_output_path->setText(QStringLiteral("before"));
    window->image_buffer_budget = 1;
    int passes = 0;
    window->update_images_observer = [&](const MainWindow::update_images_parameters*, bool) { ++passes; };

    QEventLoop loop;
    bool returned = false;
    bool timed_out = false;
    std::unique_ptr<olv_test::modal_dialog_driver> prompt;
    QTimer::singleShot(0, &loop, [&] {
        olv_test::modal_dialog_driver settings_dialog([&](QWidget& modal) {
            auto* dialog = qobject_cast<sv_dialog_settings*>(&modal);
            ASSERT_NE(dialog, nullptr);
            prompt = std::make_unique<olv_test::modal_dialog_driver>(
                olv_test::click_button_text(QStringLiteral("Quit now")));
            dialog->combo_language->setCurrentIndex(dialog->combo_language->findData(QStringLiteral("fr")));
            dialog->button_ok->click();
        });
        window->open_settings_dialog();
        returned = true;
    });
    QTimer::singleShot(30000, &loop, [&] {
        timed_out = true;
        loop.exit(2);
    });
    // quit() ends this loop with 0.
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(timed_out);
    EXPECT_TRUE(returned);
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->acted());
    EXPECT_EQ(prompt->title(), "Application language changed");

    EXPECT_EQ(window->settings.value(QStringLiteral("lang")).toString(), "fr");
    // The steps before the prompt ran ...
    EXPECT_EQ(olv::global_int::get("custom_core_count", -1), 2);
    // ... the ones after it did not.
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(window->le_output_path->text(), "before");
    EXPECT_EQ(window->image_buffer_budget, 1);
    EXPECT_TRUE(window->findChildren<sv_dialog_settings*>().isEmpty());
}

} // namespace
