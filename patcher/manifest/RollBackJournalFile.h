// The rollback journal on disk: "RollBack.journal", an append-only sequence of self-delimiting,
// checksummed records, each holding one entry that undoes part of the update.
//
// A record, once written and flushed, is never written again, so a fault (a full volume, a
// crash or a power cut in the middle of a write) can only leave a journal that ends early: the
// reader takes the longest prefix of whole records whose checksums hold and ignores what
// follows. A record that did not make it to disk belongs to a change that was never made,
// because each record is flushed before the change it undoes (write-ahead).
//
// Layout (numbers are unsigned, least significant byte first):
//
//   offset  size  field
//   0       8     "MNDRJNL1": the format and its version
//   8       ...   records, oldest first, up to the end of the file
//
// A record:
//
//   offset  size  field
//   0       4     n, the length of the entry (at most 1 MiB)
//   4       4     CRC-32 (the zlib one) of the 4 length bytes followed by the entry
//   8       n     the entry: one XML element in UTF-8, without declaration
//
// The entries:
//
//   <File>…</File>          undoes a file change; Operation, ObjectName, DestinationPath
//                           (attributes defName="" and dir), Checksum/BeforePatch,
//                           Checksum/AfterPatch, RenamePath (defName="" and dir), and the old
//                           numeric owner, group and mode as Permissions/UserID, GroupID and
//                           Permission, as the manifest reader reads a journal entry
//   <Directory>…</Directory> undoes a folder change; Operation and DirectoryBase
//   <Undone record="k"/>    the replay has undone File record k (counting records from 0), so a
//                           later replay does not do it again (not flushed: each undo finds
//                           its change already undone when it runs twice)
//
// The replay takes the File records newest first, then the Directory records newest first, so
// inner folders go before the folders that hold them. It reads one record at a time: the file
// has no size limit but the disk's, and replaying keeps only the records' positions in memory.
//
// Writes: the file is created, and its folder flushed, with the first record. Each append
// writes one record at the end of the last whole one and flushes it (fdatasync) before it
// answers; an append that fails leaves the journal as it was (what it wrote past the end is cut
// off or ignored), and the entry that asked for it must then change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patcher/manifest/FileOperationInfo.h"
#include "platform/foundation/UniqueFd.h"

class RollBackJournalFile {
public:
    // Appends to the journal at `path`: a new one is made with the first record; one that exists
    // is continued after its last whole record.
    explicit RollBackJournalFile(std::string path);
    ~RollBackJournalFile();
    RollBackJournalFile(const RollBackJournalFile&) = delete;
    RollBackJournalFile& operator=(const RollBackJournalFile&) = delete;

    // Each appends one record and flushes it; false when it is not on disk.
    bool appendFile(const FileOperationInfo& entry);
    bool appendDirectory(const DirectoryOperationInfo& entry);
    // Appends an Undone record without flushing it: losing it costs only a repeated undo, which
    // finds its change already undone.
    bool appendUndone(std::uint64_t record);

    const std::string& path() const { return path_; }

    // The entry of a File record as the journal writes it (also what tests compare with).
    static std::string FileEntryText(const FileOperationInfo& entry);
    static std::string DirectoryEntryText(const DirectoryOperationInfo& entry);

private:
    bool append(const std::string& entry, bool flush);
    bool openFile();

    std::string path_;
    platform::UniqueFd fd_;
    std::uint64_t end_ = 0;  // just past the last whole record
};

// Reading a journal: the whole records, found by one pass over the file.
class RollBackJournalReader {
public:
    enum class Kind { File, Directory, Undone, Unknown };
    struct Record {
        Kind kind;
        std::uint64_t offset;  // of the entry
        std::uint32_t length;  // of the entry
    };

    // Opens and scans the journal; `isOpen()` is false when it cannot be read at all or is not
    // a journal.
    explicit RollBackJournalReader(const std::string& path);
    ~RollBackJournalReader();
    RollBackJournalReader(const RollBackJournalReader&) = delete;
    RollBackJournalReader& operator=(const RollBackJournalReader&) = delete;

    bool isOpen() const { return fd_.valid(); }
    const std::vector<Record>& records() const { return records_; }
    // The entry of a record; none when it cannot be read again.
    std::optional<std::string> entry(const Record& record) const;
    // Whether an Undone record names record `index`.
    bool isUndone(std::uint64_t index) const;
    // Where the whole records end and how long the file is: a longer file ends in a record
    // that was being written when the run stopped.
    std::uint64_t wholeRecordsEnd() const { return end_; }
    std::uint64_t fileSize() const { return size_; }

private:
    platform::UniqueFd fd_;
    std::vector<Record> records_;
    std::vector<std::uint64_t> undone_;  // sorted
    std::uint64_t end_ = 0;
    std::uint64_t size_ = 0;
};
