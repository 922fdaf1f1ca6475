// The launcher a shipped bundle is made from, and making the copy fit to ship to every machine:
// the optimised release build when there is one, without symbols or debug information.
#pragma once

#include <optional>
#include <string>

namespace mkpatch {

// The launcher --bundle copies by default: the release build's (`make bundle` makes it in
// `releaseLauncher`) when it is there, else `ownLauncher`, the one of the build mkpatch is part of.
std::string DefaultLauncher(const std::string& releaseLauncher, const std::string& ownLauncher);

// What the vendor should know about shipping `launcherApp`: that it is not the release build
// (and whether it is a debug one); none for the release build.
std::optional<std::string> LauncherNote(const std::string& launcherApp, const std::string& releaseLauncher);

// Strips symbols and debug information from every program and library in `bundle`. A warning
// when it could not (no strip program, or one that failed); none when all went well.
std::optional<std::string> StripBundle(const std::string& bundle);

}  // namespace mkpatch
