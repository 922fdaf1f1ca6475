/*
 * Signs and verifies update packages with Ed25519 keys through OpenSSL. A package folder is
 * described as a text statement: a header line, the SHA-256 of config.xml and manifest.xml, one
 * escaped line per member of the gzip-compressed cpio payload, then the archive's own SHA-256.
 * signPackage signs that statement and writes it, with the signer's key id and the hex signature,
 * into the signature file; verifyPackage checks the signature with a trusted key, then rebuilds
 * the statement from the folder and compares it line by line. Detached signatures over any
 * document, and key pair creation and loading, share the same signing and key id helpers.
 */
#include "patcher/manifest/PackageSignature.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "patcher/manifest/PayloadHandler.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OutsideFile.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"

namespace {

constexpr std::string_view kSignatureHeader = "Zelvan package signature 1";
constexpr std::string_view kStatementHeader = "Zelvan update package 1";
constexpr std::string_view kDetachedHeader = "Zelvan detached signature 1";
// Raw Ed25519 public key length; a key id is the SHA-256 hex of these bytes, 64 characters.
constexpr std::size_t kEd25519KeyBytes = 32;
// Raw Ed25519 signature length, 128 hex characters on a signature line.
constexpr std::size_t kEd25519SignatureBytes = 64;
// A statement names every member in about a hundred bytes; this leaves room for millions.
constexpr std::size_t kMaxSignatureFileBytes = std::size_t{256} << 20;
// Cap on a PEM key file read through ReadOutsideFile.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
// Block size handed to libarchive when reading the payload from its descriptor.
constexpr std::size_t kReadChunk = 256 * 1024;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
// Signing and verifying go through a message-digest context too.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Decodes lowercase hex only: uppercase letters, any other character or an odd length give none.
// E.g. "0aff" gives the bytes 0x0a and 0xff.
std::optional<std::string> FromHex(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Folder and name joined with one slash; nothing is normalized.
std::string Join(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name);
}

// A regular file opened without following a link in its place.
platform::UniqueFd OpenRegularFile(const std::string& path) {
    // The descriptor is moved out of OpenOutsideFile's result; on failure an empty UniqueFd is
    // returned, which callers test with !file.
    std::optional<platform::OutsideFile> file = platform::OpenOutsideFile(path, UINT64_MAX);
    return file ? std::move(file->fd) : platform::UniqueFd();
}

// SHA-256 hex of the file's contents, or none when it cannot be opened this way or read.
std::optional<std::string> DigestOfFile(const std::string& path) {
    const platform::UniqueFd file = OpenRegularFile(path);
    if (!file) return std::nullopt;
    return platform::Digest::OfDescriptor(file.get(), platform::DigestKind::Sha256);
}

// Percent-escapes every byte below 0x21 (controls and space), DEL and '%' itself with uppercase
// hex, e.g. "a b" becomes "a%20b" and "50%" becomes "50%25". With no spaces or newlines left, a
// name can stand as the last field of a one-line member entry and still be read back
// unambiguously.
std::string EscapeName(std::string_view name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7f || c == '%') {
            escaped += '%';
            escaped += kDigits[byte >> 4];
            escaped += kDigits[byte & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The hard-link test comes before the file type, so a hard-link entry is 'h' whatever type it
// carries; other types give 'f', 'd', 'l' or 'o'.
char MemberKind(archive_entry* entry) {
    if (archive_entry_hardlink(entry)) return 'h';
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: return 'f';
        case AE_IFDIR: return 'd';
        case AE_IFLNK: return 'l';
        default: return 'o';
    }
}

// The statement line of each payload member, in archive order, read as the archive streams by;
// an absent archive has none. None with `error` set when the archive cannot be read to its end.
std::optional<std::vector<std::string>> DescribePayload(const std::string& folder, std::string& error) {
    // An absent archive yields no member lines and no error; DescribePackage then leaves out the
    // archive line too.
    const std::string path = Join(folder, kPayloadArchiveName);
    std::vector<std::string> lines;
    if (!platform::FileManager::EntryExists(path)) return lines;
    const platform::UniqueFd file = OpenRegularFile(path);
    const std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!file || !reader) {
        error = "the payload archive cannot be opened";
        return std::nullopt;
    }
    // Only gzip and cpio are enabled, so an archive in any other filter or format fails at open or
    // at the first header.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_cpio(reader.get());
    if (archive_read_open_fd(reader.get(), file.get(), kReadChunk) != ARCHIVE_OK) {
        error = std::string("the payload archive cannot be read: ") + archive_error_string(reader.get());
        return std::nullopt;
    }
    archive_entry* entry = nullptr;
    int status;
    // Headers that come with ARCHIVE_WARN are still described; any other status ends the loop and
    // is judged after it.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
        const char kind = MemberKind(entry);
        platform::Digest digest(platform::DigestKind::Sha256);
        // A symlink's target text, or a hard link's target name, goes into the digest ahead of any
        // data, so a changed link target changes the member line.
        if (kind == 'l' && archive_entry_symlink(entry)) digest.add(archive_entry_symlink(entry));
        if (kind == 'h') digest.add(archive_entry_hardlink(entry));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            digest.add(block, size);
        }
        const std::optional<std::string> sum = digest.finishHex();
        // The member's data must end at ARCHIVE_EOF and the digest must finish; either failure
        // fails the whole description.
        if (read != ARCHIVE_EOF || !sum) {
            error = "the payload archive is damaged";
            return std::nullopt;
        }
        char mode[16];
        // Permission bits as at least four octal digits, e.g. 0755 gives "0755".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(archive_entry_perm(entry)));
        const char* name = archive_entry_pathname(entry);
        // E.g. "member f 0644 <64 hex digits> bin/tool"; a null pathname becomes an empty name.
        lines.push_back(std::string("member ") + kind + " " + mode + " " + *sum + " " + EscapeName(name ? name : ""));
    }
    if (status != ARCHIVE_EOF) {
        error = "the payload archive is damaged";
        return std::nullopt;
    }
    return lines;
}

