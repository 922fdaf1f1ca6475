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

std::string RunningApplicationHandler::matchingNames(bool logMatches) const {
    std::string names;
    const std::vector<std::string> launched = _lister();
    for (auto app = launched.rbegin(); app != launched.rend(); ++app) {
        if (app->empty()) continue;
        for (auto pattern = _appsToQuit.rbegin(); pattern != _appsToQuit.rend(); ++pattern) {
            if (!IsStrEqualToRegEx(app->c_str(), pattern->c_str())) continue;
            if (logMatches) NSLevelledLog(3, "%@ application was found running.", *pattern);
            names += *app + "\n";
            break;
        }
    }
    return names;
}

bool RunningApplicationHandler::areZelvanAppsRunning(std::string& names) {
    names = matchingNames(true);
    return !names.empty();
}

bool RunningApplicationHandler::shutdownZelvanApplications(std::string& names) {
    bool running = areZelvanAppsRunning(names);
    if (!_showUI || _runningAppsWindowH == nullptr) return !running;
    // The open window follows the applications as they quit; only Retry's look is logged.
    _runningAppsWindowH->setRefresher([this] { return matchingNames(false); });
    while (running) {
        _runningAppsWindowH->resetRunningApplications(names);
        if (_runningAppsWindowH->runModal() != RunningAppsWindowController::kRetry) break;
        running = areZelvanAppsRunning(names);
    }
    _runningAppsWindowH->setRefresher({});
    return !running;
}
