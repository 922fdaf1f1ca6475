#include "patcher/manifest/FileOperationInfo.h"

#include <algorithm>
#include <cctype>

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}
