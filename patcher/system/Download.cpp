/*
 * Downloads one URL into a file with libcurl, following redirects by hand so each hop's host can
 * be checked against the request's allowed hosts. FetchToFile writes into "<destination>.part",
 * resuming from its length when the request gives an exact size, and hands the descriptor to
 * Transfer through a Sink. TakeBody, curl's write callback, decides for each response whether its
 * body is kept and enforces the byte bound. The part is synced and renamed to the destination only
 * after the length and the optional SHA-256 check pass, so the destination name appears only once
 * the body is complete.
 */
#include "patcher/system/Download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/foundation/Digest.h"
#include "platform/foundation/UniqueFd.h"

namespace download {
namespace {

// Counts hops after the first, so at most kMaxRedirects + 1 requests are made.
constexpr int kMaxRedirects = 5;
constexpr long kConnectSeconds = 30;
// A server that sends less than a byte a second for a minute has stopped.
constexpr long kLowSpeedBytes = 1;
// Together with kLowSpeedBytes, curl aborts once the rate stays under 1 byte a second for 60
// seconds.
constexpr long kLowSpeedSeconds = 60;

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Where one response's body goes.
struct Sink {
    CURL* curl = nullptr;
    int fd = -1;
    std::uint64_t have = 0;  // bytes in the file
    // Upper bound on the file's total size, copied from the request.
    std::uint64_t maxBytes = 0;
    bool decided = false;  // the response code was looked at
    bool keep = false;     // this response's body is the file's content
    bool tooLarge = false;
    bool writeFailed = false;
};

// curl calls this for each piece of every response body, redirects and error pages included;
// returning less than `bytes` makes curl abort the transfer with a write error.
std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // The first piece of each response decides; Transfer resets decided before every hop.
    if (!sink.decided) {
        sink.decided = true;
        long code = 0;
        curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &code);
        // Only 200 and 206 bodies are written; the body of a redirect or error page is swallowed
        // by returning its full length.
        sink.keep = code == 200 || code == 206;
        // A server that ignores the range sends the whole body again.
        if (code == 200 && sink.have > 0) {
            // The part is emptied and rewound, so the full body replaces the partial one instead
            // of being appended to it.
            if (ftruncate(sink.fd, 0) != 0 || lseek(sink.fd, 0, SEEK_SET) != 0) {
                sink.writeFailed = true;
                return 0;
            }
            sink.have = 0;
        }
    }
    if (!sink.keep) return bytes;
    // Written as a subtraction, which cannot overflow because have never exceeds maxBytes. With a
    // bound of 1000 and 900 bytes held, a 200-byte piece is refused.
    if (bytes > sink.maxBytes - sink.have) {
        sink.tooLarge = true;
        return 0;
    }
    std::size_t done = 0;
    while (done < bytes) {
        // write may take only part of the buffer, so it loops until all of it is on disk; a return
        // of 0 or an error marks the sink failed.
        const ssize_t written = write(sink.fd, data + done, bytes - done);
        if (written <= 0) {
            sink.writeFailed = true;
            return 0;
        }
        done += static_cast<std::size_t>(written);
    }
    sink.have += bytes;
    return bytes;
}

bool IsRedirect(long code) {
    // The redirect statuses whose Location is followed.
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One request, following allowed redirects; the body is appended to the sink's file.
int Transfer(const Request& request, Sink& sink, std::string& error) {
    // The original host is always allowed as a redirect target; a URL that is not http or https
    // fails before any request is made.
    const std::optional<std::string> home = HostOf(request.url);
    if (!home) {
        error = "not an http or https URL: " + request.url;
        return kFailed;
    }
    std::string url = request.url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // A fresh handle for each hop, so no option or state from the previous response carries
        // over.
        const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
        if (!curl) {
            error = "no transfer could be set up";
            return kFailed;
        }
        sink.curl = curl.get();
        sink.decided = false;
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        // Only http and https are allowed, and curl does not follow redirects itself; the loop
        // below does so after checking the host.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for its timeouts, which matters in a program with several
        // threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, TakeBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        // A declared length beyond the bound ends the transfer before its body.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
        // Asks the server for bytes from the part's current length onward; every hop repeats this,
        // and TakeBody starts over if the answer is a full 200.
        if (sink.have > 0) curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(sink.have));
        const CURLcode result = curl_easy_perform(c);
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        // Checked before the curl result, because a refused piece also makes curl report a write
        // error.
        if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            error = "the server sent more than the " + std::to_string(request.maxBytes) + " bytes declared";
            return kTooLarge;
        }
        if (sink.writeFailed) {
            error = "the cache cannot be written";
            return kCannotWrite;
        }
        if (result != CURLE_OK) {
            error = std::string("the transfer failed: ") + curl_easy_strerror(result);
            return kFailed;
        }
        if (IsRedirect(code)) {
            char* next = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
            const std::optional<std::string> host = next ? HostOf(next) : std::nullopt;
            if (!host) {
                error = "a redirect without a usable location";
                return kFailed;
            }
            // Hosts compare as HostOf gives them, lowercased; the home host or a listed host
            // passes.
            if (*host != *home && std::ranges::find(request.allowedHosts, *host) == request.allowedHosts.end()) {
                error = "a redirect to another host (" + *host + ") is refused";
                return kRedirectRefused;
            }
            url = next;
            continue;
        }
        // Asked for bytes past the end: the file is whole already, or not this body at all.
        if (code == 416) return kDone;
        // Any other final status, such as 404 or 500, fails.
        if (code != 200 && code != 206) {
            error = "the server answered " + std::to_string(code);
            return kFailed;
        }
        return kDone;
    }
    // Reached only after kMaxRedirects + 1 redirect answers in a row.
    error = "too many redirects";
    return kFailed;
}

