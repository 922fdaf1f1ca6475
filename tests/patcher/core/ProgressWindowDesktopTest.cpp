// The progress window on the desktop (offscreen): the cancel button and its confirmation act
// on the controller the update's walk reads, in two steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <string>

#include "patcher/core/ProgressWindowController.h"
#include "platform/ui/DesktopBackend.h"

namespace {

QPushButton* ButtonTitled(QWidget* window, const QString& title) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

TEST(ProgressWindowOnTheDesktop, CancelAsksAndOnlyTheSheetsCancelStopsTheUpdate) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::ui::Start(std::make_unique<platform::ui::DesktopBackend>());
    auto& desktop = static_cast<platform::ui::DesktopBackend&>(platform::ui::Current());

    ProgressWindowController progress;
    progress.attachToUserInterface();
    progress.showWindow();
    progress.setProperties(4);
    progress.setProgress(1, "/Applications/Notes.app/Contents/Info.plist");
    QWidget* window = desktop.progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->findChild<QLabel*>("status")->text(), "ProcessingInfo.plist");  // keys: no strings file here
    QPushButton* cancel = window->findChild<QPushButton*>("cancel");

    // Escape closes the question and the update goes on, as Keep updating does.
    for (const char* answer : {"Keep updating", "Escape", "Cancel the update"}) {
        cancel->click();
        EXPECT_TRUE(progress.waitForCancelConfirmation()) << answer;
        auto* sheet = window->findChild<QMessageBox*>();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->text(), "Cancel title");
        EXPECT_FALSE(progress.userCancelUpdate());
        if (std::string(answer) == "Escape") {
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            ButtonTitled(sheet, answer)->click();
        }
        EXPECT_FALSE(progress.waitForCancelConfirmation()) << answer;
        EXPECT_EQ(progress.userCancelUpdate(), std::string(answer) == "Cancel the update");
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<QMessageBox*>() == nullptr; }));
    }
    // Undoing a cancelled run says so, with its own count and without the cancel button.
    progress.setUndoing(4);
    progress.setProgress(0, "/Applications/Notes.app/Contents/README.gz");
    EXPECT_EQ(window->findChild<QLabel*>("status")->text(), "UndoingREADME.gz");
    EXPECT_EQ(window->findChild<QLabel*>("count")->text(), "Undo count \u2014 0 %");
    EXPECT_FALSE(cancel->isVisible());
    progress.setCancelButtonEnabled(false);
    progress.close();
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
