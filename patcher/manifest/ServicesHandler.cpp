/*
 * Stops the manifest's running services before an update and starts them again afterwards. At
 * construction it reads the Service elements once, along with the service manager's list of loaded
 * labels. stopServices passes each element to stopService, which checks its name and file, asks
 * isRunning, and records in _restartServices each service it tries to stop. startServices later
 * passes each recorded name to start, which finds the matching elements again and issues a start
 * for each one not marked "stop". The privileged executor comes from a shared instance taken in
 * the constructor and released in the destructor.
 */
#include "patcher/manifest/ServicesHandler.h"

#include <charconv>
#include <climits>
#include <optional>

#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/FileOperationInfo.h"
#include "patcher/system/ExecUtilsInterface.h"
#include "patcher/system/ExecuteWithPrivileges.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/WholeFile.h"

namespace fm = platform::FileManager;
using platform::XmlNode;

namespace {

// An absolute path, so the service manager is not looked up through PATH.
constexpr const char* kLaunchctl = "/bin/launchctl";
// A process id is a few digits; anything longer is not a pid file.
constexpr std::size_t kMaxPidFileBytes = 64;

// A child counts only when exactly one element answers its path.
std::optional<std::string> Child(const XmlNode& service, std::string_view path) {
    // XPath errors are only logged; whatever nodes came back still decide the result.
    platform::XPathResult found = service.evaluate(path);
    if (found.error) ServicesHandler::handleError(*found.error);
    // No match and several matches both give nullopt, so a duplicated child makes the element look
    // as if it lacked that field.
    if (!platform::IsSingleElement(found.nodes)) return std::nullopt;
    return found.nodes.front().stringValue();
}

// Splits on '\n' only and always appends the final piece: "a\nb\n" gives "a", "b" and "", and ""
// gives a single empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The process id in the service's pid file; 0 when there is none.
pid_t PidOfService(const std::string& name) {
    // The read is capped at kMaxPidFileBytes; a missing, unreadable or empty file means no pid.
    auto text = platform::ReadWholeFile(platform::Format(kServicePidFileFormat, name), kMaxPidFileBytes);
    if (!text || text->empty()) return 0;
    long long pid = 0;
    const char* begin = text->data();
    while (begin < text->data() + text->size() && (*begin == ' ' || *begin == '\t')) ++begin;
    // from_chars stops at the first non-digit, so "  812\n" gives 812; text that does not start
    // with a digit or '-' after the spaces and tabs, or a number too large for long long, leaves
    // pid at 0.
    std::from_chars(begin, text->data() + text->size(), pid);
    // Zero, negative values and values above INT32_MAX all return 0, which isRunning treats as not
    // running.
    return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

ServicesHandler::ServicesHandler(const XmlNode& manifestRoot, const std::string& /*tempDir*/)
    : _execWithPrivilege(ExecuteWithPrivileges::getInstanceUsingToken()) {
    platform::XPathResult services = manifestRoot.evaluate("/Manifest/ServiceSet/Service");
    if (services.error) handleError(*services.error);
    _serviceNodesArray = std::move(services.nodes);
    if (_serviceNodesArray.empty()) return;
    std::string listing;
    // Without an executor the listing stays empty and becomes "None", so no label matches and
    // isRunning is false for every service.
    if (_execWithPrivilege) listing = _execWithPrivilege->performTask(kLaunchctl, std::vector<std::string>{"list"});
    if (listing.empty()) listing = "None";
    NSLevelledLog(3, "List of services: %@", listing);
    // Lines are kept whole; isRunning compares a whole line with the label.
    _allLoadedServicesArray = SplitLines(listing);
}

ServicesHandler::~ServicesHandler() {
    ExecuteWithPrivileges::releaseInstance();
}

void ServicesHandler::handleError(const platform::XmlError& error) {
    NSLevelledLog(3, " Error Code returned : %d", error.code);
}

bool ServicesHandler::isRunning(const std::string& name) const {
    bool running = false;
    for (const std::string& line : _allLoadedServicesArray) {
        // Only a line equal to the name in full counts. The first such line decides, and the pid
        // file must name a live process as well.
        if (line != name) continue;
        const pid_t pid = PidOfService(name);
        running = pid != 0 && IsProcessRunning(pid);
        break;
    }
    NSLevelledLog(3, running ? "State: Service is running" : "State: Service is not running");
    return running;
}

int ServicesHandler::stop(const std::string& name) {
    return launchctlCommand(name, "stop");
}

void ServicesHandler::stopService(const XmlNode& service) {
    // A missing ServiceName ends handling of this element; an empty name is accepted but not
    // logged.
    auto name = Child(service, "./ServiceName");
    if (!name) {
        NSLevelledLog(0, "ServiceName field is missing.");
        return;
    }
    if (!name->empty()) NSLevelledLog(3, "Service Name : %@", *name);
    auto filePath = Child(service, "./FilePath");
    if (!filePath) {
        NSLevelledLog(0, "Service File Path field is missing.");
        return;
    }
    // An empty expansion skips the existence check, so the service is still looked up by name.
    const std::string expanded = _dirTokenReslove.expandDirectoryTokenForPath(*filePath, std::nullopt);
    if (!expanded.empty()) {
        NSLevelledLog(3, "Service File Path : %@", expanded);
        if (!fm::Exists(expanded)) {
            NSLevelledLog(0, "No such service");
            return;
        }
    }
    // Only a running service is stopped and remembered.
    if (!isRunning(*name)) return;
    // Recorded before the stop command, so a service whose stop failed is still started again
    // later.
    _restartServices.push_back(*name);
    if (stop(*name) != 0) {
        NSLevelledLog(0, "Failed to stop the service :%@", *name);
    } else {
        NSLevelledLog(0, "Successfully stopped.");
    }
}

void ServicesHandler::stopServices() {
    NSFormatLogWithHeading(1, "STOPPING THE REQUIRED SERVICES");
    // With no elements, nothing is recorded, so startServices has nothing to restart either.
    if (_serviceNodesArray.empty()) {
        NSLevelledLog(3, "No service mentioned in the Service Set.");
        return;
    }
    int number = 0;
    for (const XmlNode& service : _serviceNodesArray) {
        // Elements are numbered from 1 in manifest order.
        NSFormatLogWithHeading(2, "Stopping Service: %d", ++number);
        stopService(service);
    }
    NSFormatLog(2);
}

void ServicesHandler::startServices() {
    NSFormatLogWithHeading(1, "RESTARTING THE REQUIRED SERVICES");
    int number = 0;
    // Only the names recorded by stopServices, in the order they were recorded; a name recorded
    // twice is started twice.
    for (const std::string& name : _restartServices) {
        NSFormatLogWithHeading(2, "Restarting Service: %d", ++number);
        if (start(name) != 0) {
            NSLevelledLog(0, "Failed to restart the service :%@", name);
        } else {
            NSLevelledLog(0, "Successfully restarted.");
        }
    }
}

int ServicesHandler::start(const std::string& name) {
    int result = 0;
    for (const XmlNode& service : _serviceNodesArray) {
        auto serviceName = Child(service, "./ServiceName");
        // Names compare without regard to case, and every matching element is handled.
        if (!serviceName || !EqualsIgnoringCase(*serviceName, name)) continue;
        NSLevelledLog(3, "Service Name : %@", *serviceName);
        auto operation = Child(service, "./Operation");
        if (!operation) {
            NSLevelledLog(0, "Operation field is missing.");
        } else if (!operation->empty()) {
            NSLevelledLog(3, "Operation : %@", *operation);
        }
        // An element whose Operation is "stop" (any case) is only ever stopped, never restarted.
        if (operation && EqualsIgnoringCase(*operation, "stop")) continue;
        auto filePath = Child(service, "./FilePath");
        if (!filePath) {
            NSLevelledLog(0, "File Path field is missing.");
            // A matching element without FilePath ends the whole call with 0, even if later
            // elements also match.
            return 0;
        }
        const std::string expanded = _dirTokenReslove.expandDirectoryTokenForPath(*filePath, std::nullopt);
        if (!expanded.empty()) NSLevelledLog(3, "File Path : %@", expanded);
        if (auto elevated = Child(service, "./StartElevated")) {
            NSLevelledLog(3, "Start Elevated: %@", *elevated);
        } else {
            NSLevelledLog(3, "Start Elevated field is missing.");
        }
        int number = 0;
        for (const XmlNode& argument : service.evaluate("./ArgumentList/Argument").nodes) {
            NSLevelledLog(3, "Args (%d) : %@", ++number, argument.stringValue());
        }
        // Each match overwrites result, so the value returned is that of the last start command
        // issued.
        result = launchctlCommand(name, "start");
    }
    return result;
}