// The statement's lines for what `folder` holds now.
std::optional<std::vector<std::string>> DescribePackage(const std::string& folder, std::string& error) {
    // The order is fixed: header, config.xml, manifest.xml, member lines in archive order, then
    // the archive digest. verifyPackage compares by position, so signing and verifying depend on
    // this same order.
    std::vector<std::string> lines{std::string(kStatementHeader)};
    // Both files are required; one that is missing or unreadable fails the whole description.
    for (const char* name : {"config.xml", "manifest.xml"}) {
        const std::optional<std::string> sum = DigestOfFile(Join(folder, name));
        if (!sum) {
            error = std::string(name) + " cannot be read";
            return std::nullopt;
        }
        lines.push_back(std::string(name) + " " + *sum);
    }
    std::optional<std::vector<std::string>> members = DescribePayload(folder, error);
    if (!members) return std::nullopt;
    lines.insert(lines.end(), members->begin(), members->end());
    // The archive as a whole too: a changed byte that only touches what the member lines leave
    // out (times, owners, padding) is still a package other than the one signed.
    const std::string archivePath = Join(folder, kPayloadArchiveName);
    if (platform::FileManager::EntryExists(archivePath)) {
        const std::optional<std::string> sum = DigestOfFile(archivePath);
        if (!sum) {
            error = "the payload archive cannot be read";
            return std::nullopt;
        }
        lines.push_back(std::string(kPayloadArchiveName) + " " + *sum);
    }
    return lines;
}

// A final newline adds no empty line, but an empty line between others is kept, e.g. "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A signature file taken apart; none when it does not have that shape.
struct SignatureFile {
    std::string signer;
    std::string signature;
    std::string statement;
};

