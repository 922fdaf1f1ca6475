/*
 * Finds plugin libraries in a folder, loads each one, and passes calls to its exported "main"
 * entry point. FindPluginFiles lists the ".so" files in sorted order. PluginExtensions reads the
 * file extensions a library handles from a text file beside it. Load refuses a library that
 * another user could change, then opens it and resolves the entry. A Plugin owns both the library
 * and a handle slot that the entry fills across calls; both are released when it is destroyed.
 */
#include "host/Plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/carbon/MacMemory.h"
#include "platform/foundation/PathTrust.h"

namespace host {

namespace {

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

// Read with plain calls, as the folder is listed below: every conversion lists the folders and
// reads each list, and the stream and path classes cost more than the rest of a small one.
std::vector<std::string> PluginExtensions(const std::string& libraryPath) {
    std::vector<std::string> extensions;
    const std::size_t dot = libraryPath.rfind('.');
    const std::size_t slash = libraryPath.rfind('/');
    // The list path drops only a real extension: "/lib/blur.so" gives "/lib/blur.extensions", but
    // in "/lib/.so" the dot starts the name, giving "/lib/.so.extensions".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string list = (hasExtension ? libraryPath.substr(0, dot) : libraryPath) + ".extensions";
    const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing list gives no extensions, not an error.
    if (fd < 0) return extensions;
    std::string text;
    char chunk[4096];
    // Reads until end of file or a read error.
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(got));
    close(fd);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        // One extension per line; empty lines are skipped, and each extension is lowercased.
        if (end > start) extensions.push_back(Lowercase(text.substr(start, end - start)));
        start = end + 1;
    }
    return extensions;
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error) {
    return Load(path, PluginExtensions(path), error);
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::vector<std::string> extensions, std::string* error) {
    // A library runs with this process's rights as it loads: one somebody else could have
    // changed would hand them over.
    if (std::optional<std::string> why = platform::WhoElseCanChange(path, geteuid())) {
        *error = "not loaded, as another user could change it: " + *why;
        return nullptr;
    }
    std::unique_ptr<Plugin> plugin(new Plugin);
    plugin->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // On this return and the one after dlsym, destroying the Plugin closes any library already
    // opened.
    if (!plugin->library_) {
        *error = dlerror();
        return nullptr;
    }
    plugin->entry_ = reinterpret_cast<PluginEntryProc>(dlsym(plugin->library_, "main"));
    if (!plugin->entry_) {
        *error = path + " exports no entry point \"main\"";
        return nullptr;
    }
    std::filesystem::path file(path);
    plugin->path_ = path;
    // The name is the file name without its extension: "/p/blur.so" gives "blur".
    plugin->name_ = file.stem().string();
    plugin->extensions_ = std::move(extensions);
    return plugin;
}

Plugin::~Plugin() {
    // The slot is whatever handle the entry stored across calls; it is released before the library
    // whose code made it is closed.
    if (slot_) DisposeHandle(slot_);
    if (library_) dlclose(library_);
}

OSErr Plugin::call(SInt16 selector, void* block) {
    // Starts at noErr, so a call whose entry never sets a result reports success.
    SInt16 result = noErr;
    entry_(selector, block, &slot_, &result);
    return result;
}

std::vector<std::string> FindPluginFiles(const std::string& folder) {
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Only names that end in ".so" and have more than those three characters are taken, so
        // "x.so.1" and a bare ".so" are skipped.
        if (name.size() > 3 && name.substr(name.size() - 3) == ".so") files.push_back(prefix + entry->d_name);
    }
    closedir(dir);
    // Sorted, because readdir returns names in no set order; this gives a repeatable order of
    // plugins.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace host
