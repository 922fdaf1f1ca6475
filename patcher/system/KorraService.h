// The base of the patcher's wrappers around outside service libraries: the shared loader that
// finds their functions, and the language the user interface runs in.
#pragma once

#include <string>
#include <utility>

#include "patcher/system/KorraServiceLoader.h"

class KorraService {
public:
    KorraService() : loader_(&KorraServiceLoader::Instance()) {}
    virtual ~KorraService() = default;
    KorraService(const KorraService&) = delete;
    KorraService& operator=(const KorraService&) = delete;

    void SetUILanguage(std::string language) { uiLanguage_ = std::move(language); }
    const std::string& UILanguage() const { return uiLanguage_; }

protected:
    KorraServiceLoader* loader_;
    std::string uiLanguage_ = "en_US";
};
