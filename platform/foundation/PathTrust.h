// Whether anyone but root and one user can change what a path names: the question a process
// asks before it runs or loads code from there, or trusts a file it reads (OpenSSH's
// StrictModes asks the same of a user's keys).
//
// A path is trusted when the entry it names is owned by root or `user` and writable by neither
// its group nor others, and so is every folder above it, except that a folder above may be open
// to others when it is sticky (like /tmp, where only an entry's owner may rename or remove it).
// A link on the way (or the entry itself as a link) counts as its owner's, and where it leads is
// checked the same way. Everything is looked at by name with lstat: a trusted chain cannot be
// changed meanwhile by anyone else, so the answer holds until root or `user` changes it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// Why someone else than root or `user` could change `path` ("/home/u/x is owned by user 1001",
// "/opt/x is writable by its group"), or none when nobody can. A missing folder above `path`
// counts as trusted only with `missingIsTrusted` (a caller that then makes it, closed).
std::optional<std::string> WhoElseCanChange(const std::string& path, uid_t user, bool missingIsTrusted = false);

// The same for `folder` and everything beneath it (no link below it is followed, but each
// link's target is checked as a path of its own); the first reason found.
std::optional<std::string> WhoElseCanChangeTree(const std::string& folder, uid_t user);

}  // namespace platform
