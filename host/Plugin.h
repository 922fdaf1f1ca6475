// A plug-in loaded from its shared library, with the globals slot the host keeps for it.
//
// Loading fails (with a message) when a user other than root or the one this process runs as
// could change the library (it, or a folder above it, is theirs or open to their writes), when
// it cannot be opened or when it exports no "main". The
// file extensions it serves come from "<name>.extensions" beside the library. Destroying the
// object drops the globals slot and unloads the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/framework/HostParamBlock.h"

namespace host {

class Plugin {
public:
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
    // The same, with the extensions already read from the list beside it.
    static std::unique_ptr<Plugin> Load(const std::string& path, std::vector<std::string> extensions,
                                        std::string* error);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    const std::vector<std::string>& extensions() const { return extensions_; }
    // The globals handle the plug-in stored in the slot; null before its first call.
    Handle globals() const { return slot_; }
    // Runs one selector; answers the plug-in's result code.
    OSErr call(SInt16 selector, void* block);

private:
    Plugin() = default;
    std::string name_;
    std::string path_;
    std::vector<std::string> extensions_;
    void* library_ = nullptr;
    PluginEntryProc entry_ = nullptr;
    Handle slot_ = nullptr;
};

// The plug-in libraries (*.so) in a folder, sorted by name.
std::vector<std::string> FindPluginFiles(const std::string& folder);
// The extensions (lower case) the library serves, from "<name>.extensions" beside it; the
// library itself is not loaded.
std::vector<std::string> PluginExtensions(const std::string& libraryPath);

}  // namespace host
