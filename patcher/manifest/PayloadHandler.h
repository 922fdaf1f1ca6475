// Unpacking the update's payload archive ("Payload.cpio.gz", a gzip-compressed cpio archive in
// the odc or newc format) into the run's private payload folder, and removing that folder.
//
// The folder is made anew for every unpacking: a leftover of the same name is removed first
// (links in it are removed, never followed) and the new one is created with mode 0700. Members
// keep their modes, times and symbolic links. A member with an absolute name, a ".." component,
// or one that would be written through a symbolic link is skipped and logged at level 0, so
// nothing is ever written outside the folder.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kPayloadArchiveName = "Payload.cpio.gz";

class PayloadHandler {
public:
    // Unpacks "<resourceDir>/Payload.cpio.gz" into `extractAt`. Problems are logged; an archive
    // that cannot be opened leaves everything as it was. Always 0.
    static int extractFile(const std::string& resourceDir, const std::string& extractAt);

    // Removes `folder` with everything in it: 0, or 1 when that failed.
    static int cleanupDir(const std::string& folder);
};
