// Unpacking the update's payload archive ("Payload.cpio.gz", a gzip-compressed cpio archive in
// the odc or newc format) into the run's private payload folder, and removing that folder.
//
// The folder is made anew for every unpacking: a leftover of the same name is removed first
// (links in it are removed, never followed) and the new one is created with mode 0700. Members
// keep their modes, times and symbolic links. A member with an absolute name, a ".." component,
// or one that would be written through a symbolic link is skipped and logged at level 0, so
// nothing is ever written outside the folder.
//
// An update unpacks only the members its manifest names (PayloadMembers), one at a time as the
// archive streams by: a member no entry uses is never written, a link member no entry names is
// refused, and a member whose declared size exceeds the free space of the payload folder's
// volume is refused (level 0) before any of it is written; the entries that need it then fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/foundation/Xml.h"

inline constexpr std::string_view kPayloadArchiveName = "Payload.cpio.gz";

class PayloadHandler {
public:
    // Member names relative to the payload folder, without "." components; none: every member.
    using Members = std::optional<std::unordered_set<std::string>>;

    // Unpacks "<resourceDir>/Payload.cpio.gz" into `extractAt`, only the `wanted` members when
    // given. Problems are logged; an archive that cannot be opened leaves everything as it was.
    // Always 0.
    static int extractFile(const std::string& resourceDir, const std::string& extractAt,
                           const Members& wanted = std::nullopt);

    // The payload members a manifest's file entries name (their ObjectNames).
    static Members membersNamedBy(const platform::XmlNode& manifestRoot);
    // Adds the members that the file entries at or inside `node` name.
    static void addMembersNamedBy(const platform::XmlNode& node, std::unordered_set<std::string>& names);

    // Removes `folder` with everything in it: 0, or 1 when that failed.
    static int cleanupDir(const std::string& folder);
};
