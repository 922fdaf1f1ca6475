// Folders a root process may keep its working files in: real folders (not links) owned by the
// process's user that nobody else may write to, below folders nobody else may change (closed
// to others, or sticky), so no other user can swap, rename or fill anything inside them or on
// the way to them while the patcher works there. Their paths are then as good as descriptors.
#pragma once

#include <sys/types.h>
#include <string>

// `path` is such a folder now.
bool IsTrustedFolder(const std::string& path);

// Makes `path` such a folder with `mode` (group and others never get write access): created,
// with its missing parents (0755), when missing; anything else in its place (a link, a file, a
// folder of another user or open to others) is moved aside to "<path>.untrusted-<pid>" and a
// new folder made. False, after a level-0 line, when that cannot be done or a folder above
// `path` is open to other users.
bool MakeTrustedFolder(const std::string& path, mode_t mode);
