// Reading and writing whole files at once.
//
// Files that must stay readable at every moment (the rollback journal, the patch history) are
// replaced atomically through a TemporaryFile beside them (synced, renamed over the file, the
// folder synced). Readers see either the old or the new content, never a mixture, even across a
// crash.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes every byte of `bytes` to `fd`, going on after interruptions and short writes; false on
// a write error.
bool WriteAll(int fd, std::string_view bytes);

// The whole content of `path` when it can be read and has at most `maxBytes` bytes; otherwise
// none, with the reason in `whyNot` when given.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* whyNot = nullptr);

// Replaces `path` with `contents` atomically. The file keeps its permission bits; a new file gets
// 0644. False when any step fails; the temporary file is then removed and `path` is untouched.
bool WriteFileAtomically(const std::string& path, std::string_view contents);

// Creates or truncates `path` and writes `contents`. False when the file cannot be opened or
// written completely; a failed write can leave a partial file.
bool WriteFileInPlace(const std::string& path, std::string_view contents);

}  // namespace platform
