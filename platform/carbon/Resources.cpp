/*
 * Parses resource text into in-memory files keyed by reference number and serves resources from
 * them. Every public call takes one mutex, which guards the file map, the current file and the
 * shared result code that ResError answers; the helpers FindResource and Load expect the caller to
 * hold it. Parsing runs before the lock is taken because it touches no shared state. A resource's
 * data stays as a string until Load first copies it into a handle, which is kept until
 * ReleaseResource or CloseResFile disposes of it.
 */
#include "platform/carbon/Resources.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/carbon/MacMemory.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

namespace {

struct Resource {
    ResType type;
    SInt16 id;
    std::string data;
    // Null until first requested; after that, the one handle every Get1Resource for this resource
    // returns.
    Handle loaded = nullptr;
};

struct ResourceFile {
    std::vector<Resource> resources;
};

std::mutex gMutex;
std::map<SInt16, ResourceFile> gFiles;
// -1 means no current file, and then every lookup fails with resNotFound.
SInt16 gCurrent = -1;
// Reference numbers start at 1 and only grow, so a closed file's number is never given to another
// file.
SInt16 gNextRefNum = 1;
OSErr gResError = noErr;

std::optional<ResType> ParseType(std::string_view word) {
    // Exactly four characters; longer or shorter words are rejected rather than padded.
    if (word.size() != 4) return std::nullopt;
    char code[5] = {word[0], word[1], word[2], word[3], 0};
    return FourCC(code);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The next blank-separated word of `line` from `*at` on; empty at the end.
std::string_view NextWord(std::string_view line, std::size_t* at) {
    while (*at < line.size() && IsBlank(line[*at])) ++*at;
    std::size_t start = *at;
    while (*at < line.size() && !IsBlank(line[*at])) ++*at;
    return line.substr(start, *at - start);
}

// A decimal number at the start of `word` (a sign, then digits; what follows is ignored).
std::optional<long> LeadingNumber(std::string_view word) {
    const char* first = word.data();
    const char* last = word.data() + word.size();
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over, and a plus
    // followed by a minus is left in place and fails. Example: "+12" gives 12, "-7x" gives -7, and
    // "+-3" and "x" give nothing.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first) return std::nullopt;
    return value;
}

// "resource <type> <id>". Parsed by hand rather than with a string stream: a stream sets up
// this library's locale, which every plug-in would pay for at its first call.
std::optional<Resource> ParseHeader(std::string_view line) {
    std::size_t at = 0;
    std::string_view keyword = NextWord(line, &at);
    std::string_view type = NextWord(line, &at);
    // Words after the id are never read, so trailing text on a header line is ignored.
    auto id = LeadingNumber(NextWord(line, &at));
    // The range check keeps the later SInt16 conversion exact.
    if (keyword != "resource" || type.empty() || !id || *id < -32768 || *id > 32767) return std::nullopt;
    auto code = ParseType(type);
    if (!code) return std::nullopt;
    return Resource{*code, SInt16(*id), {}};
}

bool IsSkippable(std::string_view line) {
    auto first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '#';
}

std::string_view Trimmed(std::string_view line) {
    auto first = line.find_first_not_of(" \t\r");
    auto last = line.find_last_not_of(" \t\r");
    return first == std::string_view::npos ? std::string_view() : line.substr(first, last - first + 1);
}

// Lines are views of the text: the parse runs at every plug-in's first call.
std::optional<ResourceFile> Parse(std::string_view text) {
    ResourceFile file;
    std::optional<Resource> open;
    int lineNumber = 0;
    // Splitting at newlines keeps a final line that has none. A carriage return before the newline
    // is ignored by Trimmed and IsSkippable, but it stays in resource data.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Inside a resource only a line that trims to end closes it; blank lines and # lines count
        // as data. Example: the lines "resource TEXT 128", "hello" and "end" give one resource
        // whose data is hello followed by one newline.
        if (open && Trimmed(line) == "end") {
            file.resources.push_back(std::move(*open));
            open.reset();
        } else if (open) {
            open->data.append(line).push_back('\n');
        } else if (!IsSkippable(line)) {
            // Outside a resource, blank lines and lines whose first non-blank character is # are
            // skipped; any other line must be a valid header.
            open = ParseHeader(line);
            if (!open) {
                platform::Log(
                    platform::Format("Resource text, line %d: expected \"resource <type> <id>\"", lineNumber));
                return std::nullopt;
            }
        }
    }
    if (open) {
        platform::Log("Resource text: the last resource has no \"end\"");
        return std::nullopt;
    }
    return file;
}

Resource* FindResource(ResType type, SInt16 id) {
    // Only the current file is searched, and the first match wins, so a later resource with the
    // same type and id in that file is never found.
    auto it = gFiles.find(gCurrent);
    if (it == gFiles.end()) return nullptr;
    for (auto& resource : it->second.resources)
        if (resource.type == type && resource.id == id) return &resource;
    return nullptr;
}

Handle Load(Resource& resource) {
    if (resource.loaded) return resource.loaded;
    Handle h = NewHandle(SInt32(resource.data.size()));
    if (!h) return nullptr;
    std::memcpy(*h, resource.data.data(), resource.data.size());
    // Marks the handle as a resource for HGetState and clears every other flag.
    HSetState(h, SInt8(1 << kHandleIsResourceBit));
    resource.loaded = h;
    return h;
}

}  // namespace

