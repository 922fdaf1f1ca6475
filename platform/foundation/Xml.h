// XML documents for every XML file of the system: the configuration, the update manifest, the
// rollback journal, the patch history and the key-value check. One small layer over libxml2.
//
// Loading reads the file and parses it twice at most: first strictly, keeping whitespace and
// CDATA sections exactly as written; when that yields no document, once more in libxml2's
// recover mode, which repairs malformed markup. The parser never touches anything but the bytes
// of the file: no DTD is loaded, no external entity is resolved, no network is used. A document
// that declares entities is refused outright, so neither entity expansion nor file disclosure is
// possible. Documents nested deeper than 256 levels or larger than kMaxXmlFileBytes end with an
// error; the recover mode is never allowed to turn such a document into a truncated one. As a
// second guard, the first use of this layer sets libxml2's process-wide external-entity loader
// to one that refuses every request.
//
// Nodes are handles into their document: they stay valid as long as the XmlDocument lives and
// are never owned by themselves. A document and its nodes are used by one thread at a time.
// Nothing here throws; failures are values (XmlError, none).
//
// Typical reading:
//     XmlLoadResult loaded = LoadXmlFile(path);
//     if (loaded.badPath) ...                      // no file URL can be made from the path
//     if (!loaded.document) ...                    // loaded.error says why
//     XmlNode root = loaded.document->root();
//     for (XmlNode file : root.evaluate("/Manifest/FileSet/File").nodes)
//         if (auto op = file.singleElementValue("./Operation")) ...
//
// Typical writing:
//     XmlDocument journal = XmlDocument::create("Manifest");
//     XmlNode fileSet = journal.root().appendElement("FileSet");
//     fileSet.appendElement("File").appendElement("Operation", "REMOVE");
//     journal.write(path, XmlWriteMode::Atomic);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace platform {

// Files larger than this are refused before parsing.
inline constexpr std::size_t kMaxXmlFileBytes = 128u << 20;

// An error reported by the parser or by an XPath evaluation. `code` is libxml2's error number
// (never 0); `message` is its text without the trailing line break; `line` is 0 when unknown.
struct XmlError {
    int code = 0;
    std::string message;
    int line = 0;
};

class XmlNode;
using XmlNodeList = std::vector<XmlNode>;

struct XPathResult {
    XmlNodeList nodes;              // in document order; empty when the result is not a node set
    std::optional<XmlError> error;  // set when the expression could not be evaluated
};

// A handle to one node of a document (element, attribute, text, ...).
class XmlNode {
public:
    enum class Kind { Element, Attribute, Text, CData, Comment, ProcessingInstruction, Document, Other };

    explicit XmlNode(_xmlNode* node) : node_(node) {}

    Kind kind() const;
    bool isElement() const { return kind() == Kind::Element; }
    std::string name() const;

    // The string value: for an element all descendant text and CDATA concatenated verbatim,
    // for an attribute its value, for a text node its text.
    std::string stringValue() const;

    // The attribute's value, or none when the element has no such attribute.
    std::optional<std::string> attribute(std::string_view name) const;

    // Every child node in document order, text nodes included: a document parsed with its
    // whitespace has a text node between any two elements.
    XmlNodeList children() const;
    // The child elements only, in document order (what "the entries under X" usually means).
    XmlNodeList childElements() const;

    // Evaluates an XPath 1.0 expression with this node as the context node: "./X" is relative
    // to it, "/X" starts at the document's root.
    XPathResult evaluate(std::string_view xpath) const;

    // The string value of the one element that `xpath` yields; none when it yields no node,
    // several nodes, a node that is not an element, or cannot be evaluated.
    std::optional<std::string> singleElementValue(std::string_view xpath) const;

    // Appends a new child element (with `text` as its content when given) and returns it.
    XmlNode appendElement(std::string_view name);
    XmlNode appendElement(std::string_view name, std::string_view text);
    // Sets (or replaces) an attribute; attributes keep the order in which they were first set.
    void setAttribute(std::string_view name, std::string_view value);
    // Appends a deep copy of `node`, which may belong to another document, and returns the copy.
    XmlNode appendCopy(const XmlNode& node);
    // Takes the node and everything in it out of its document and frees it; the handle and every
    // handle to a node inside it are then invalid.
    void remove();

    // The element pretty-printed as XmlDocument::toString prints it at `level` (each level two
    // spaces deeper), in UTF-8, without a declaration.
    std::string toString(int level) const;

    _xmlNode* get() const { return node_; }
    friend bool operator==(const XmlNode&, const XmlNode&) = default;

private:
    _xmlNode* node_;
};

