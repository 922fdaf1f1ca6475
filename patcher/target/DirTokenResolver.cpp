#include "patcher/target/DirTokenResolver.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "patcher/core/CommonUtility.h"
#include "patcher/core/LoggerUtility.h"
#include "platform/foundation/Confinement.h"
#include "platform/foundation/StandardFolders.h"

namespace {

constexpr std::string_view kInstallDirToken = "[INSTALLDIR]";

// The order in which tokens are tried: a longer token before any token it starts like.
constexpr std::array<std::string_view, 11> kTokenSearchOrder = {
    "[ZelvanProgramFiles]", "[ProgramFiles]",    "[ZelvanCommon]", "[Common]",  "[SharedApplicationData]",
    "[Utilities]",          "[SharedDocuments]", "[FontsFolder]",  "[Library]", "[ScriptingAdditions]",
    "[UserPreferences]",
};

// The one folder the lookup yields, or none when it yields none or several.
std::optional<std::string> SingleFolder(platform::StandardFolder folder) {
    auto folders = platform::LocalStandardFolders(folder);
    if (folders.size() != 1) return std::nullopt;
    return folders.front();
}

std::string Join(const std::string& folder, std::string_view component) {
    return (std::filesystem::path(folder) / component).string();
}

// The deepest of `folder` and the folders above it that only root can change: a folder (not a
// link) of root's that others cannot write to. A token's folder that a user owns, such as her
// preferences, is then reached from there without following links, so a link she puts on the
// way cannot carry root's writes elsewhere.
std::string TrustedAncestor(const std::string& folder) {
    std::filesystem::path path(folder);
    for (;; path = path.parent_path()) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0) {
            return path.string();
        }
        if (path == path.parent_path()) return path.string();
    }
}

}  // namespace

DirTokenResolver::DirTokenResolver() {
    using platform::StandardFolder;
    struct Entry {
        std::string_view token;
        StandardFolder folder;
        std::string_view component;  // empty: the folder itself
    };
    static constexpr std::array<Entry, 10> kTable = {{
        {"[ProgramFiles]", StandardFolder::Applications, ""},
        {"[ZelvanProgramFiles]", StandardFolder::Applications, ""},
        {"[Utilities]", StandardFolder::Applications, "Utilities"},
        {"[Common]", StandardFolder::ApplicationSupport, ""},
        {"[SharedApplicationData]", StandardFolder::ApplicationSupport, ""},
        {"[ZelvanCommon]", StandardFolder::ApplicationSupport, "Zelvan"},
        {"[SharedDocuments]", StandardFolder::Users, "Shared"},
        {"[Library]", StandardFolder::Library, ""},
        {"[FontsFolder]", StandardFolder::Library, "Fonts"},
        {"[ScriptingAdditions]", StandardFolder::Library, "ScriptingAdditions"},
    }};
    for (const auto& entry : kTable) {
        auto folder = SingleFolder(entry.folder);
        if (!folder) continue;
        _dirTokenDictionary[std::string(entry.token)] =
            entry.component.empty() ? *folder : Join(*folder, entry.component);
    }
    // Built from the console user, not from this process's home: the patcher runs as an administrator.
    if (auto user = GetUserName()) {
        _dirTokenDictionary["[UserPreferences]"] = Join(Join("/Users", *user), "Library/Preferences");
    }
}

std::optional<DirTokenResolver::Match> DirTokenResolver::findLeadingToken(
    const std::string& path, const std::optional<std::string>& appPath) const {
    if (appPath && path.starts_with(kInstallDirToken)) return Match{std::string(kInstallDirToken), *appPath};
    for (auto token : kTokenSearchOrder) {
        if (!path.starts_with(token)) continue;
        auto found = _dirTokenDictionary.find(std::string(token));
        if (found == _dirTokenDictionary.end()) return Match{std::string(token), std::nullopt};
        return Match{std::string(token), found->second};
    }
    return std::nullopt;
}

std::string DirTokenResolver::expandDirectoryTokenForPath(const std::string& path,
                                                          const std::optional<std::string>& appPath) const {
    std::string expanded = path;
    auto match = findLeadingToken(path, appPath);
    if (!match) {
        NSLevelledLog(3, "No expansion is performed");
        return expanded;
    }
    if (match->value) expanded.replace(0, match->token.size(), *match->value);
    NSLevelledLog(3, "Expanded %@ to %@ ", path, expanded);
    if (!match->value) NSLevelledLog(3, "No expansion is performed");
    return expanded;
}

namespace {

// `rest`, what follows a token, stays beneath the token's folder.
bool StaysBeneath(std::string_view rest) {
    // "[Library]x" is not beneath the Library folder.
    if (rest.empty()) return true;
    if (rest.front() != '/') return false;
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    return platform::ConfinedComponents(rest).has_value();
}

}  // namespace

bool DirTokenResolver::IsConfinedTokenPath(std::string_view path) {
    std::optional<std::string_view> token;
    if (path.starts_with(kInstallDirToken)) token = kInstallDirToken;
    for (auto candidate : kTokenSearchOrder) {
        if (!token && path.starts_with(candidate)) token = candidate;
    }
    return token && StaysBeneath(path.substr(token->size()));
}

std::optional<DirTokenResolver::ConfinedPath> DirTokenResolver::confinedPath(
    const std::string& path, const std::optional<std::string>& appPath) const {
    auto match = findLeadingToken(path, appPath);
    if (!match || !match->value || match->value->empty()) return std::nullopt;
    const std::string_view rest = std::string_view(path).substr(match->token.size());
    if (!StaysBeneath(rest)) return std::nullopt;
    return ConfinedPath{TrustedAncestor(*match->value), *match->value + std::string(rest)};
}

std::optional<std::string> DirTokenResolver::rootOf(const std::string& expanded,
                                                    const std::optional<std::string>& appPath) const {
    std::optional<std::string> root;
    auto consider = [&](const std::string& folder) {
        const bool holds = !folder.empty() && expanded.starts_with(folder) &&
                           (expanded.size() == folder.size() || expanded[folder.size()] == '/' || folder.back() == '/');
        if (holds && (!root || folder.size() > root->size())) root = folder;
    };
    if (appPath) consider(*appPath);
    for (const auto& [token, folder] : _dirTokenDictionary) consider(folder);
    if (root) root = TrustedAncestor(*root);
    return root;
}
