/*
 * Scans two folders into sorted path maps and compares them into an ordered list of update steps.
 * ScanTree walks a folder without following links, recording each entry's kind, permission bits
 * and link text. DiffTrees classifies each path of the new tree against the old one, collects the
 * paths found only in the old tree, and pairs removed and added files of identical content and
 * mode into moves. It then joins the groups so that every step finds what it needs already in
 * place. Content is compared by reading both files below the given roots, so both trees must still
 * be on disk when DiffTrees runs.
 */
#include "tools/mkpatch/TreeDiff.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

using Kind = TreeEntry::Kind;
using Step = TreeChange::Kind;

// lstat, not stat, so a link is recorded as itself rather than as what it points to; the mask
// keeps the permission, setuid, setgid and sticky bits.
std::optional<TreeEntry> EntryOf(const fs::directory_entry& item, std::string& error) {
    struct stat info {};
    if (lstat(item.path().c_str(), &info) != 0) {
        error = "cannot read " + item.path().string();
        return std::nullopt;
    }
    TreeEntry entry;
    entry.mode = info.st_mode & 07777;
    if (S_ISLNK(info.st_mode)) {
        entry.kind = Kind::Link;
        entry.linkTarget = fs::read_symlink(item.path()).string();
    } else if (S_ISDIR(info.st_mode)) {
        entry.kind = Kind::Directory;
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a file, folder or link: " + item.path().string();
        return std::nullopt;
    }
    return entry;
}

// Sizes are compared first, so files of different length are never read; a size that cannot be
// read counts as different.
bool SameContent(const std::string& a, const std::string& b) {
    std::error_code ec;
    const auto size = fs::file_size(a, ec);
    if (ec || size != fs::file_size(b, ec) || ec) return false;
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> l(1 << 16), r(1 << 16);
    while (left && right) {
        left.read(l.data(), static_cast<std::streamsize>(l.size()));
        right.read(r.data(), static_cast<std::streamsize>(r.size()));
        // Reads 64 KiB from each side per round; differing byte counts or bytes end the comparison
        // early.
        if (left.gcount() != right.gcount() || !std::equal(l.begin(), l.begin() + left.gcount(), r.begin())) {
            return false;
        }
    }
    // Both streams must have reached their end, so a read error on either side counts as different
    // content.
    return left.eof() && right.eof();
}

// Files removed from the old tree whose exact content was added elsewhere become moves, so the
// update renames them instead of shipping them again. Each removed file serves one move.
void FindMoves(const std::string& oldRoot, const std::string& newRoot, std::vector<TreeChange>& files,
               std::vector<TreeChange>& removedFiles, std::vector<TreeChange>& moves) {
    // Removed files keyed by size, so an added file is compared only with removed files of its
    // exact size; empty or unmeasurable files are left out and never become moves.
    std::multimap<std::uintmax_t, std::string> removedBySize;
    std::error_code ec;
    for (const TreeChange& removed : removedFiles) {
        const auto size = fs::file_size(oldRoot + "/" + removed.path, ec);
        if (!ec && size > 0) removedBySize.emplace(size, removed.path);
    }
    std::set<std::string> moved;
    std::erase_if(files, [&](const TreeChange& added) {
        if (added.kind != Step::AddFile || removedBySize.empty()) return false;
        const auto size = fs::file_size(newRoot + "/" + added.path, ec);
        if (ec) return false;
        // The first removed file of equal size, permissions and content wins; erasing it from the
        // map keeps it from serving a second added file with the same content.
        auto [first, last] = removedBySize.equal_range(size);
        for (auto it = first; it != last; ++it) {
            const std::string from = oldRoot + "/" + it->second;
            const std::string to = newRoot + "/" + added.path;
            // A rename keeps the file's mode, so only a file with the same mode can move.
            if (fs::status(from, ec).permissions() != fs::status(to, ec).permissions() || !SameContent(from, to)) {
                continue;
            }
            moves.push_back({Step::MoveFile, added.path, it->second});
            moved.insert(it->second);
            removedBySize.erase(it);
            return true;
        }
        return false;
    });
    // Files that became moves must not also be removed.
    std::erase_if(removedFiles, [&](const TreeChange& removed) { return moved.contains(removed.path); });
}

