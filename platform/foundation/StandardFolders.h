// The machine's well-known folders, as the platform's standard-folder lookup gives them.
//
// One table for the whole program: every place that needs "the applications folder" or "the
// library folder" asks here. Only the local (machine-wide) domain exists on this system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where the patcher keeps each installed product's patch history ("<product code>.patch"), which
// the installer database's command reads too.
inline constexpr std::string_view kPatchHistoryFolder = "/Library/Application Support/Zelvan/Installers/";

enum class StandardFolder {
    Applications,        // the local applications folder
    ApplicationSupport,  // the local application-support folder
    Library,             // the local library folder
    Users,               // the folder that holds the users' home folders
};

// The folders the lookup yields for `folder` in the local domain; callers that need one
// folder use the answer only when it holds exactly one.
std::vector<std::string> LocalStandardFolders(StandardFolder folder);

}  // namespace platform
