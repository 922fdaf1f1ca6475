/*
 * Writes and reads the rollback journal as framed records. append turns an entry into text and
 * puts the file magic in front when nothing has been written yet. It then adds an 8-byte header of
 * length and CRC-32, writes at end_ with pwrite and, for File and Directory entries, fdatasyncs
 * before answering. openFile creates the journal exclusively on the first append; when the journal
 * already exists, it reopens it and continues after the whole records that RollBackJournalReader
 * finds. The reader makes a single pass, keeping each record's kind, offset and length plus the
 * sorted numbers from Undone entries. It stops at the first short, oversized or mismatched record.
 */
#include "patcher/manifest/RollBackJournalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/foundation/FileManager.h"

namespace {

// Written once, at offset 0. A reader rejects a file whose first bytes differ from it.
constexpr std::string_view kMagic = "MNDRJNL1";
// 4 bytes of length followed by 4 bytes of CRC.
constexpr std::size_t kRecordHeaderSize = 8;
// An entry longer than 1 MiB is refused by append and ends a scan.
constexpr std::uint32_t kMaxEntryLength = 1 << 20;

// `value` as XML character data or attribute value.
std::string Escaped(const std::string& value) {
    // Tab, newline and carriage return become character references, so they survive
    // attribute-value normalization; other bytes pass through unchanged.
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string TextElement(const char* name, const std::string& value) {
    // ("Operation", "ADD") gives <Operation>ADD</Operation>.
    return std::string("<") + name + ">" + Escaped(value) + "</" + name + ">";
}

std::string PathElement(const char* name, const std::string& dir) {
    // The path goes in dir; defName is always empty.
    return std::string("<") + name + " defName=\"\" dir=\"" + Escaped(dir) + "\"/>";
}

void PutLittleEndian(std::uint32_t value, char* out) {
    // 0x01020304 is written as the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t GetLittleEndian(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// The CRC covers the length bytes as well, so a changed length also fails the check.
std::uint32_t Checksum(const char* lengthBytes, const char* entry, std::size_t length) {
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(lengthBytes), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(entry), static_cast<uInt>(length));
    return static_cast<std::uint32_t>(crc);
}

// pwrite at an absolute offset, looping over short writes and EINTR. An error or a zero-byte write
// gives false.
bool WriteAllAt(int fd, const std::string& data, std::uint64_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A read that reaches end of file before size bytes (n == 0) gives false.
bool ReadAllAt(int fd, char* out, std::size_t size, std::uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Only the opening tag is looked at. Any other entry is Unknown but is still kept as a record.
RollBackJournalReader::Kind KindOf(std::string_view entry) {
    using Kind = RollBackJournalReader::Kind;
    if (entry.starts_with("<File>")) return Kind::File;
    if (entry.starts_with("<Directory>")) return Kind::Directory;
    if (entry.starts_with("<Undone ")) return Kind::Undone;
    return Kind::Unknown;
}

// Reads the digits after record=", at most 19 of them so the value fits 64 bits; <Undone
// record="42"/> gives 42. No digits, a 20th digit or a missing closing quote gives none.
std::optional<std::uint64_t> UndoneRecord(std::string_view entry) {
    constexpr std::string_view kAttribute = "record=\"";
    const std::size_t at = entry.find(kAttribute);
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t i = at + kAttribute.size();
    const std::size_t first = i;
    for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && i - first < 19; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(entry[i] - '0');
    }
    if (i == first || i >= entry.size() || entry[i] != '"') return std::nullopt;
    return value;
}

}  // namespace

std::string RollBackJournalFile::FileEntryText(const FileOperationInfo& e) {
    // Every field is written, empty ones as empty elements, so each File entry has the same shape.
    return "<File>" + TextElement("Operation", e.operation) + TextElement("ObjectName", e.objectName) +
           PathElement("DestinationPath", e.destinationPath) + "<Checksum>" +
           TextElement("BeforePatch", e.beforePatch) + TextElement("AfterPatch", e.afterPatch) + "</Checksum>" +
           PathElement("RenamePath", e.renamePath) + "<Permissions>" + TextElement("UserID", e.userID) +
           TextElement("GroupID", e.groupID) + TextElement("Permission", e.permission) + "</Permissions></File>";
}

std::string RollBackJournalFile::DirectoryEntryText(const DirectoryOperationInfo& e) {
    return "<Directory>" + TextElement("Operation", e.operation) + TextElement("DirectoryBase", e.directoryBase) +
           "</Directory>";
}

RollBackJournalFile::RollBackJournalFile(std::string path) : path_(std::move(path)) {}

RollBackJournalFile::~RollBackJournalFile() = default;

bool RollBackJournalFile::appendFile(const FileOperationInfo& entry) {
    return append(FileEntryText(entry), true);
}

bool RollBackJournalFile::appendDirectory(const DirectoryOperationInfo& entry) {
    return append(DirectoryEntryText(entry), true);
}

// The index is the caller's record number, written in decimal.
bool RollBackJournalFile::appendUndone(std::uint64_t record) {
    // Not flushed: a mark lost to a power cut only has that undo done again, which finds it done.
    return append("<Undone record=\"" + std::to_string(record) + "\"/>", false);
}

bool RollBackJournalFile::openFile() {
    // The descriptor stays open for later appends.
    if (fd_) return true;
    // O_EXCL tells a new journal from one a replay continues. O_NOFOLLOW refuses a link at the
    // journal's name.
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_) {
        // The journal's own name must be on disk before anything relies on it.
        if (platform::FileManager::SyncDirectory(std::filesystem::path(path_).parent_path().string())) return true;
        // The created file stays. The next append reopens it, the reader accepts it as empty with
        // end 0, and the magic is written again.
        fd_.reset();
        return false;
    }
    if (errno != EEXIST) return false;
    // A journal of this run that a replay continues: after its last whole record.
    const RollBackJournalReader existing(path_);
    if (!existing.isOpen()) return false;
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    // Continuing at the reader's end means a torn tail record is overwritten by the next append.
    end_ = existing.wholeRecordsEnd();
    return fd_.valid();
}

bool RollBackJournalFile::append(const std::string& entry, bool flush) {
    // For example, a 100-byte first entry writes 8 + 8 + 100 = 116 bytes at offset 0 and leaves
    // end_ at 116; the next record goes at 116 with no magic.
    if (entry.size() > kMaxEntryLength || !openFile()) return false;
    std::string out;
    out.reserve(kMagic.size() + kRecordHeaderSize + entry.size());
    if (end_ == 0) out = kMagic;
    std::array<char, kRecordHeaderSize> header{};
    PutLittleEndian(static_cast<std::uint32_t>(entry.size()), header.data());
    PutLittleEndian(Checksum(header.data(), entry.data(), entry.size()), header.data() + 4);
    out.append(header.data(), header.size());
    out += entry;
    if (!WriteAllAt(fd_.get(), out, end_) || (flush && ::fdatasync(fd_.get()) != 0)) {
        // What did get written is no whole record; a reader ignores it, and it is cut off here
        // when that is possible (cutting never needs room).
        (void)::ftruncate(fd_.get(), static_cast<off_t>(end_));
        return false;
    }
    // end_ advances only after a full write (and flush when asked), so it always marks the end of
    // whole records.
    end_ += out.size();
    return true;
}

RollBackJournalReader::RollBackJournalReader(const std::string& path) {
    // A file that cannot be opened leaves isOpen() false.
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd_) return;
    struct stat st {};
    std::array<char, kMagic.size()> magic{};
    const bool readable = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    size_ = readable ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::size_t magicRead = std::min<std::uint64_t>(size_, magic.size());
    // A journal cut inside its first bytes holds no record yet.
    if (!readable || !ReadAllAt(fd_.get(), magic.data(), magicRead, 0) ||
        std::string_view(magic.data(), magicRead) != kMagic.substr(0, magicRead)) {
        fd_.reset();
        return;
    }
    // A file holding only part of the magic, or nothing, stays open with no records and end 0.
    if (magicRead < kMagic.size()) return;
    std::uint64_t offset = kMagic.size();
    std::string entry;
    // Stops at the first record whose header, length or CRC does not hold. end_ is then that
    // record's start.
    while (size_ - offset >= kRecordHeaderSize) {
        std::array<unsigned char, kRecordHeaderSize> header{};
        if (!ReadAllAt(fd_.get(), reinterpret_cast<char*>(header.data()), header.size(), offset)) break;
        const std::uint32_t length = GetLittleEndian(header.data());
        // Comparing the remaining bytes, rather than adding, avoids overflow from a corrupt
        // length.
        if (length > kMaxEntryLength || size_ - offset - kRecordHeaderSize < length) break;
        entry.resize(length);
        if (!ReadAllAt(fd_.get(), entry.data(), length, offset + kRecordHeaderSize)) break;
        if (Checksum(reinterpret_cast<const char*>(header.data()), entry.data(), length) !=
            GetLittleEndian(header.data() + 4)) {
            break;
        }
        const Kind kind = KindOf(entry);
        if (kind == Kind::Undone) {
            // The Undone number goes to isUndone; the entry itself is kept as a record like any
            // other.
            if (auto undone = UndoneRecord(entry)) undone_.push_back(*undone);
        }
        records_.push_back({kind, offset + kRecordHeaderSize, length});
        offset += kRecordHeaderSize + length;
    }
    end_ = offset;
    // Sorted so that isUndone can binary-search. Duplicate numbers do no harm.
    std::ranges::sort(undone_);
}

RollBackJournalReader::~RollBackJournalReader() = default;

std::optional<std::string> RollBackJournalReader::entry(const Record& record) const {
    // Records keep no text, so the entry is read again from disk at its offset.
    std::string text(record.length, '\0');
    if (!fd_ || !ReadAllAt(fd_.get(), text.data(), text.size(), record.offset)) return std::nullopt;
    return text;
}

bool RollBackJournalReader::isUndone(std::uint64_t index) const {
    return std::ranges::binary_search(undone_, index);
}
