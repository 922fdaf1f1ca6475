// An update manifest as a walk reads it: checked whole first, then its entries one at a time.
//
// A well-formed manifest is never held whole in memory. open() reads it once, strictly and piece
// by piece (platform::XmlElementStream), so a damaged manifest is refused before anything is
// changed; it counts the entries of each set and keeps the rest of the document (services and
// the like) as root(). Each walk of a set then reads the file again, handing over one entry at a
// time. A manifest that is not well-formed is loaded whole as before, strictly and then in
// recover mode, and a recovered document is walked from memory.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Xml.h"

class ManifestFile {
public:
    enum class Set { File, Bundle, Alias, Directory };

    // The entries of one set in document order (or reversed, for a document in memory).
    class Entries {
    public:
        explicit Entries(platform::XmlNodeList nodes) : nodes_(std::move(nodes)) {}
        Entries(std::unique_ptr<platform::XmlElementStream> stream, std::size_t path);
        // The next entry, valid until the next call; none at the end.
        std::optional<platform::XmlNode> next();
        // The file could not be read again to its end (it changed since it was checked).
        bool failed() const;

    private:
        platform::XmlNodeList nodes_;
        std::size_t index_ = 0;
        std::unique_ptr<platform::XmlElementStream> stream_;
        std::size_t path_ = 0;
    };

    // Reads and checks the manifest at `path`; `visit` sees each entry that is cut out of
    // root(). None when it cannot be read, after logging why when `log` is set (as
    // ProcessManifest::getRootNodeOfXMLGivenPath does).
    static std::optional<ManifestFile> open(const std::string& path,
                                            const std::function<void(const platform::XmlNode&)>& visit = {},
                                            bool log = false);
    // A document in memory, not owned.
    static ManifestFile ofDocument(const platform::XmlNode& root);

    ManifestFile(ManifestFile&&) noexcept;
    ManifestFile& operator=(ManifestFile&&) noexcept;
    ~ManifestFile();

    // The Manifest element: without the entries of its sets when the file is streamed.
    platform::XmlNode root() const { return *root_; }
    // The entries of a set (for Bundle: the Bundle elements).
    int count(Set set) const { return counts_[static_cast<std::size_t>(set)]; }
    // The File elements of all Bundle elements.
    int bundleFiles() const { return bundleFiles_; }
    Entries entries(Set set, bool reversed = false) const;

private:
    ManifestFile() = default;

    std::string path_;
    std::unique_ptr<platform::XmlElementStream> checked_;  // its remainder is root()
    std::optional<platform::XmlDocument> whole_;           // a document loaded whole
    std::optional<platform::XmlNode> root_;
    std::array<int, 4> counts_{};
    int bundleFiles_ = 0;
};
