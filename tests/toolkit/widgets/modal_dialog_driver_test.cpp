// The modal-dialog driver that the widget tests use: it acts on Qt's own
// dialogs as on the kit's, and a dialog that shows up too late is rejected
// after a recorded failure instead of hanging the test.
#include "../../support/modal_dialog.h"

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

TEST(modal_dialog_driver, drives_qt_standard_dialogs)
{
    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::No));
        EXPECT_EQ(QMessageBox::question(nullptr, "T", "X", QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
        EXPECT_TRUE(driver.acted());
    }
    {
        olv_test::modal_dialog_driver driver(
            olv_test::then(olv_test::type_text("typed"), olv_test::click_button(QDialogButtonBox::Ok)));
        bool ok = false;
        EXPECT_EQ(QInputDialog::getText(nullptr, "T", "L", QLineEdit::Normal, "old", &ok), QStringLiteral("typed"));
        EXPECT_TRUE(ok);
    }
    {
        olv_test::modal_dialog_driver driver(olv_test::click_button_text("&Yes"));
        EXPECT_EQ(QMessageBox::question(nullptr, "T", "X", QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
    }
}

TEST(modal_dialog_driver, missing_dialog_is_a_failure_and_a_late_one_is_rejected)
{
    EXPECT_NONFATAL_FAILURE(
        {
            olv_test::modal_dialog_driver driver(olv_test::accept(), 50);
            QTest::qWait(300); // no dialog in time
            EXPECT_FALSE(driver.acted());
            QDialog late;
            EXPECT_EQ(late.exec(), QDialog::Rejected);
        },
        "no modal dialog appeared within 50 ms");
}

TEST(modal_dialog_driver, missing_button_is_a_failure_and_rejects_the_dialog)
{
    EXPECT_NONFATAL_FAILURE(
        {
            olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Retry));
            // Rejected, so neither button was pressed.
            EXPECT_EQ(QMessageBox::question(nullptr, "T", "X", QMessageBox::Yes | QMessageBox::No,
                                            QMessageBox::NoButton),
                      QMessageBox::NoButton);
        },
        "has no standard button");
}

} // namespace