// `header`, the signer's line and the signature's line; then, when `withStatement`, an empty line
// and the statement to the end.
std::optional<SignatureFile> ParseSignatureText(std::string_view text, std::string_view header, bool withStatement) {
    // The header and "signer " must open the text exactly; the signer runs to the next newline.
    const std::string start = std::string(header) + "\nsigner ";
    if (!text.starts_with(start)) return std::nullopt;
    const std::size_t signerEnd = text.find('\n', start.size());
    if (signerEnd == std::string_view::npos) return std::nullopt;
    SignatureFile file;
    file.signer = std::string(text.substr(start.size(), signerEnd - start.size()));
    const std::string_view rest = text.substr(signerEnd + 1);
    constexpr std::string_view kSignature = "signature ";
    // With a statement the signature line ends at the first blank line; without one, at the first
    // newline.
    const std::size_t signatureEnd = withStatement ? rest.find("\n\n") : rest.find('\n');
    if (!rest.starts_with(kSignature) || signatureEnd == std::string_view::npos) return std::nullopt;
    // A detached signature must end right after its signature line's newline.
    if (!withStatement && signatureEnd + 1 != rest.size()) return std::nullopt;
    const std::optional<std::string> signature =
        FromHex(rest.substr(kSignature.size(), signatureEnd - kSignature.size()));
    // The signature must decode to 64 bytes and the signer must be 64 lowercase hex characters,
    // the length of a key id.
    if (!signature || signature->size() != kEd25519SignatureBytes || file.signer.size() != 2 * 32 ||
        !FromHex(file.signer)) {
        return std::nullopt;
    }
    file.signature = *signature;
    // The statement is everything after the blank line, byte for byte as signed.
    if (withStatement) file.statement = std::string(rest.substr(signatureEnd + 2));
    return file;
}

std::optional<SignatureFile> ParseSignatureFile(std::string_view text) {
    return ParseSignatureText(text, kSignatureHeader, true);
}

// Works for private keys too, since the raw public half is what names the signer; a key that is
// not Ed25519, or a length other than 32, gives none.
std::optional<std::string> RawPublicKey(EVP_PKEY* key) {
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) return std::nullopt;
    unsigned char raw[kEd25519KeyBytes];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(raw), length);
}

// The same id is written as signer by Sign and searched for among trusted keys when verifying.
std::string KeyId(std::string_view raw) {
    platform::Digest digest(platform::DigestKind::Sha256);
    digest.add(raw);
    return digest.finishHex().value_or("");
}

// Reads the whole file under the size cap and parses PEM from memory; anything that does not parse
// as the requested kind of Ed25519 key sets error with the path and gives an empty Key.
Key ReadPemKey(const std::string& path, bool isPrivate, std::string& error) {
    const std::optional<std::string> text = platform::ReadOutsideFile(path, kMaxKeyFileBytes, &error);
    if (!text) {
        error = path + ": " + error;
        return {};
    }
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())),
                                                        BIO_free);
    Key key(bio ? (isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                             : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
                : nullptr);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        error = path + (isPrivate ? ": not an Ed25519 private key" : ": not an Ed25519 public key");
        return {};
    }
    return key;
}

// Creates `path` (which must not exist) with `mode` and writes the key into it.
bool WritePemKey(const std::string& path, mode_t mode, EVP_PKEY* key, bool isPrivate, std::string& error) {
    // O_EXCL fails when the path exists and O_NOFOLLOW refuses a link at the path, so an existing
    // file is never replaced.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // The mode asked for, whatever the umask let through.
    fchmod(fd, mode);
    // Once fdopen succeeds the FILE owns the descriptor and FileClose closes it, so only the
    // fdopen failure path closes fd itself.
    const std::unique_ptr<std::FILE, FileClose> file(fdopen(fd, "w"));
    if (!file) {
        close(fd);
        unlink(path.c_str());
        error = path + ": cannot be written";
        return false;
    }
    const bool written = isPrivate ? PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                                   : PEM_write_PUBKEY(file.get(), key) == 1;
    // The key counts as written only once the PEM is written, flushed and fsynced; otherwise the
    // partial file is removed.
    if (!written || std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0) {
        unlink(path.c_str());
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

// A signature made by one key: its id and the signature, both hex.
struct Signed {
    std::string signer;
    std::string signature;
};

// Reads the private key, derives its id from the raw public half and signs the message in one shot
// with no digest named, as Ed25519 needs; gives the id and the hex signature.
std::optional<Signed> Sign(std::string_view message, const std::string& privateKeyPath, std::string& error) {
    const Key key = ReadPemKey(privateKeyPath, true, error);
    if (!key) return std::nullopt;
    const std::optional<std::string> raw = RawPublicKey(key.get());
    if (!raw) {
        error = privateKeyPath + ": not an Ed25519 private key";
        return std::nullopt;
    }
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    unsigned char signature[kEd25519SignatureBytes];
    std::size_t length = sizeof signature;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        error = "could not sign with " + privateKeyPath;
        return std::nullopt;
    }
    return Signed{KeyId(*raw), platform::HexText({signature, length})};
}

// Rebuilds an OpenSSL public key from the trusted raw bytes on each call and verifies in one shot;
// any step that fails counts as not holding.
bool SignatureHolds(const PackageSignature::TrustedKey& key, std::string_view signature, std::string_view message) {
    const Key publicKey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.raw.data()), key.raw.size()));
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    return publicKey && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool PackageSignature::generateKeyPair(const std::string& privatePath, const std::string& publicPath,
                                       std::string& error) {
    // Both paths are checked before a key is made, so a refused call creates nothing.
    for (const std::string& path : {privatePath, publicPath}) {
        if (platform::FileManager::EntryExists(path)) {
            error = path + ": already exists; a key is never overwritten";
            return false;
        }
    }
    const std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
        error = "no key could be made";
        return false;
    }
    const Key key(made);
    if (!WritePemKey(privatePath, 0600, key.get(), true, error)) return false;
    // When the public key cannot be written the private key just written is removed, leaving no
    // half pair.
    if (!WritePemKey(publicPath, 0644, key.get(), false, error)) {
        unlink(privatePath.c_str());
        return false;
    }
    return true;
}

