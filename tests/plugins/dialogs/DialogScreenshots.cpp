// Saves a picture of each writer's options dialog, drawn by the desktop dialogs offscreen from
// the plug-in's own description, into the folder given: what the READMEs show.
//
//     dialog_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/HostEngine.h"
#include "platform/carbon/desktop/DesktopDialogs.h"
#include "tests/plugins/PluginTestSupport.h"

namespace {

std::string g_folder;

host::Image Picture(SInt16 planes) {
    host::Image image;
    image.rows = 2;
    image.columns = 2;
    image.planeCount = planes;
    if (!image.allocate()) std::abort();
    return image;
}

// Opens the writer's dialog for an RGB image, runs `clicks` (control ids) on it, pictures it
// and cancels it.
void Picture(const char* plugin, SInt16 planes, std::vector<int> clicks, const char* name) {
    carbon_desktop::DesktopDialogs desktop;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!desktop.waiting()) return;
        QWidget* window = desktop.window();
        if (!clicks.empty()) {
            int id = clicks.front();
            clicks.erase(clicks.begin());
            for (QWidget* widget : window->findChildren<QWidget*>())
                if (widget->property("vwid").isValid() && widget->property("vwid").toInt() == id)
                    QMetaObject::invokeMethod(widget, "click");
            return;
        }
        const std::string path = g_folder + "/" + name + ".png";
        if (!window->grab().save(QString::fromStdString(path))) std::fprintf(stderr, "cannot write %s\n", path.c_str());
        window->close();  // Cancel
    });
    timer.start();
    host::HostEngine engine;
    host::Document document;
    document.image = Picture(planes);
    engine.setDialogInput([&](EventRecord* event) { return desktop.next(event); });
    engine.setScriptParams(std::nullopt, kPlayModeDialog);
    engine.options(plugintest::LoadedPlugin(plugin), document);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: dialog_screenshots OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    g_folder = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    Picture("bmp-format", 3, {}, "bmp-options");
    Picture("bmp-format", 4, {110}, "bmp-advanced-options");
    Picture("png-format", 3, {}, "png-options");
    Picture("targa-format", 3, {}, "targa-options");
    return 0;
}
