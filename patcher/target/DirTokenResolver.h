// Directory tokens: a manifest path may begin with a bracketed token ("[Library]/Fonts/x")
// that stands for a well-known folder of this machine, or "[INSTALLDIR]" for the folder of
// the application being patched. The resolver replaces that leading token.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class DirTokenResolver {
public:
    // Builds the token table from the standard folders and the console user.
    DirTokenResolver();

    // `path` with its leading token replaced, or an unchanged copy when no token applies.
    // "[INSTALLDIR]" applies only when `appPath` is given. Matching is case-sensitive and
    // anchored at the start; the separator after the token stays.
    std::string expandDirectoryTokenForPath(const std::string& path, const std::optional<std::string>& appPath) const;

    // A manifest path that stays where its token puts it: the folder the token stands for
    // (`base`) and the whole expanded path. None when the path does not begin with a token this
    // machine has a folder for, or breaks the confinement rule (platform/foundation/Confinement.h:
    // a ".." component), so it could name a place outside that folder.
    struct ConfinedPath {
        std::string base;
        std::string path;
    };
    std::optional<ConfinedPath> confinedPath(const std::string& path, const std::optional<std::string>& appPath) const;
    // For an expanded path (a rollback journal's): the deepest folder a token (or `appPath`)
    // stands for that holds it, as confinedPath would have given it; none when no token's does.
    std::optional<std::string> rootOf(const std::string& expanded, const std::optional<std::string>& appPath) const;

    // Whether `path` is written the way confinedPath accepts, on any machine: a token this
    // system knows ("[INSTALLDIR]" among them), then nothing or "/..." without ".."
    // components. For tools that write packages and cannot know the target machine's folders.
    static bool IsConfinedTokenPath(std::string_view path);

private:
    // The token the path begins with, and its value when the table has one.
    struct Match {
        std::string token;
        std::optional<std::string> value;
    };
    std::optional<Match> findLeadingToken(const std::string& path, const std::optional<std::string>& appPath) const;

    std::map<std::string, std::string> _dirTokenDictionary;
};