SInt16 OpenResourceText(const char* text, std::size_t length) {
    auto parsed = Parse(std::string_view(text, length));
    std::lock_guard lock(gMutex);
    // A parse failure leaves the current file and the reference counter unchanged.
    if (!parsed) {
        gResError = paramErr;
        return -1;
    }
    SInt16 refNum = gNextRefNum++;
    gFiles.emplace(refNum, std::move(*parsed));
    gCurrent = refNum;
    gResError = noErr;
    return refNum;
}

void CloseResFile(SInt16 refNum) {
    std::lock_guard lock(gMutex);
    auto it = gFiles.find(refNum);
    if (it == gFiles.end()) {
        gResError = rfNumErr;
        return;
    }
    // Handles that callers still hold become invalid here.
    for (auto& resource : it->second.resources)
        if (resource.loaded) DisposeHandle(resource.loaded);
    gFiles.erase(it);
    if (gCurrent == refNum) gCurrent = -1;
    gResError = noErr;
}

SInt16 CurResFile() {
    std::lock_guard lock(gMutex);
    return gCurrent;
}

void UseResFile(SInt16 refNum) {
    std::lock_guard lock(gMutex);
    // -1 is always accepted, so a caller can make no file current.
    if (gFiles.count(refNum) == 0 && refNum != -1) {
        gResError = rfNumErr;
        return;
    }
    gCurrent = refNum;
    gResError = noErr;
}

OSErr ResError() {
    std::lock_guard lock(gMutex);
    return gResError;
}

Handle Get1Resource(ResType type, SInt16 id) {
    std::lock_guard lock(gMutex);
    Resource* resource = FindResource(type, id);
    Handle h = resource ? Load(*resource) : nullptr;
    // Found but not loaded means NewHandle failed, reported as memFullErr.
    gResError = h ? noErr : resource ? memFullErr : resNotFound;
    return h;
}

void ReleaseResource(Handle handle) {
    std::lock_guard lock(gMutex);
    // Looks in every open file, not only the current one; a handle that no resource holds is left
    // alone and reported as resNotFound.
    for (auto& [refNum, file] : gFiles)
        for (auto& resource : file.resources)
            if (resource.loaded == handle) {
                DisposeHandle(handle);
                resource.loaded = nullptr;
                gResError = noErr;
                return;
            }
    gResError = resNotFound;
}
