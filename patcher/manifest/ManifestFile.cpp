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
    : _stream(std::move(stream)), _path(path) {}

std::optional<XmlNode> ManifestFile::Entries::next() {
    if (!_stream) return _index < _nodes.size() ? std::optional<XmlNode>(_nodes[_index++]) : std::nullopt;
    while (auto element = _stream->next()) {
        if (element->path == _path) return element->node;
    }
    return std::nullopt;
}

bool ManifestFile::Entries::failed() const {
    return _stream && _stream->error().has_value();
}

ManifestFile::ManifestFile(ManifestFile&&) noexcept = default;
ManifestFile& ManifestFile::operator=(ManifestFile&&) noexcept = default;
ManifestFile::~ManifestFile() = default;

std::optional<ManifestFile> ManifestFile::open(const std::string& path,
                                               const std::function<void(const XmlNode&)>& visit, bool log) {
    ManifestFile manifest;
    manifest._path = path;
    manifest._checked = std::make_unique<XmlElementStream>(path, kSetPaths);
    while (auto element = manifest._checked->next()) {
        ++manifest._counts[element->path];
        if (element->path == static_cast<std::size_t>(Set::Bundle)) manifest._bundleFiles += FilesOf(element->node);
        if (visit) visit(element->node);
    }
    if (const platform::XmlDocument* remainder = manifest._checked->remainder()) {
        manifest._root = remainder->root();
        return manifest;
    }
    // Not well-formed (or not readable): what the whole-document parse makes of it.
    manifest = ManifestFile();
    manifest._path = path;
    manifest._whole = log ? ProcessManifest::getRootNodeOfXMLGivenPath(path) : platform::LoadXmlFile(path).document;
    if (!manifest._whole) return std::nullopt;
    const ManifestFile view = ofDocument(manifest._whole->root());
    manifest._root = view._root;
    manifest._counts = view._counts;
    manifest._bundleFiles = view._bundleFiles;
    return manifest;
}

ManifestFile ManifestFile::ofDocument(const XmlNode& root) {
    ManifestFile manifest;
    manifest._root = root;
    for (std::size_t set = 0; set < kSetPaths.size(); ++set) {
        const platform::XPathResult found = root.evaluate(kSetPaths[set]);
        if (found.error) ProcessManifest::handleError(*found.error);
        manifest._counts[set] = static_cast<int>(found.nodes.size());
        if (set == static_cast<std::size_t>(Set::Bundle)) {
            for (const XmlNode& bundle : found.nodes) manifest._bundleFiles += FilesOf(bundle);
        }
    }
    return manifest;
}

ManifestFile::Entries ManifestFile::entries(Set set, bool reversed) const {
    const auto path = static_cast<std::size_t>(set);
    if (_checked && !_whole) return Entries(std::make_unique<XmlElementStream>(_path, kSetPaths), path);
    platform::XPathResult found = _root->evaluate(kSetPaths[path]);
    if (found.error) ProcessManifest::handleError(*found.error);
    if (reversed) std::ranges::reverse(found.nodes);
    return Entries(std::move(found.nodes));
}
