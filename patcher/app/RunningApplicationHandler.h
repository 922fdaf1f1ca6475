// Whether applications that must not run during the update are running, and, with the user
// interface, asking the user to quit them (the patcher never quits them itself).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "patcher/core/CommonUtility.h"
#include "platform/foundation/Xml.h"

class RunningAppsWindowController;

class RunningApplicationHandler {
public:
    // The names of the running applications; the process table by default.
    using ApplicationLister = std::function<std::vector<std::string>()>;

    // Each node's whole text is a regular-expression pattern. `window` is used only with `showUI`.
    RunningApplicationHandler(const platform::XmlNodeList& checkList, bool showUI, RunningAppsWindowController* window,
                              ApplicationLister lister = {});

    // True when a running application matches a pattern; `names` receives one line per match.
    bool areZelvanAppsRunning(std::string& names);
    // True when, at the end, none is running; `names` then holds what the last look found.
    bool shutdownZelvanApplications(std::string& names);

private:
    // The names of the running applications that match a pattern, one a line.
    std::string matchingNames(bool logMatches) const;

    std::vector<RegExPattern> _appsToQuit;  // compiled once per run
    bool _showUI;
    RunningAppsWindowController* _runningAppsWindowH;
    ApplicationLister lister_;
};
