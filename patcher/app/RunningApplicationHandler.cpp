#include "patcher/app/RunningApplicationHandler.h"

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/core/RunningAppsWindowController.h"
#include "platform/foundation/Workspace.h"

RunningApplicationHandler::RunningApplicationHandler(const platform::XmlNodeList& checkList, bool showUI,
                                                     RunningAppsWindowController* window, ApplicationLister lister)
    : _showUI(showUI),
      _runningAppsWindowH(window),
      _lister(lister ? std::move(lister) : ApplicationLister(platform::LaunchedApplicationNames)) {
    for (const platform::XmlNode& node : checkList) _appsToQuit.push_back(node.stringValue());
}

bool RunningApplicationHandler::areZelvanAppsRunning(std::string& names) {
    names.clear();
    bool found = false;
    const std::vector<std::string> launched = _lister();
    for (auto app = launched.rbegin(); app != launched.rend(); ++app) {
        if (app->empty()) continue;
        for (auto pattern = _appsToQuit.rbegin(); pattern != _appsToQuit.rend(); ++pattern) {
            if (!IsStrEqualToRegEx(app->c_str(), pattern->c_str())) continue;
            NSLevelledLog(3, "%@ application was found running.", *pattern);
            names += *app + "\n";
            found = true;
            break;
        }
    }
    return found;
}

bool RunningApplicationHandler::shutdownZelvanApplications(std::string& names) {
    bool running = areZelvanAppsRunning(names);
    if (!_showUI || _runningAppsWindowH == nullptr) return !running;
    while (running) {
        _runningAppsWindowH->resetRunningApplications(names);
        if (_runningAppsWindowH->runModal() != RunningAppsWindowController::kRetry) break;
        running = areZelvanAppsRunning(names);
    }
    return !running;
}
