// Output that never damages what is already there: the image is written to a temporary file
// beside the target and renamed over it only once the write succeeded.
#pragma once

#include <optional>
#include <string>

namespace host {

// True when both paths name the same existing file (also through links).
bool SameFile(const std::string& a, const std::string& b);

class TemporaryOutput {
public:
    // Creates the temporary file in the target's folder; check error() before use.
    explicit TemporaryOutput(std::string target);
    // Removes the temporary file unless it was committed.
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    const std::string& path() const { return path_; }
    // Gives the file the target's permissions (or the usual ones for a new file) and renames
    // it over the target; false with a message in *error.
    bool commit(std::string* error);

private:
    std::string target_;
    std::string path_;
    std::optional<std::string> error_;
    bool committed_ = false;
};

}  // namespace host
