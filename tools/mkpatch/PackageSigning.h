// mkpatch's side of signed packages: key pairs, signing a built package, and the public keys a
// launcher bundle trusts (its "TrustedKeys" folder, one "<key id>.pub" per key).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "patcher/manifest/PackageSignature.h"

namespace mkpatch {

// The options' keys, read before anything is built, so a bad key leaves nothing behind.
struct SigningKeys {
    std::optional<std::string> signKey;  // the private key file
    std::string signerId;                // its public key's id
    std::vector<PackageSignature::TrustedKey> trusted;
};

// Reads and checks the keys; none with `error` set. The signing key must be one of the trusted
// keys when both are given, so the bundle accepts its own package.
std::optional<SigningKeys> LoadSigningKeys(const std::optional<std::string>& signKey,
                                           const std::vector<std::string>& trustKeys, std::string& error);

// Writes the trusted keys into the launcher bundle `bundle`. False with `error` set.
bool InstallTrustedKeys(const std::string& bundle, const std::vector<PackageSignature::TrustedKey>& keys,
                        std::string& error);

// The public keys in `files`; none with `error` set when one cannot be read.
std::optional<std::vector<PackageSignature::TrustedKey>> LoadPublicKeys(const std::vector<std::string>& files,
                                                                        std::string& error);

}  // namespace mkpatch
