/*
 * Finds which running applications match the configured patterns and, with the user interface,
 * keeps asking the user to quit them. The constructor turns each node's text into a pattern once.
 * matchingNames takes one snapshot from the lister and runs the patterns over it, timing each
 * pattern. shutdownZelvanApplications loops on the window's Retry, taking a new snapshot on each
 * turn. For as long as the loop runs, it points the window's refresher at the same matching.
 */
#include "patcher/app/RunningApplicationHandler.h"

#include <chrono>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "patcher/core/RunningAppsWindowController.h"
#include "platform/foundation/Workspace.h"

namespace {

// This is the time one pattern may spend over a whole snapshot, summed across names, not per name.
constexpr auto kPatternBudget = std::chrono::milliseconds(100);

}  // namespace

RunningApplicationHandler::RunningApplicationHandler(const platform::XmlNodeList& checkList, bool showUI,
                                                     RunningAppsWindowController* window, ApplicationLister lister)
    : _showUI(showUI),
      _runningAppsWindowH(window),
      lister_(lister ? std::move(lister) : ApplicationLister([] { return platform::LaunchedApplicationNames(); })) {
    for (const platform::XmlNode& node : checkList) _appsToQuit.emplace_back(node.stringValue());
}

std::string RunningApplicationHandler::matchingNames(bool logMatches) const {
    std::string names;
    const std::vector<std::string> launched = lister_();
    // What each pattern has cost over the whole list; one that takes longer than its budget
    // cannot tell that its application is not running, so it counts as running.
    std::vector<std::chrono::steady_clock::duration> spent(_appsToQuit.size());
    std::vector<bool> overBudget(_appsToQuit.size(), false);
    // Names are walked from the last and patterns from the last, and the break moves on at the
    // first match. A name matched by several patterns is therefore listed once.
    for (auto app = launched.rbegin(); app != launched.rend(); ++app) {
        if (app->empty()) continue;
        for (std::size_t i = _appsToQuit.size(); i-- > 0;) {
            const RegExPattern& pattern = _appsToQuit[i];
            // A pattern over budget is not tried on later names; its text has already been listed
            // once.
            if (overBudget[i]) continue;
            const auto start = std::chrono::steady_clock::now();
            const bool matches = pattern.matches(app->c_str());
            spent[i] += std::chrono::steady_clock::now() - start;
            // Only a miss is charged against the budget; a slow pattern that still matches lists
            // the name. For example, a pattern that misses with 101 ms spent is listed by its own
            // text and counts as running from then on.
            if (!matches && spent[i] > kPatternBudget) {
                NSLevelledLog(0, "The pattern \"%@\" took too long to match; counted as running", pattern.text());
                overBudget[i] = true;
                // The pattern's text stands where a name would, so the result is never empty once
                // a pattern runs out of time.
                names += pattern.text() + "\n";
                continue;
            }
            if (!matches) continue;
            if (logMatches) NSLevelledLog(3, "%@ application was found running.", pattern.text());
            names += *app + "\n";
            break;
        }
    }
    return names;
}

// Only these looks log each match at level 3; the window's refresher looks quietly.
bool RunningApplicationHandler::areZelvanAppsRunning(std::string& names) {
    names = matchingNames(true);
    return !names.empty();
}

bool RunningApplicationHandler::shutdownZelvanApplications(std::string& names) {
    bool running = areZelvanAppsRunning(names);
    // Without the window, the first look decides alone.
    if (!_showUI || _runningAppsWindowH == nullptr) return !running;
    // The open window follows the applications as they quit; only Retry's look is logged.
    _runningAppsWindowH->setRefresher([this] { return matchingNames(false); });
    // Each turn shows the last look's names. Any answer but Retry ends the loop with running still
    // true, so the caller is told the applications did not quit.
    while (running) {
        _runningAppsWindowH->resetRunningApplications(names);
        if (_runningAppsWindowH->runModal() != RunningAppsWindowController::kRetry) break;
        running = areZelvanAppsRunning(names);
    }
    // The refresher captures this, so it is cleared before the handler, a local of its caller,
    // goes away.
    _runningAppsWindowH->setRefresher({});
    return !running;
}
