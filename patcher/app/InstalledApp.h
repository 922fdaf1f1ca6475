// The located application handed to the update run: its installation folder and name.
#pragma once

#include <string>

class InstalledApp {
public:
    InstalledApp(std::string path, std::string appName) : path_(std::move(path)), appName_(std::move(appName)) {}
    const std::string& path() const { return path_; }
    const std::string& appName() const { return appName_; }

private:
    std::string path_;
    std::string appName_;
};
