// Captures what the code under test writes to the standard error stream (where the platform
// logging call goes) for the lifetime of the object.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class StderrCapture {
public:
    StderrCapture() {
        char name[] = "/tmp/stderr-capture-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        saved_ = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() {
        restore();
        unlink(path_.c_str());
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // The written lines with the platform's "date time process[pid:tid] " prefix removed.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::istringstream lines(text());
        for (std::string line; std::getline(lines, line);) {
            const size_t bracket = line.find("] ");
            out.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
        }
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};

}  // namespace testsupport
