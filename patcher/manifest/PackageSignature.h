// Signed update packages: who made a package, and that nothing of it changed since.
//
// The vendor signs, with an Ed25519 key, one statement that names the SHA-256 digest of
// config.xml, of manifest.xml, of every member of Payload.cpio.gz (its kind, mode and name
// with it) and of the archive file itself. The statement and its signature travel beside the package as "Package.sig":
//
//   Zelvan package signature 1
//   signer <SHA-256 of the raw public key, hex>
//   signature <the 64-byte signature, hex>
//   <empty line>
//   Zelvan update package 1                  (the statement: everything from here on is signed)
//   config.xml <sha256>
//   manifest.xml <sha256>
//   member <f|d|l|h|o> <mode, octal> <sha256> <name>    (one line per member, in archive order)
//   Payload.cpio.gz <sha256>                 (the archive file as a whole, when there is one)
//
// A member's digest covers its data; for a link, its target; for a hard link, the name it links
// to and then its data. Names are written with bytes below 0x21, 0x7f and '%' as %XX.
//
// A document signed as it stands (a feed) gets a detached signature instead, in a file of its own:
//
//   Zelvan detached signature 1
//   signer <SHA-256 of the raw public key, hex>
//   signature <the 64-byte signature of the document's bytes, hex>
//
// Keys are PEM files (PKCS#8 private keys, SubjectPublicKeyInfo public keys), so the usual tools
// read them. A patcher trusts the public keys ("*.pub") of a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kSignatureFileName = "Package.sig";

class PackageSignature {
public:
    // A public key a package may be signed with.
    struct TrustedKey {
        std::string id;    // SHA-256 of the raw key, hex
        std::string raw;   // the 32 bytes of the key
        std::string file;  // where it was read from
    };

    // The result of a check: `reason` is empty when the package is whole and signed by a
    // trusted key, which `signer` then names.
    struct Verdict {
        std::string reason;
        std::string signer;
        bool ok() const { return reason.empty(); }
    };

    // Writes a new key pair: the private key with mode 0600, the public one 0644. Neither file
    // may exist yet. False with `error` set, and nothing left behind, when that cannot be done.
    static bool generateKeyPair(const std::string& privatePath, const std::string& publicPath, std::string& error);

    // The public key in a PEM file; none with `error` set when it is not an Ed25519 public key.
    static std::optional<TrustedKey> loadPublicKey(const std::string& path, std::string& error);

    // The id of the public half of the private key in a PEM file; none with `error` set when it
    // is not an Ed25519 private key.
    static std::optional<std::string> privateKeyId(const std::string& path, std::string& error);

    // The keys of the "*.pub" files in `folder` (none when it is missing). A file that is not
    // an Ed25519 public key is left out and named in `problems`.
    static std::vector<TrustedKey> loadTrustedKeys(const std::string& folder, std::vector<std::string>* problems);

    // Signs the package in `folder` (config.xml, manifest.xml, Payload.cpio.gz) with the private
    // key at `privateKeyPath`: writes "Package.sig" there. False with `error` set.
    static bool signPackage(const std::string& folder, const std::string& privateKeyPath, std::string& error);

    // The detached signature text of `document` made with the private key at `privateKeyPath`;
    // none with `error` set.
    static std::optional<std::string> signDocument(std::string_view document, const std::string& privateKeyPath,
                                                   std::string& error);

    // Checks the detached `signatureText` of `document` against `keys`; a reason says what is
    // wrong with the document's signature ("it is signed by a key that is not trusted ...").
    static Verdict verifyDocument(std::string_view document, std::string_view signatureText,
                                  const std::vector<TrustedKey>& keys);

    // Checks the package in `folder` against `keys`: the signature file is there and whole, its
    // signer is one of the keys, the signature holds, and the configuration, the manifest and
    // every payload member (read as the archive streams by) have the digests it states.
    static Verdict verifyPackage(const std::string& folder, const std::vector<TrustedKey>& keys);

    // The signer named by the package's signature file, unchecked; none for an unsigned package.
    static std::optional<std::string> signerOf(const std::string& folder);

    // A key's id as people read it: its first 16 hex digits.
    static std::string shortId(std::string_view id);
};
