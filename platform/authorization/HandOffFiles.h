// The two files the launcher and the patcher hand to each other.
//
// The authorization token (32 bytes, the authorization's external form) goes from the launcher
// to the patcher through "authTokenData" in a folder private to the invoking user: mode 0700,
// owned by that user. The launcher creates the file exclusively with mode 0600; the patcher
// reads it once, after checking owner and mode without following links, and removes it.
//
// The return value (the patcher's outcome code in decimal) goes back through
// "/tmp/ZelvanLumo/retVal". The folder is trusted only when it is a real directory owned by root
// that nobody else may write; the file is replaced atomically, so a reader sees the old number
// or the new one, never a part, and a link planted at its name is replaced, never followed.
//
// Nothing here logs; callers report the statuses.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/authorization/Authorization.h"

namespace platform {

inline constexpr std::string_view kAuthTokenFileName = "authTokenData";
inline constexpr std::string_view kReturnValueFolder = "/tmp/ZelvanLumo";
inline constexpr std::string_view kReturnValueFileName = "retVal";

enum class HandOffStatus {
    Done,
    Missing,  // the file (or its folder) does not exist
    Refused,  // something is there, but it is a link, has the wrong owner or is open to others
    Failed,   // creating, reading or writing failed
};

// The user this process acts for: its real user, or, for a root process started by sudo or
// pkexec, the user who ran it. Both programs derive the token folder from it.
uid_t InvokingUserId();

// The private folder of `user` that holds the token file.
std::string AuthTokenFolder(uid_t user);

// Creates `folder` when missing (owned by `user`, mode 0700) and the token file in it. An
// existing token file is not overwritten (Failed).
HandOffStatus WriteAuthToken(const AuthorizationExternalForm& form, const std::string& folder, uid_t user);

// Reads the token file of `user` from `folder` and removes it.
HandOffStatus ReadAuthToken(const std::string& folder, uid_t user, AuthorizationExternalForm& form);

// Makes sure `folder` exists as a trusted return-value folder: created (mode 0755) when
// missing, a link in its place replaced by a new folder. Refused when anything else is there.
HandOffStatus PrepareReturnValueFolder(const std::string& folder = std::string(kReturnValueFolder));

// Prepares the folder, then replaces its "retVal" with `code` in decimal, no line end.
HandOffStatus WriteReturnValue(int code, const std::string& folder = std::string(kReturnValueFolder));

// Removes "retVal" from a trusted `folder`, so an earlier run's number is never read as this
// run's. Missing when there was none.
HandOffStatus RemoveReturnValue(const std::string& folder = std::string(kReturnValueFolder));

// The leading decimal number of "retVal" in a trusted `folder`; none when the folder or the
// file is missing, not trusted (a link, or not owned by root) or unreadable.
std::optional<int> ReadReturnValue(const std::string& folder = std::string(kReturnValueFolder));

}  // namespace platform