enum class XmlWriteMode {
    Direct,  // the file is truncated and written in place
    Atomic,  // written to a temporary file in the same folder, synced, then renamed over the file
};

// An XML document; owns its whole tree. Move-only.
class XmlDocument {
public:
    // A new document with version "1.0", encoding "UTF-8" and an empty root element.
    static XmlDocument create(std::string_view rootName);

    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    ~XmlDocument();

    XmlNode root() const;
    // Evaluates `xpath` with the document itself as the context node.
    XPathResult evaluate(std::string_view xpath) const;

    // The document pretty-printed, beginning with <?xml version="1.0" encoding="UTF-8"?>.
    std::string toString() const;
    // Writes toString() to `path`; false when the file cannot be written completely (an atomic
    // write then leaves the previous file untouched).
    bool write(const std::string& path, XmlWriteMode mode = XmlWriteMode::Direct) const;

private:
    friend struct XmlParser;
    friend class XmlElementStream;
    explicit XmlDocument(_xmlDoc* doc);

    struct Deleter {
        void operator()(_xmlDoc* doc) const;
    };
    std::unique_ptr<_xmlDoc, Deleter> doc_;
};

struct XmlLoadResult {
    std::optional<XmlDocument> document;  // none when neither parse yielded a document with a root
    std::optional<XmlError> error;        // the first parse's error; set whenever that parse failed
    bool recovered = false;               // the document comes from the tolerant second parse
    bool badPath = false;                 // no file URL can be made from the path; nothing was read
};

// Loads the XML file at `path` (see the top of this file).
XmlLoadResult LoadXmlFile(const std::string& path);
// The same for a document held in memory; `name` is used in error messages only.
XmlLoadResult ParseXml(std::string_view text, const std::string& name = "memory");

// Reads an XML file of any size in little memory, one chosen element at a time: the strict parse
// of LoadXmlFile (same options, entity declarations refused, no recover mode, but no size limit),
// fed piece by piece. Each element whose path from the root is one of `paths`
// ("/Manifest/FileSet/File") is handed over whole once its end tag is read, in document order,
// and freed at the next call; text directly inside the elements that hold such elements (the
// whitespace between them) is dropped. Everything else stays in a document that is whole once
// the stream has ended: the file without the handed-over elements. An element inside one that
// is handed over is never handed over on its own. A path component "*" stands for any name.
//
//     XmlElementStream stream(path, {"/Manifest/FileSet/File"});
//     while (auto file = stream.next()) ... file->node ...
//     if (stream.error()) ...                  // the document is not well-formed, or unreadable
class XmlElementStream {
public:
    struct Element {
        XmlNode node;      // valid until the next call of next()
        std::size_t path;  // which of `paths` it is at
    };

    // Elements at or below the `discarded` paths are freed as each one ends, never handed over
    // nor kept: they are only checked.
    XmlElementStream(const std::string& path, std::vector<std::string> paths, std::vector<std::string> discarded = {});
    ~XmlElementStream();
    XmlElementStream(const XmlElementStream&) = delete;
    XmlElementStream& operator=(const XmlElementStream&) = delete;

    // The next element, or none at the end of the document or at its first error.
    std::optional<Element> next();
    // Why the stream ended early: set when the file cannot be read or is not well-formed.
    const std::optional<XmlError>& error() const;
    // The document without the handed-over elements, once next() has given none without an
    // error; none before or after an error.
    const XmlDocument* remainder() const;

    // Where the root element is in the file, in bytes, for copying it as it is written: from the
    // "<" of its start tag to the ">" of its end tag (inclusive), and where its start tag ends.
    // Known once the stream has ended without an error, for a file in UTF-8 only.
    struct Span {
        std::uint64_t begin = 0;
        std::uint64_t startTagEnd = 0;  // just past the ">" (of "/>" for an empty element)
        std::uint64_t end = 0;          // just past the ">" of the end tag
    };
    std::optional<Span> rootSpan() const;
    // The root element's child elements, handed over or not.
    std::size_t rootChildElements() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when `nodes` holds exactly one node and that node is an element.
bool IsSingleElement(const XmlNodeList& nodes);

// `value` as an XPath string literal that stands for exactly that text, whatever quotes it
// holds: "v", 'v', or concat(...) when it holds both kinds.
std::string XPathLiteral(std::string_view value);

// "path[@attribute = 'value']": the nodes of `path` whose `attribute` equals `value`, with the
// value quoted by XPathLiteral. The form every "for $p in PATH where $p/@A = V return $p"
// query takes here, e.g. XPathWhereAttributeEquals("../FileName", "lang", language).
std::string XPathWhereAttributeEquals(std::string_view path, std::string_view attribute, std::string_view value);

}  // namespace platform
