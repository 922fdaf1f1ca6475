/*
 * Keeps one process-wide table from library name to dlopen handle, filled on demand.
 * FunctionPointerForName opens the library through LoadLibraryWithName, which uses the name as its
 * own path, then looks the symbol up in the stored handle.
 */
#include "patcher/system/KorraServiceLoader.h"

#include <dlfcn.h>

KorraServiceLoader& KorraServiceLoader::Instance() {
    static KorraServiceLoader loader;
    return loader;
}

void KorraServiceLoader::AddLibraryName(const std::string& name) {
    libraries_.try_emplace(name, nullptr);
}

bool KorraServiceLoader::LoadLibraryWithName(const std::string& name) {
    return MapImage(name, name);
}

bool KorraServiceLoader::MapImage(const std::string& name, const std::string& path) {
    void*& handle = libraries_[name];
    if (handle) return true;
    handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    // Clears the pending dlerror message so it cannot be mistaken for a later failure.
    if (!handle) dlerror();
    return handle != nullptr;
}

void* KorraServiceLoader::FunctionPointerForName(const std::string& library, const char* function) {
    if (!LoadLibraryWithName(library)) return nullptr;
    // Clears any older error before dlsym, so that a null address can be told apart from a failed
    // lookup.
    dlerror();
    void* address = dlsym(libraries_[library], function);
    if (!address) dlerror();
    return address;
}
