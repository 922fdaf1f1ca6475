// Mendor, the patcher: applies one update to one installed application.
#include "patcher/app/UpdateEngine.h"
#include "patcher/core/Environment.h"
#include "patcher/core/ProgressWindowController.h"
#include "patcher/core/RunningAppsWindowController.h"
#include "patcher/target/LocateInstalledApplication.h"
#include "platform/foundation/RunLoop.h"

namespace {

int LocateAndValidate(LoadConfigData* config, bool underTovik, std::optional<std::string>& folder) {
    LocateInstalledApplication locator(config, underTovik);
    return locator.locateAndValidateApplication(folder);
}

}  // namespace

int main(int argc, char* argv[]) {
    ReadCommandLineOptions(argc, argv);
    ProgressWindowController progress;
    RunningAppsWindowController runningApps;
    runningApps.awakeFromNib();
    UpdateEngine engine(progress, runningApps, LocateAndValidate);
    platform::RunLoop& loop = platform::RunLoop::Main();
    loop.performOnMainThread([&engine] { engine.appLaunched(); }, false);
    loop.run();
    return 0;
}
