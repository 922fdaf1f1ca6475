// The located application handed to the update run: its installation folder and name.
#pragma once

#include <string>

class InstalledApp {
public:
    InstalledApp(std::string path, std::string appName) : _path(std::move(path)), _appName(std::move(appName)) {}
    const std::string& path() const { return _path; }
    const std::string& appName() const { return _appName; }

private:
    std::string _path;
    std::string _appName;
};