std::optional<PackageSignature::TrustedKey> PackageSignature::loadPublicKey(const std::string& path,
                                                                            std::string& error) {
    const Key key = ReadPemKey(path, false, error);
    if (!key) return std::nullopt;
    const std::optional<std::string> raw = RawPublicKey(key.get());
    if (!raw) {
        error = path + ": not an Ed25519 public key";
        return std::nullopt;
    }
    return TrustedKey{KeyId(*raw), *raw, path};
}

std::optional<std::string> PackageSignature::privateKeyId(const std::string& path, std::string& error) {
    const Key key = ReadPemKey(path, true, error);
    if (!key) return std::nullopt;
    const std::optional<std::string> raw = RawPublicKey(key.get());
    if (!raw) {
        error = path + ": not an Ed25519 private key";
        return std::nullopt;
    }
    return KeyId(*raw);
}

// Keys come from files ending in ".pub", in sorted name order; an unreadable folder gives no keys,
// and each file that fails to load adds its error to problems when problems is given.
std::vector<PackageSignature::TrustedKey> PackageSignature::loadTrustedKeys(const std::string& folder,
                                                                            std::vector<std::string>* problems) {
    std::vector<TrustedKey> keys;
    std::vector<std::string> names =
        platform::FileManager::DirectoryContents(folder).value_or(std::vector<std::string>{});
    std::ranges::sort(names);
    for (const std::string& name : names) {
        if (!name.ends_with(".pub")) continue;
        std::string error;
        if (std::optional<TrustedKey> key = loadPublicKey(Join(folder, name), error)) {
            keys.push_back(std::move(*key));
        } else if (problems) {
            problems->push_back(error);
        }
    }
    return keys;
}

// Signs what the folder holds now; the signature file is not part of the statement, so writing it
// does not change what was signed.
bool PackageSignature::signPackage(const std::string& folder, const std::string& privateKeyPath, std::string& error) {
    // The key first: a package is not read for a key that cannot sign it.
    if (!privateKeyId(privateKeyPath, error)) return false;
    const std::optional<std::vector<std::string>> lines = DescribePackage(folder, error);
    if (!lines) return false;
    std::string statement;
    // Each line ends with a newline, so SplitLines on the stored statement gives back exactly
    // these lines.
    for (const std::string& line : *lines) statement += line + "\n";
    const std::optional<Signed> made = Sign(statement, privateKeyPath, error);
    if (!made) return false;
    // The layout ParseSignatureFile expects: header, signer line, signature line, a blank line,
    // then the statement.
    const std::string text = std::string(kSignatureHeader) + "\nsigner " + made->signer + "\nsignature " +
                             made->signature + "\n\n" + statement;
    if (!platform::WriteFileAtomically(Join(folder, kSignatureFileName), text)) {
        error = Join(folder, kSignatureFileName) + ": cannot be written";
        return false;
    }
    return true;
}

std::optional<std::string> PackageSignature::signDocument(std::string_view document, const std::string& privateKeyPath,
                                                          std::string& error) {
    const std::optional<Signed> made = Sign(document, privateKeyPath, error);
    if (!made) return std::nullopt;
    // Three lines, the text ending with the last newline, as ParseSignatureText requires when no
    // statement follows.
    return std::string(kDetachedHeader) + "\nsigner " + made->signer + "\nsignature " + made->signature + "\n";
}

