// What changed between two application trees, as the list of steps that turn the old tree
// into the new one.
//
// Trees are scanned without following links. Regular files are compared by content; a link is
// compared by what it holds; a mode change of an unchanged file is a change of its own. A path
// that is a folder in one tree and something else in the other cannot be expressed as an update
// (files are changed before folders) and is refused; so are special files (devices, sockets).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mkpatch {

struct TreeEntry {
    enum class Kind { File, Directory, Link };
    Kind kind = Kind::File;
    mode_t mode = 0;  // the permission bits of a file or folder
    std::string linkTarget;
};

// Relative path ("Contents/Info.plist") -> entry, in path order.
using Tree = std::map<std::string, TreeEntry>;

// The tree below `root`; none with `error` set when it cannot be read or holds a special file.
std::optional<Tree> ScanTree(const std::string& root, std::string& error);

struct TreeChange {
    enum class Kind {
        AddFile,          // a file only in the new tree
        ChangeFile,       // a file in both trees with other content
        MoveFile,         // a file only in the old tree whose content appears, unchanged, only in the new one
        ChangeMode,       // same content, other permission bits
        RemoveFile,       // a file only in the old tree
        SetLink,          // a link only in the new tree, holding something else, or replacing a file
        RemoveLink,       // a link only in the old tree, or replaced by a file
        AddDirectory,     // an empty folder only in the new tree
        RemoveDirectory,  // a folder only in the old tree
    };
    Kind kind;
    std::string path;
    std::string from = {};  // MoveFile: the path in the old tree
};

// The steps in the order they must be applied: links removed, files moved, added, changed and removed,
// links set, then folders added (parents first) and removed (children first). None with `error`
// set when a path changes between folder and non-folder. Files are compared by reading them
// below the two roots.
std::optional<std::vector<TreeChange>> DiffTrees(const std::string& oldRoot, const Tree& oldTree,
                                                 const std::string& newRoot, const Tree& newTree, std::string& error);

}  // namespace mkpatch
