#include "tools/mkpatch/TreeDiff.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace mkpatch {
namespace {

using Kind = TreeEntry::Kind;
using Step = TreeChange::Kind;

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

bool SameContent(const std::string& a, const std::string& b) {
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    if (!left || !right) return false;
    return std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>());
}

// A new folder needs its own step only when no file will be put below it.
bool IsEmptyFolder(const Tree& tree, const std::string& path) {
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
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto entry = EntryOf(*it, error);
        if (!entry) return std::nullopt;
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
    std::vector<TreeChange> removedLinks, files, removedFiles, links, addedFolders, removedFolders;
    for (const auto& [path, entry] : newTree) {
        auto old = oldTree.find(path);
        const bool existed = old != oldTree.end();
        if (existed && (old->second.kind == Kind::Directory) != (entry.kind == Kind::Directory)) {
            error = "changes between folder and file are not supported: " + path;
            return std::nullopt;
        }
        switch (entry.kind) {
            case Kind::Directory:
                if (!existed && IsEmptyFolder(newTree, path)) addedFolders.push_back({Step::AddDirectory, path});
                break;
            case Kind::Link:
                if (!existed || old->second.kind != Kind::Link || old->second.linkTarget != entry.linkTarget) {
                    links.push_back({Step::SetLink, path});
                }
                break;
            case Kind::File:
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
    for (const auto& [path, entry] : oldTree) {
        if (newTree.contains(path)) continue;
        switch (entry.kind) {
            case Kind::Directory: removedFolders.push_back({Step::RemoveDirectory, path}); break;
            case Kind::Link: removedLinks.push_back({Step::RemoveLink, path}); break;
            case Kind::File: removedFiles.push_back({Step::RemoveFile, path}); break;
        }
    }
    // Children before their parents, so each folder is empty when its turn comes.
    std::reverse(removedFolders.begin(), removedFolders.end());
    std::vector<TreeChange> steps;
    for (auto* group : {&removedLinks, &files, &removedFiles, &links, &addedFolders, &removedFolders}) {
        steps.insert(steps.end(), group->begin(), group->end());
    }
    return steps;
}

}  // namespace mkpatch
