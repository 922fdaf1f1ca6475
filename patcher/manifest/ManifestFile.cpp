/*
 * Reads a manifest in one of two ways and hands out its entries set by set. open streams the file
 * once over the four set paths, counting entries and bundle files and keeping the remainder as
 * root, and each entries() call then streams the file again. When streaming yields no remainder,
 * the document is loaded whole, counted by XPath through ofDocument, and its entries are served
 * from memory.
 */
#include "patcher/manifest/ManifestFile.h"

#include <algorithm>

#include "patcher/core/LoggerUtility.h"
#include "patcher/manifest/ProcessManifest.h"

using platform::XmlElementStream;
using platform::XmlNode;

namespace {

// Where the entries of each Set are, in the order of ManifestFile::Set.
const std::vector<std::string> kSetPaths = {"/Manifest/FileSet/File", "/Manifest/BundleSet/Bundle",
                                            "/Manifest/AliasSet/Alias", "/Manifest/DirectorySet/Directory"};

int FilesOf(const XmlNode& bundle) {
    return static_cast<int>(
        std::ranges::count_if(bundle.childElements(), [](const XmlNode& child) { return child.name() == "File"; }));
}

}  // namespace

ManifestFile::Entries::Entries(std::unique_ptr<XmlElementStream> stream, std::size_t path)
    : stream_(std::move(stream)), path_(path) {}

std::optional<XmlNode> ManifestFile::Entries::next() {
    // In-memory entries come from the node list by index. Streamed ones skip elements of the other
    // sets, since the stream reports all four paths.
    if (!stream_) return index_ < nodes_.size() ? std::optional<XmlNode>(nodes_[index_++]) : std::nullopt;
    while (auto element = stream_->next()) {
        if (element->path == path_) return element->node;
    }
    return std::nullopt;
}

bool ManifestFile::Entries::failed() const {
    // Only a streamed walk can fail; a node list never does.
    return stream_ && stream_->error().has_value();
}

ManifestFile::ManifestFile(ManifestFile&&) noexcept = default;
ManifestFile& ManifestFile::operator=(ManifestFile&&) noexcept = default;
ManifestFile::~ManifestFile() = default;

std::optional<ManifestFile> ManifestFile::open(const std::string& path,
                                               const std::function<void(const XmlNode&)>& visit, bool log) {
    ManifestFile manifest;
    manifest.path_ = path;
    manifest.checked_ = std::make_unique<XmlElementStream>(path, kSetPaths);
    while (auto element = manifest.checked_->next()) {
        // Entries are counted by the index of their path. Bundle files are counted from each
        // Bundle's direct File children.
        ++manifest.counts_[element->path];
        if (element->path == static_cast<std::size_t>(Set::Bundle)) manifest.bundleFiles_ += FilesOf(element->node);
        if (visit) visit(element->node);
    }
    // A remainder exists only when the strict stream read the whole file. root_ then refers into
    // checked_, which is kept with it.
    if (const platform::XmlDocument* remainder = manifest.checked_->remainder()) {
        manifest.root_ = remainder->root();
        return manifest;
    }
    // Not well-formed (or not readable): what the whole-document parse makes of it.
    manifest = ManifestFile();
    manifest.path_ = path;
    manifest.whole_ = log ? ProcessManifest::getRootNodeOfXMLGivenPath(path) : platform::LoadXmlFile(path).document;
    if (!manifest.whole_) return std::nullopt;
    // ofDocument counts over whole_'s root; the root, counts and bundle total are copied in, while
    // whole_ stays owned here to keep the nodes valid.
    const ManifestFile view = ofDocument(manifest.whole_->root());
    manifest.root_ = view.root_;
    manifest.counts_ = view.counts_;
    manifest.bundleFiles_ = view.bundleFiles_;
    return manifest;
}

ManifestFile ManifestFile::ofDocument(const XmlNode& root) {
    ManifestFile manifest;
    manifest.root_ = root;
    for (std::size_t set = 0; set < kSetPaths.size(); ++set) {
        const platform::XPathResult found = root.evaluate(kSetPaths[set]);
        if (found.error) ProcessManifest::handleError(*found.error);
        manifest.counts_[set] = static_cast<int>(found.nodes.size());
        if (set == static_cast<std::size_t>(Set::Bundle)) {
            for (const XmlNode& bundle : found.nodes) manifest.bundleFiles_ += FilesOf(bundle);
        }
    }
    return manifest;
}

ManifestFile::Entries ManifestFile::entries(Set set, bool reversed) const {
    const auto path = static_cast<std::size_t>(set);
    // A streamed manifest opens a new stream on the file for each walk and ignores `reversed`.
    // Only a document in memory can be walked backwards.
    if (checked_ && !whole_) return Entries(std::make_unique<XmlElementStream>(path_, kSetPaths), path);
    platform::XPathResult found = root_->evaluate(kSetPaths[path]);
    if (found.error) ProcessManifest::handleError(*found.error);
    if (reversed) std::ranges::reverse(found.nodes);
    return Entries(std::move(found.nodes));
}
