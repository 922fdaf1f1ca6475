#include "host/Plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/carbon/MacMemory.h"
#include "platform/foundation/PathTrust.h"

namespace host {

namespace {

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

std::vector<std::string> PluginExtensions(const std::string& libraryPath) {
    std::filesystem::path list = libraryPath;
    list.replace_extension(".extensions");
    std::vector<std::string> extensions;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) extensions.push_back(Lowercase(line));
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
    plugin->name_ = file.stem().string();
    plugin->extensions_ = std::move(extensions);
    return plugin;
}

Plugin::~Plugin() {
    if (slot_) DisposeHandle(slot_);
    if (library_) dlclose(library_);
}

OSErr Plugin::call(SInt16 selector, void* block) {
    SInt16 result = noErr;
    entry_(selector, block, &slot_, &result);
    return result;
}

std::vector<std::string> FindPluginFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".so") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace host
