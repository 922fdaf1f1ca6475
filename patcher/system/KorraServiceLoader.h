// Opens the dynamic libraries of outside services by path and finds their functions by name.
//
// A library is opened on the first lookup that needs it, resolving lazily and keeping its
// symbols local, and stays open until the process ends. A library that cannot be opened is
// remembered without a handle and tried again on the next lookup; nothing is logged, the lookup
// just answers null.
#pragma once

#include <map>
#include <optional>
#include <string>

class KorraServiceLoader {
public:
    // The process-wide loader. Used from the main thread only.
    static KorraServiceLoader& Instance();

    KorraServiceLoader(const KorraServiceLoader&) = delete;
    KorraServiceLoader& operator=(const KorraServiceLoader&) = delete;

    // Registers a library (named by its full path) without opening it.
    void AddLibraryName(const std::string& name);
    // Opens the library at the path `name` unless it is open; true when it is open.
    bool LoadLibraryWithName(const std::string& name);
    // Opens the library at `path` and registers it under `name`; true when it is open.
    bool MapImage(const std::string& name, const std::string& path);
    // The address of `function` in the library, opening the library first when needed; null
    // when the library cannot be opened or has no such function.
    void* FunctionPointerForName(const std::string& library, const char* function);

private:
    KorraServiceLoader() = default;

    std::map<std::string, void*> libraries_;  // null until opened
};
