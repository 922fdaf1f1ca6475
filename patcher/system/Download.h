// Fetching one file over HTTP(S) into a cache folder, as the unprivileged user the patcher
// starts for it (the patcher itself never talks to the network as root).
//
// The body goes to "<destination>.part" and takes the destination's name only once it is
// whole (and, when a digest is given, has it). A package download resumes where an earlier cut
// one stopped, with a range request; a server that ignores the range is read from the start
// again. The body is bounded: bytes beyond `maxBytes` end the transfer, however much the server
// means to send. Redirects are followed only to the same host or a host the machine allows.
// Nothing here logs; the result says what happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace download {

struct Request {
    std::string url;
    std::uint64_t maxBytes = 0;
    // The body must have exactly maxBytes bytes (a package); otherwise at most (a feed), and an
    // earlier partial body is not resumed.
    bool exactSize = false;
    std::optional<std::string> sha256;
    // Hosts a redirect may lead to besides the URL's own.
    std::vector<std::string> allowedHosts;
};

// Results, also the exit status of the fetching child.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;           // network or server failure; a partial body is kept
inline constexpr int kTooLarge = 4;         // more bytes than declared; nothing kept
inline constexpr int kRedirectRefused = 5;  // a redirect to a host not allowed; nothing written
inline constexpr int kDigestMismatch = 6;   // the whole body has another SHA-256; nothing kept
inline constexpr int kCannotWrite = 7;      // the cache cannot be written

// Fetches `request` into `destination`; `error` says why not.
int FetchToFile(const Request& request, const std::string& destination, std::string& error);

// `relative` resolved against `base` (an http or https URL); none when either is not usable.
std::optional<std::string> Resolve(const std::string& base, const std::string& relative);

// The host part of an http or https URL, lowercase; none for anything else.
std::optional<std::string> HostOf(const std::string& url);

}  // namespace download
