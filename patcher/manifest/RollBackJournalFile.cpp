#include "patcher/manifest/RollBackJournalFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "platform/foundation/FileManager.h"

namespace {

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n  <FileSet>\n";

// `value` as XML character data or attribute value.
std::string Escaped(const std::string& value) {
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

std::string TextElement(const std::string& indent, const char* name, const std::string& value) {
    return indent + "<" + name + ">" + Escaped(value) + "</" + name + ">\n";
}

std::string PathElement(const char* name, const std::string& dir) {
    return std::string("      <") + name + " defName=\"\" dir=\"" + Escaped(dir) + "\"/>\n";
}

constexpr std::string_view kFileOpening = "    <File done=\"";

std::string FileEntryText(const FileOperationInfo& e) {
    return std::string(kFileOpening) + "0\">\n" + TextElement("      ", "Operation", e.operation) +
           TextElement("      ", "ObjectName", e.objectName) + PathElement("DestinationPath", e.destinationPath) +
           "      <Checksum>\n" + TextElement("        ", "BeforePatch", e.beforePatch) +
           TextElement("        ", "AfterPatch", e.afterPatch) + "      </Checksum>\n" +
           PathElement("RenamePath", e.renamePath) + "      <Permissions>\n" +
           TextElement("        ", "UserID", e.userID) + TextElement("        ", "GroupID", e.groupID) +
           TextElement("        ", "Permission", e.permission) + "      </Permissions>\n    </File>\n";
}

std::string DirectoryEntryText(const DirectoryOperationInfo& e) {
    return "    <Directory>\n" + TextElement("      ", "Operation", e.operation) +
           TextElement("      ", "DirectoryBase", e.directoryBase) + "    </Directory>\n";
}

bool WriteAllAt(int fd, const std::string& data, long long offset) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

RollBackJournalFile::RollBackJournalFile(std::string path) : _path(std::move(path)), _pendingFiles(kHead) {}

RollBackJournalFile::~RollBackJournalFile() {
    if (_fd >= 0) ::close(_fd);
}

std::optional<long long> RollBackJournalFile::appendFile(const FileOperationInfo& entry) {
    const long long flag = _committedEnd + static_cast<long long>(_pendingFiles.size() + kFileOpening.size());
    _pendingFiles += FileEntryText(entry);
    if (!write()) return std::nullopt;
    return flag;
}

bool RollBackJournalFile::markDone(long long flagOffset) {
    return _fd >= 0 && flagOffset < _committedEnd && WriteAllAt(_fd, "1", flagOffset);
}

bool RollBackJournalFile::appendDirectory(const DirectoryOperationInfo& entry) {
    _directories += DirectoryEntryText(entry);
    return write();
}

std::string RollBackJournalFile::tail() const {
    return "  </FileSet>\n  <DirectorySet>\n" + _directories + "  </DirectorySet>\n</Manifest>\n";
}

bool RollBackJournalFile::openFile() {
    if (_fd >= 0) return true;
    _fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_fd < 0) return false;
    // The journal's own name must be on disk before anything relies on it.
    if (platform::FileManager::SyncDirectory(std::filesystem::path(_path).parent_path().string())) return true;
    ::close(_fd);
    _fd = -1;
    return false;
}

bool RollBackJournalFile::write() {
    if (!openFile()) return false;
    const std::string out = _pendingFiles + tail();
    if (!WriteAllAt(_fd, out, _committedEnd)) return false;
    if (::ftruncate(_fd, static_cast<off_t>(_committedEnd + out.size())) != 0) return false;
    if (::fdatasync(_fd) != 0) return false;
    _committedEnd += static_cast<long long>(_pendingFiles.size());
    _pendingFiles.clear();
    return true;
}