std::optional<std::string> Sha256Of(int fd) {
    // The digest must read from the start, wherever the writes left the file offset.
    if (lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    return platform::Digest::OfDescriptor(fd, platform::DigestKind::Sha256);
}

}  // namespace

std::optional<std::string> HostOf(const std::string& url) {
    const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    // A parse failure, or any scheme other than http or https, gives nullopt.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    std::optional<std::string> result;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        (std::string_view(scheme) == "http" || std::string_view(scheme) == "https")) {
        result = host;
        // Lowercased, so the redirect check in Transfer is not thrown off by case.
        for (char& c : *result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_free(scheme);
    curl_free(host);
    return result;
}

std::optional<std::string> Resolve(const std::string& base, const std::string& relative) {
    const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    // The base must be http or https; setting the relative URL on top of it resolves it the way
    // curl does.
    if (!parsed || !HostOf(base) || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* joined = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) return std::nullopt;
    std::string result = joined;
    curl_free(joined);
    // The joined URL must still be http or https, so a relative part carrying another scheme is
    // refused.
    return HostOf(result) ? std::optional(result) : std::nullopt;
}

int FetchToFile(const Request& request, const std::string& destination, std::string& error) {
    const std::string part = destination + ".part";
    // O_NOFOLLOW refuses a symlink in place of the part, and the fstat check below refuses
    // anything that is not a regular file.
    const platform::UniqueFd file(open(part.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot write " + part;
        return kCannotWrite;
    }
    Sink sink;
    sink.fd = file.get();
    sink.maxBytes = request.maxBytes;
    sink.have = static_cast<std::uint64_t>(st.st_size);
    // Only a package's body is resumed, and only a part that can still be its beginning.
    if (!request.exactSize || sink.have > request.maxBytes) {
        // Without an exact size, or with a part longer than the bound, the part is started over
        // from empty.
        if (ftruncate(file.get(), 0) != 0) {
            error = "cannot write " + part;
            return kCannotWrite;
        }
        sink.have = 0;
    }
    // New bytes are appended after what is kept.
    if (lseek(file.get(), static_cast<off_t>(sink.have), SEEK_SET) < 0) {
        error = "cannot write " + part;
        return kCannotWrite;
    }
    // A part already at the exact size is not fetched again; it goes straight to the length and
    // digest checks.
    const bool whole = request.exactSize && sink.have == request.maxBytes;
    int status = whole ? kDone : Transfer(request, sink, error);
    // With an exact size the body must match it to the byte, so a 416 answer to a short part ends
    // here as a failure.
    if (status == kDone && request.exactSize && sink.have != request.maxBytes) {
        error =
            "the body ended after " + std::to_string(sink.have) + " of " + std::to_string(request.maxBytes) + " bytes";
        status = kFailed;
    }
    // Whole digest strings are compared; an unreadable file gives nullopt, which never equals the
    // expected digest.
    if (status == kDone && request.sha256 && Sha256Of(file.get()) != *request.sha256) {
        error = "the body does not have the SHA-256 digest the feed gives";
        status = kDigestMismatch;
    }
    // A part is kept only to be resumed: one with nothing in it, or with what cannot be the
    // package, goes.
    if (status == kTooLarge || status == kDigestMismatch || (status != kDone && sink.have == 0)) unlink(part.c_str());
    // Other failures keep a non-empty part for the next attempt to resume.
    if (status != kDone) return status;
    // fsync before rename makes the body durable before the destination name points to it; a
    // failed rename leaves the part in place to be resumed.
    if (fsync(file.get()) != 0 || rename(part.c_str(), destination.c_str()) != 0) {
        error = "cannot write " + destination;
        return kCannotWrite;
    }
    return kDone;
}

}  // namespace download