// A new folder needs its own step only when no file will be put below it.
bool IsEmptyFolder(const Tree& tree, const std::string& path) {
    // The first key at or after "a/" is a path below "a" if there is one. For {"a", "a-b", "a/c"},
    // lower_bound("a/") finds "a/c", because "a-b" sorts before "a/". So "a" is not empty.
    const std::string prefix = path + "/";
    auto next = tree.lower_bound(prefix);
    return next == tree.end() || !next->first.starts_with(prefix);
}

}  // namespace

std::optional<Tree> ScanTree(const std::string& folder, std::string& error) {
    // Relative paths are taken lexically, so a trailing separator would shift them.
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    Tree tree;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec || !fs::is_directory(root)) {
        error = "cannot read the folder " + root;
        return std::nullopt;
    }
    // An error while advancing stops the walk and is reported below, so no partial tree is
    // returned.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto entry = EntryOf(*it, error);
        if (!entry) return std::nullopt;
        // Keys are relative to the trimmed root: root "/x/new" and entry
        // "/x/new/Contents/Info.plist" give "Contents/Info.plist".
        tree.emplace(it->path().lexically_relative(root).string(), *entry);
    }
    if (ec) {
        error = "cannot read below " + root + ": " + ec.message();
        return std::nullopt;
    }
    return tree;
}

std::optional<std::vector<TreeChange>> DiffTrees(const std::string& oldRoot, const Tree& oldTree,
                                                 const std::string& newRoot, const Tree& newTree, std::string& error) {
    std::vector<TreeChange> removedLinks, moves, files, removedFiles, links, addedFolders, removedFolders;
    for (const auto& [path, entry] : newTree) {
        auto old = oldTree.find(path);
        const bool existed = old != oldTree.end();
        // Only the boundary between folder and non-folder is refused; a file turning into a link
        // or back is expressed with link steps below.
        if (existed && (old->second.kind == Kind::Directory) != (entry.kind == Kind::Directory)) {
            error = "changes between folder and file are not supported: " + path;
            return std::nullopt;
        }
        switch (entry.kind) {
            case Kind::Directory:
                if (!existed && IsEmptyFolder(newTree, path)) addedFolders.push_back({Step::AddDirectory, path});
                break;
            case Kind::Link:
                // A link is set when it is new, takes the place of a file, or holds a different
                // text; its mode is not compared.
                if (!existed || old->second.kind != Kind::Link || old->second.linkTarget != entry.linkTarget) {
                    links.push_back({Step::SetLink, path});
                }
                break;
            case Kind::File:
                // A link replaced by a file is removed first, then the file is added whole.
                if (existed && old->second.kind == Kind::Link) removedLinks.push_back({Step::RemoveLink, path});
                if (!existed || old->second.kind == Kind::Link) {
                    files.push_back({Step::AddFile, path});
                } else if (!SameContent(oldRoot + "/" + path, newRoot + "/" + path)) {
                    files.push_back({Step::ChangeFile, path});
                } else if (old->second.mode != entry.mode) {
                    files.push_back({Step::ChangeMode, path});
                }
                break;
        }
    }
    // Paths only in the old tree, visited in path order, so each parent folder comes before its
    // children until the reverse below.
    for (const auto& [path, entry] : oldTree) {
        if (newTree.contains(path)) continue;
        switch (entry.kind) {
            case Kind::Directory: removedFolders.push_back({Step::RemoveDirectory, path}); break;
            case Kind::Link: removedLinks.push_back({Step::RemoveLink, path}); break;
            case Kind::File: removedFiles.push_back({Step::RemoveFile, path}); break;
        }
    }
    // Moves are taken out of `files` and `removedFiles` before the groups are joined.
    FindMoves(oldRoot, newRoot, files, removedFiles, moves);
    // Children before their parents, so each folder is empty when its turn comes.
    std::reverse(removedFolders.begin(), removedFolders.end());
    std::vector<TreeChange> steps;
    // Links are removed first so a file can take a link's place. Moves come before removals, so
    // each source still exists when it is moved. Folders come last, so each removed folder has
    // been emptied by the steps before it.
    for (auto* group : {&removedLinks, &moves, &files, &removedFiles, &links, &addedFolders, &removedFolders}) {
        steps.insert(steps.end(), group->begin(), group->end());
    }
    return steps;
}

}  // namespace mkpatch
