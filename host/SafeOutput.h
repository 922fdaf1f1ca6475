// Output that never damages what is already there: the image is written to a temporary file
// beside the target and renamed over it only once the write succeeded.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/TemporaryFile.h"

namespace host {

// True when both paths name the same existing file (also through links).
bool SameFile(const std::string& a, const std::string& b);

// The converter's output file: a platform::TemporaryFile beside the target, with the host's
// messages and a new file's usual permissions.
class TemporaryOutput {
public:
    // Creates the temporary file in the target's folder; check error() before use.
    explicit TemporaryOutput(std::string target);

    const std::optional<std::string>& error() const { return error_; }
    const std::string& path() const { return file_.path(); }
    // Gives the file the target's permissions (or the usual ones for a new file) and renames
    // it over the target; false with a message in *error. Uncommitted, the file is removed.
    bool commit(std::string* error);

private:
    platform::TemporaryFile file_;
    std::optional<std::string> error_;
};

}  // namespace host
