/*
 * Loads public key files into a list without duplicates and checks a signing key against that
 * list. It also copies trusted keys into a launcher bundle's TrustedKeys folder. LoadSigningKeys
 * builds on LoadPublicKeys.
 */
#include "tools/mkpatch/PackageSigning.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace mkpatch {

std::optional<std::vector<PackageSignature::TrustedKey>> LoadPublicKeys(const std::vector<std::string>& files,
                                                                        std::string& error) {
    std::vector<PackageSignature::TrustedKey> keys;
    for (const std::string& file : files) {
        // The first key file that cannot be read stops the whole load; loadPublicKey sets error.
        std::optional<PackageSignature::TrustedKey> key = PackageSignature::loadPublicKey(file, error);
        if (!key) return std::nullopt;
        // Keys are deduplicated by id, and the first file given for an id is kept.
        if (std::ranges::find(keys, key->id, &PackageSignature::TrustedKey::id) == keys.end()) {
            keys.push_back(std::move(*key));
        }
    }
    return keys;
}

std::optional<SigningKeys> LoadSigningKeys(const std::optional<std::string>& signKey,
                                           const std::vector<std::string>& trustKeys, std::string& error) {
    SigningKeys keys;
    keys.signKey = signKey;
    std::optional<std::vector<PackageSignature::TrustedKey>> trusted = LoadPublicKeys(trustKeys, error);
    if (!trusted) return std::nullopt;
    keys.trusted = std::move(*trusted);
    // Without a signing key, signerId stays empty.
    if (!signKey) return keys;
    std::optional<std::string> signer = PackageSignature::privateKeyId(*signKey, error);
    if (!signer) return std::nullopt;
    keys.signerId = *signer;
    // An empty trusted list skips the membership test.
    if (!keys.trusted.empty() &&
        std::ranges::find(keys.trusted, keys.signerId, &PackageSignature::TrustedKey::id) == keys.trusted.end()) {
        error = "--sign-key " + *signKey + ": its public key is not among the --trust-key keys";
        return std::nullopt;
    }
    return keys;
}

bool InstallTrustedKeys(const std::string& bundle, const std::vector<PackageSignature::TrustedKey>& keys,
                        std::string& error) {
    if (keys.empty()) return true;
    const fs::path folder = fs::path(bundle) / "Contents/Resources/TrustedKeys";
    std::error_code ec;
    // This error is not checked. A missing folder makes the copy below fail, and that failure is
    // reported.
    fs::create_directories(folder, ec);
    for (const PackageSignature::TrustedKey& key : keys) {
        const fs::path to = folder / (PackageSignature::shortId(key.id) + ".pub");
        fs::copy_file(key.file, to, fs::copy_options::overwrite_existing, ec);
        // Permissions are set only after a successful copy; a failure of either step is reported.
        if (!ec) fs::permissions(to, fs::perms(0644), ec);
        if (ec) {
            error = "cannot copy " + key.file + " to " + to.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace mkpatch
