// The rollback journal on disk: "RollBack.xml", a manifest whose entries undo the update.
//
// After every appended entry the file holds the complete journal, so a walk that stops at any
// moment leaves a journal that can be replayed. Appending costs the same for the first and the
// ten-thousandth entry: the file entries already written are never written again; only the
// text from the end of the last file entry on (new entries, the few directory entries and the
// closing tags) is rewritten in place. A torn write therefore damages at most that tail, and
// the tolerant second parse of the loader still reads every earlier entry.
//
// Layout (two-space indentation, one element per line):
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Manifest>
//     <FileSet>
//       <File>…</File>                   file entries, oldest first      ← rewritten from here
//     </FileSet>
//     <DirectorySet>
//       <Directory>…</Directory>         directory entries, oldest first
//     </DirectorySet>
//   </Manifest>
//
// A File entry holds, in this order: Operation, ObjectName, DestinationPath (attributes
// defName="" and dir), Checksum/BeforePatch, Checksum/AfterPatch, RenamePath (defName="" and
// dir), Permissions/UserID, Permissions/GroupID, Permissions/Permission. A Directory entry
// holds Operation and DirectoryBase.
//
// Write-ahead: an entry is appended, and flushed to disk (fdatasync; the folder too when the
// file is created), before the change it undoes is made. A file entry carries done="0" until
// markDone turns it into done="1" once its change has been made; replaying an entry whose
// change never happened is harmless, so the flag tells a reader how far the run got and is not
// itself flushed.
//
// The file is created with the first entry. When a write fails, the entries stay pending in
// memory and go out with the next write that succeeds.
#pragma once

#include <optional>
#include <string>

#include "patcher/manifest/FileOperationInfo.h"

class RollBackJournalFile {
public:
    explicit RollBackJournalFile(std::string path);
    ~RollBackJournalFile();
    RollBackJournalFile(const RollBackJournalFile&) = delete;
    RollBackJournalFile& operator=(const RollBackJournalFile&) = delete;

    // Each appends one entry and writes the journal durably; false (none) when the write failed.
    // A file entry answers where its done flag is, for markDone.
    std::optional<long long> appendFile(const FileOperationInfo& entry);
    bool appendDirectory(const DirectoryOperationInfo& entry);
    // Marks the file entry whose done flag is at `flagOffset` as done.
    bool markDone(long long flagOffset);

    const std::string& path() const { return _path; }

private:
    std::string tail() const;
    bool write();
    bool openFile();

    std::string _path;
    int _fd = -1;
    long long _committedEnd = 0;  // bytes of head and file entries already on disk for good
    std::string _pendingFiles;    // head and file entries not yet on disk
    std::string _directories;     // every directory entry
};
