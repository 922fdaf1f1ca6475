// Looking at a built package before it ships, without writing anything.
//
// A package is given as the folder holding config.xml, manifest.xml and Payload.cpio.gz, as a
// patcher bundle (Mendor.app) or as a launcher bundle made with --bundle.
//
// list    one line per manifest entry: operation, path, payload and patch sizes; then who signed
//         the package ("signed by <key id>", unchecked) or "not signed".
// verify  every payload file and patch the manifest names is present, and every whole file has
//         the manifest's checksum. With an installed tree (the folder the installation token
//         stands for), each entry is also judged the way the patcher would judge it: "apply",
//         "done" (already applied; a re-run skips it) or "FAIL" with the reason. Patches are
//         applied in memory and their result checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mkpatch {

// Exit codes: 0 listed, 1 the package cannot be read.
int ListPackage(const std::string& package);

// Exit codes: 0 the whole update would apply (or is applied), 1 something would fail, the
// payload does not match the manifest or, with `keys` (public key files), the package is not
// signed by one of them or not whole, 2 the package or a key cannot be read.
int VerifyPackage(const std::string& package, const std::optional<std::string>& installed,
                  const std::string& token = "[INSTALLDIR]", const std::vector<std::string>& keys = {});

}  // namespace mkpatch
