// Stopping the product's background services that an update may replace files of, and starting
// them again afterwards, whether the update succeeded or was rolled back.
//
// The services are the manifest's /Manifest/ServiceSet/Service elements. Which are loaded comes
// from the service manager's listing ("/bin/launchctl list"), taken once at creation; a service
// runs when its label is a line of that listing, "/var/run/<label>.pid" names a non-zero process
// id, and that process exists. Stopping and starting go through launchctlCommand. Nothing here
// fails the update: a malformed Service element is skipped and a failing command is logged at
// level 0. Without a listing (no service manager, no privileged executor) nothing counts as
// running, so nothing is stopped or restarted.
#pragma once

#include <string>
#include <vector>

#include "patcher/target/DirTokenResolver.h"
#include "platform/foundation/Xml.h"

class ExecuteWithPrivileges;

inline constexpr const char* kServicePidFileFormat = "/var/run/%@.pid";

class ServicesHandler {
public:
    // `tempDir` is not used.
    ServicesHandler(const platform::XmlNode& manifestRoot, const std::string& tempDir);
    // Releases the shared privileged executor.
    ~ServicesHandler();
    ServicesHandler(const ServicesHandler&) = delete;
    ServicesHandler& operator=(const ServicesHandler&) = delete;

    // Stops every listed service that is running and remembers it for startServices.
    void stopServices();
    // Starts again the services stopped by stopServices, except those marked "stop".
    void startServices();

    // 0 on success, else the service manager's exit code.
    int stop(const std::string& name);
    // Starts every Service element named `name` that is not marked "stop"; the result of the last
    // start command (0 when none ran).
    int start(const std::string& name);
    bool isRunning(const std::string& name) const;

    static void handleError(const platform::XmlError& error);

    const std::vector<std::string>& restartServices() const { return _restartServices; }

private:
    void stopService(const platform::XmlNode& service);

    platform::XmlNodeList _serviceNodesArray;
    std::vector<std::string> _allLoadedServicesArray;
    std::vector<std::string> _restartServices;
    DirTokenResolver _dirTokenReslove;
    ExecuteWithPrivileges* _execWithPrivilege = nullptr;
};
