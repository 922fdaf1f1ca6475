// The patcher's access to the installer database: where, in which language and in which version
// a product was installed, and when.
//
// The database library is loaded at run time from the patcher's own bundle, on the first query
// that needs it. When it is missing, or lacks a function, the query answers -1 and nothing is
// logged: the callers treat that as "no entry" and carry on. Every other status is the
// library's own (kMirelNoError = 0 on success). One shared MirelService holds one database
// session; it is used from the main thread only, between InstantiateMirelService and
// ReleaseMirelService.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "patcher/system/KorraService.h"
#include "platform/mirel/Mirel.h"

// Where the library lies inside the patcher's bundle.
inline constexpr std::string_view kMirelLibraryBundlePath = "Contents/Frameworks/zelvan_mirel.framework/zelvan_mirel";
// The status of a query whose library or function cannot be resolved.
inline constexpr mirelStatus kMirelUnavailable = -1;
// Size of the buffer that receives an installed version, terminator included.
inline constexpr std::size_t kMirelVersionBufferSize = 128;

class MirelService : public KorraService {
public:
    // Creates the shared instance for the library at `libraryPath` unless there is one.
    static MirelService* CreateInstance(const std::string& libraryPath, bool useCacheSession);
    // The shared instance, or null. The argument is not used.
    static MirelService* GetInstance(bool = false);
    // Destroys the shared instance, closing its session.
    static void ReleaseInstance();
    // The text of a status code.
    static const char* ErrorString(mirelStatus code);

    // Closes the session; a close that fails is reported on the standard error stream.
    ~MirelService() override;

    // Opens the session unless it is open; without the library it stays closed.
    void Initialize();
    mireliSession* Session();
    mirelStatus OpenSession(mireliSession** session);
    mirelStatus OpenCacheSession(mireliSession** session);
    mirelStatus CloseSession(mireliSession* session);
    mirelStatus SessionCommit(mireliSession* session);

    // The value of `key` in the payload's `domain`; the string belongs to the library.
    mirelStatus GetDomainData(mirelDomain domain, const char* payloadID, const char* key, const char** value);
    mirelStatus ReadDomainDataKey(const char* payloadID, const char* key, const char** value);
    mirelStatus ReadKorraDomainDataKey(const char* payloadID, const char* key, const char** value);
    // The installed version, at most 127 bytes of it, zero-terminated; the buffer is untouched
    // unless the answer is kMirelNoError.
    mirelStatus GetVersionUsingPayloadID(const char* payloadID, char (&version)[kMirelVersionBufferSize]);
    // When the product's installation was made and last changed; untouched unless kMirelNoError.
    mirelStatus GetTimeStamps(const char* payloadID, std::int32_t* installed, std::int32_t* modified);
    // Records the product again in its installation with the three strings (name, version,
    // language).
    mirelStatus UpdateVersion(const char* payloadID, const char* name, const char* version, const char* language);

private:
    MirelService(std::string libraryPath, bool useCacheSession);

    // The library's function `name`, typed like its declaration `Function`; null when missing.
    template <typename Function>
    Function* Resolve(const char* name);
    // The first collection of the product's installation, with the payload record it holds.
    mirelStatus FirstProductCollection(const char* payloadID, mirelPayloadRecord& payload,
                                       mirelCollectionID& collection);

    mireliSession* session_ = nullptr;
    bool useCacheSession_;
    // A copy, so that the caller's string need not outlive the service.
    std::string libraryPath_;

    static std::unique_ptr<MirelService> sInstance;
};

// The functions the rest of the patcher calls. Payload ids are the product codes under which the
// installer database knows the installation. Each returns the status; an out string belongs to
// the library and is copied by the caller, never freed, and is set only on kMirelNoError.
mirelStatus InstantiateMirelService(const std::string& libraryPath);
void ReleaseMirelService();
mirelStatus GetInstallDirFromMirel(const char* payloadID, const char** installDir);
mirelStatus GetInstallLanguageFromMirel(const char* payloadID, const char** language);
mirelStatus GetKorraFilePathFromMirel(const char* payloadID, const char** path);
mirelStatus GetKorraFilePathFromMirelForKorraDomain(const char* payloadID, const char** path);
mirelStatus GetVersionFromMirel(const char* payloadID, char (&version)[kMirelVersionBufferSize]);
mirelStatus GetInstalledAndModifiedTimeStime(const char* payloadID, std::int32_t* installed, std::int32_t* modified);
mirelStatus UpdateVersionInMirel(const char* payloadID, const char* name, const char* version, const char* language);
