/*
 * Maps each standard folder to one fixed local path; a value outside the enum gets an empty list.
 */
#include "platform/foundation/StandardFolders.h"

namespace platform {

std::vector<std::string> LocalStandardFolders(StandardFolder folder) {
    switch (folder) {
        case StandardFolder::Applications: return {"/Applications"};
        case StandardFolder::ApplicationSupport: return {"/Library/Application Support"};
        case StandardFolder::Library: return {"/Library"};
        case StandardFolder::Users: return {"/Users"};
    }
    return {};
}

}  // namespace platform
