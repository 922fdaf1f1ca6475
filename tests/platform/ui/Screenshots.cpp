// Saves a picture of each desktop window, rendered offscreen, into the folder given: what
// the README shows.
//
//     ui_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/ui/DesktopBackend.h"

namespace {

std::string g_folder;

void Save(QWidget* window, const char* name) {
    QTest::qWait(50);  // lets the layout settle
    const std::string path = g_folder + "/" + name + ".png";
    if (!window->grab().save(QString::fromStdString(path))) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// Pictures the next modal window, then answers it with its first button.
void PictureModal(const char* name) {
    QTimer::singleShot(0, [name] {
        QWidget* window = nullptr;
        if (!QTest::qWaitFor([&] { return (window = QApplication::activeModalWidget()) != nullptr; })) std::abort();
        Save(window, name);
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            box->defaultButton()->click();
        } else {
            window->findChildren<QPushButton*>().front()->click();
        }
    });
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: ui_screenshots OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    g_folder = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ui::DesktopBackend desktop;
    using platform::ui::AlertStyle;

    PictureModal("welcome");
    desktop.runAlert({AlertStyle::Standard,
                      "Software update",
                      "This will update Sample Notes. Continue?",
                      {"Continue", "Cancel"},
                      {}});

    PictureModal("running-applications");
    desktop.runListWindow({"Software update",
                           "Please quit these applications, then choose Retry:",
                           "Sample Notes\nPhoto Editor\n",
                           {"Retry", "Cancel"},
                           {}});

    desktop.showProgress({"Software update", "Processing Info.plist", 17, 40, false, true, true, "Cancel", false});
    Save(desktop.progressWindow(), "progress");
    desktop.presentSheet({AlertStyle::Standard,
                          "Cancel the update?",
                          "Everything changed so far will be put back as it was.",
                          {"Continue", "Cancel"},
                          {}},
                         [](int) {});
    Save(desktop.progressWindow()->findChild<QMessageBox*>(), "cancel-confirmation");
    desktop.progressWindow()->findChild<QMessageBox*>()->defaultButton()->click();
    desktop.showProgress({"Software update", "", 40, 40, false, true, false, "Cancel", true});

    PictureModal("report");
    desktop.runAlert({AlertStyle::Standard,
                      "Software update",
                      "Sample Notes was updated successfully.",
                      {"Finish"},
                      "Details of this run are in the log: /root/Library/Logs/Zelvan/SoftwareUpdates/"
                      "ZelvanSoftwareUpdate.log"});
    return 0;
}