PackageSignature::Verdict PackageSignature::verifyDocument(std::string_view document, std::string_view signatureText,
                                                           const std::vector<TrustedKey>& keys) {
    const std::optional<SignatureFile> file = ParseSignatureText(signatureText, kDetachedHeader, false);
    if (!file) return {"the signature is damaged", {}};
    // The signer is looked up by id among the trusted keys; an unknown id is reported in its short
    // form.
    const auto key = std::ranges::find(keys, file->signer, &TrustedKey::id);
    if (key == keys.end()) return {"it is signed by a key that is not trusted (" + shortId(file->signer) + ")", {}};
    if (!SignatureHolds(*key, file->signature, document)) return {"the signature does not match it", {}};
    return {{}, key->id};
}

PackageSignature::Verdict PackageSignature::verifyPackage(const std::string& folder,
                                                          const std::vector<TrustedKey>& keys) {
    const std::string path = Join(folder, kSignatureFileName);
    if (!platform::FileManager::EntryExists(path)) return {"the package is not signed", {}};
    // Reading is capped at kMaxSignatureFileBytes; a file that cannot be read is reported like one
    // that does not parse.
    const std::optional<std::string> text = platform::ReadOutsideFile(path, kMaxSignatureFileBytes);
    const std::optional<SignatureFile> file = text ? ParseSignatureFile(*text) : std::nullopt;
    if (!file) return {"the package signature is damaged", {}};

    const auto key = std::ranges::find(keys, file->signer, &TrustedKey::id);
    if (key == keys.end()) {
        return {"the package is signed by a key that is not trusted (" + shortId(file->signer) + ")", {}};
    }
    // The signature is checked over the statement stored in the file before the folder is
    // described, so a statement no trusted key signed is refused without reading the payload.
    if (!SignatureHolds(*key, file->signature, file->statement)) {
        return {"the package signature does not match its statement", {}};
    }

    std::string error;
    const std::optional<std::vector<std::string>> actual = DescribePackage(folder, error);
    if (!actual) return {error, {}};
    const std::vector<std::string> signedLines = SplitLines(file->statement);
    // Compares by position up to the longer list and reports the first difference. A member added
    // or removed in the middle shifts every later line, so it shows as a changed member at the
    // first shifted position; only trailing extra or missing lines get the member-count messages.
    for (std::size_t i = 0; i < std::max(actual->size(), signedLines.size()); ++i) {
        if (i < actual->size() && i < signedLines.size() && (*actual)[i] == signedLines[i]) continue;
        if (i >= signedLines.size()) return {"the payload has a member the signature does not name", {}};
        if (i >= actual->size()) return {"the payload lacks a member the signature names", {}};
        const std::string& line = signedLines[i];
        // For a differing line, the signed line's prefix names which part of the package changed.
        if (line.starts_with("config.xml ")) return {"config.xml does not match the signature", {}};
        if (line.starts_with("manifest.xml ")) return {"manifest.xml does not match the signature", {}};
        if (line.starts_with(std::string(kPayloadArchiveName) + " "))
            return {"the payload archive does not match the signature", {}};
        // "member <kind> <mode> <sha256> <name>": the name is the fifth field.
        std::size_t at = 0;
        // Skips four spaces to reach the fifth field, e.g. "member f 0644 <digest> dir/x" gives
        // "dir/x", still escaped; a line with fewer spaces is shown whole.
        for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
        const std::string name = at == std::string::npos ? line : line.substr(at + 1);
        return {"the payload member \"" + name + "\" does not match the signature", {}};
    }
    return {{}, key->id};
}

// Reports the signer id without checking the signature or the package; none when the file is
// absent, unreadable or malformed.
std::optional<std::string> PackageSignature::signerOf(const std::string& folder) {
    const std::optional<std::string> text =
        platform::ReadOutsideFile(Join(folder, kSignatureFileName), kMaxSignatureFileBytes);
    if (!text) return std::nullopt;
    const std::optional<SignatureFile> file = ParseSignatureFile(*text);
    return file ? std::optional(file->signer) : std::nullopt;
}

// The first 16 characters of an id for messages; a shorter id is returned whole.
std::string PackageSignature::shortId(std::string_view id) {
    return std::string(id.substr(0, 16));
}
