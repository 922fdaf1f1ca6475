/*
 * Wraps libxml2 for this system's XML files. ParseXml and LoadXmlFile parse a whole document in
 * memory, strictly first and then in recover mode, unless a limit or a refused entity declaration
 * stopped the strict parse. XmlElementStream feeds a file through a push parser whose SAX2
 * tree-building callbacks are wrapped, so that chosen elements are cut out of the tree and handed
 * over one at a time. Both paths share XmlParser, which keeps the first error and refuses entity
 * declarations through hooks reached via the context's _private pointer. XmlDocument owns the tree
 * and an XPath context kept in the document's own _private field, while XmlNode is a raw handle
 * into that tree.
 */
#include "platform/foundation/Xml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"

namespace platform {
namespace {

// Whitespace and CDATA sections are kept (libxml2's defaults); nothing is fetched, nothing printed.
constexpr int kStrictOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// Used only for the second parse in ParseXml; the streaming reader never recovers.
constexpr int kTolerantOptions = kStrictOptions | XML_PARSE_RECOVER;

const char* AsChars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

// A null pointer, which libxml2 gives for a missing name or content, becomes an empty string.
std::string ToString(const xmlChar* text) {
    return text ? AsChars(text) : std::string();
}

// libxml2 takes NUL-terminated names; a std::string_view need not be terminated.
std::string Terminated(std::string_view text) {
    // The copy gives c_str() a terminator; each caller keeps it alive for the whole libxml2 call
    // that reads it.
    return std::string(text);
}

// The pointer is valid only while `text` lives unchanged.
const xmlChar* AsXmlChars(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Frees a string that libxml2 allocated.
struct XmlStringDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlStringDeleter>;

// Strips trailing CR and LF, since libxml2 messages end in a line break: "Premature end of data\n"
// becomes "Premature end of data".
XmlError MakeError(int code, std::string message, int line = 0) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return XmlError{code, std::move(message), line};
}

XmlError MakeError(const xmlError& error) {
    // A null message becomes empty; libxml2's own code and line are kept.
    return MakeError(error.code, error.message ? error.message : "", error.line);
}

// The loader that libxml2 would use for DTDs and external entities: refuses everything, so that
// no code path of the library can ever read a file or the network on a document's behalf.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void InitializeLibrary() {
    // call_once runs the setup exactly once even when several threads arrive together; each entry
    // point that parses or creates a document calls this before touching libxml2.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalEntity);
    });
}

// ---- the XPath context kept with each document ----------------------------------------------

// Evaluation errors are returned, never printed.
void IgnoreXPathError(void*, xmlErrorPtr) {}

// One XPath context per document, created on first use and freed with the document; creating
// one per evaluation would register the whole function library every time.
xmlXPathContext* XPathContextOf(xmlDoc* doc) {
    // The context is cached in the document's _private field, which the Deleter clears before
    // freeing the tree; a failed allocation leaves _private null, so a later call tries again.
    if (!doc->_private) {
        xmlXPathContext* context = xmlXPathNewContext(doc);
        if (!context) return nullptr;
        // Replaces libxml2's default reporting, so the error is only kept in context->lastError
        // for Evaluate to read.
        context->error = IgnoreXPathError;
        doc->_private = context;
    }
    return static_cast<xmlXPathContext*>(doc->_private);
}

void FreeXPathContext(xmlDoc* doc) {
    xmlXPathFreeContext(static_cast<xmlXPathContext*>(doc->_private));
    doc->_private = nullptr;
}

struct XPathObjectDeleter {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

XPathResult Evaluate(xmlDoc* doc, xmlNode* contextNode, std::string_view xpath) {
    XPathResult result;
    // A node without a document gets the same error as a failed context allocation.
    xmlXPathContext* context = doc ? XPathContextOf(doc) : nullptr;
    if (!context) {
        result.error = MakeError(XML_ERR_NO_MEMORY, "no XPath context");
        return result;
    }
    // The context is reused across evaluations, so a code left by an earlier failure is cleared
    // first; otherwise a later failure without its own error would report the old one.
    xmlResetError(&context->lastError);
    // Set on every call, so relative paths such as "./X" start at this handle's node, or at the
    // document node for XmlDocument::evaluate.
    context->node = contextNode;
    const std::string expression = Terminated(xpath);
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> object(xmlXPathEvalExpression(AsXmlChars(expression), context));
    // A null object means evaluation failed; the context's last error is preferred, with a generic
    // expression error when libxml2 recorded none.
    if (!object) {
        result.error = context->lastError.code ? MakeError(context->lastError)
                                               : MakeError(XML_XPATH_EXPR_ERROR, "invalid XPath expression");
        return result;
    }
    // Numbers, strings, booleans and an empty node set all yield an empty list with no error.
    if (object->type != XPATH_NODESET || !object->nodesetval) return result;
    const xmlNodeSet* set = object->nodesetval;
    result.nodes.reserve(static_cast<size_t>(set->nodeNr));
    // Only the node pointers are copied; the nodes stay owned by the document, and the set itself
    // is freed with `object`.
    for (int i = 0; i < set->nodeNr; ++i) result.nodes.emplace_back(set->nodeTab[i]);
    return result;
}

// ---- reading the file ------------------------------------------------------------------------

// A file URL can be made from any path except an empty one or one holding a NUL character.
bool CanMakeFileUrl(const std::string& path) {
    // An embedded NUL would cut the path short in the C calls that take it.
    return !path.empty() && path.find('\0') == std::string::npos;
}

}  // namespace

// ---- parsing ---------------------------------------------------------------------------------

// One parse of a document held in memory, with the errors it reported.
struct XmlParser {
    // The first error libxml2 reported during this parse; later ones are ignored.
    std::optional<XmlError> firstError;
    bool limitReached = false;  // a resource limit or a refused declaration stopped the parser

    std::optional<XmlDocument> parse(std::string_view text, const std::string& name, int options) {
        // A fresh context per parse, so the strict and tolerant parses share no hooks or state.
        std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
        if (!context) {
            record(MakeError(XML_ERR_NO_MEMORY, "out of memory"));
            return std::nullopt;
        }
        // The hooks must be in place before reading starts, or an entity declaration in the prolog
        // would be accepted.
        attach(context.get());
        // The size fits in int because ParseXml refuses anything above kMaxXmlFileBytes before
        // calling this.
        xmlDoc* doc = xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), name.c_str(),
                                        nullptr, options);
        // Wrapping the result at once frees it on every failure path below, including when a limit
        // was hit after a tree was built.
        XmlDocument document(doc);
        // A document without a root, or one whose parse hit a limit, counts as none; in recover
        // mode this keeps a stopped parse from passing as a truncated tree.
        if (!doc || !xmlDocGetRootElement(doc) || limitReached) {
            // The generic reason is used only when libxml2 gave none, as for empty input.
            if (!firstError) record(MakeError(XML_ERR_DOCUMENT_EMPTY, "no root element"));
            return std::nullopt;
        }
        return document;
    }

    // Points the context's hooks at this parser.
    void attach(xmlParserCtxt* context) {
        context->_private = this;
        context->sax->serror = &XmlParser::onError;
        context->sax->entityDecl = &XmlParser::onEntityDeclaration;
    }

protected:
    // These codes mean the parse was stopped rather than that the markup is malformed, so ParseXml
    // must not retry in recover mode.
    static bool IsLimit(int code) {
        return code == XML_ERR_INTERNAL_ERROR || code == XML_ERR_NO_MEMORY || code == XML_ERR_ENTITY_LOOP ||
               code == XML_ERR_USER_STOP;
    }

    void record(XmlError error) {
        // Sticky: once set it stays set, although only the first error is kept.
        limitReached = limitReached || IsLimit(error.code);
        if (!firstError) firstError = std::move(error);
    }

public:
    static XmlParser& Of(void* context) {
        // Valid only for a context that attach has set up; for XmlElementStream::State the pointer
        // is the State itself, through its XmlParser base.
        return *static_cast<XmlParser*>(static_cast<xmlParserCtxt*>(context)->_private);
    }

    static void onError(void* context, xmlErrorPtr error) {
        // A null context or error is ignored rather than dereferenced.
        if (context && error) Of(context).record(MakeError(*error));
    }

    // Entities are the way to both expansion bombs and file disclosure; our files never need one.
    static void onEntityDeclaration(void* context, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
        Of(context).record(MakeError(XML_ERR_USER_STOP, "entity declaration \"" + ToString(name) + "\" refused"));
        // Halts the parse at the declaration; the recorded XML_ERR_USER_STOP sets limitReached, so
        // no recover-mode retry follows.
        xmlStopParser(static_cast<xmlParserCtxt*>(context));
    }
};

XmlLoadResult ParseXml(std::string_view text, const std::string& name) {
    InitializeLibrary();
    XmlLoadResult result;
    // Checked before any parsing, and reported with XML_IO_LOAD_ERROR, so callers see it as a load
    // failure.
    if (text.size() > kMaxXmlFileBytes) {
        result.error = MakeError(XML_IO_LOAD_ERROR, "\"" + name + "\" is larger than the XML size limit");
        return result;
    }
    XmlParser strict;
    result.document = strict.parse(text, name, kStrictOptions);
    if (result.document) return result;
    // The strict parse's error is reported even when the tolerant parse then succeeds.
    result.error = strict.firstError;
    // A stopped strict parse is final: recover mode would otherwise return whatever came before
    // the stop.
    if (strict.limitReached) return result;

    XmlParser tolerant;
    result.document = tolerant.parse(text, name, kTolerantOptions);
    // With no document, recovered stays false and the caller has only the strict error.
    result.recovered = result.document.has_value();
    return result;
}

XmlLoadResult LoadXmlFile(const std::string& path) {
    // A bad path sets badPath, leaves error empty and reads nothing.
    if (!CanMakeFileUrl(path)) {
        XmlLoadResult result;
        result.badPath = true;
        return result;
    }
    std::string whyNot;
    // ReadWholeFile refuses files above the limit; whyNot carries its reason into the message.
    const std::optional<std::string> text = ReadWholeFile(path, kMaxXmlFileBytes, &whyNot);
    if (!text) {
        XmlLoadResult result;
        result.error = MakeError(XML_IO_LOAD_ERROR, "cannot read \"" + path + "\": " + whyNot);
        return result;
    }
    // The path doubles as the document name in libxml2's messages.
    return ParseXml(*text, path);
}

// ---- streaming -------------------------------------------------------------------------------

// The push parser with SAX2's tree builder, whose end-of-element and text events are wrapped: an
// element at one of the paths is cut out of the tree when it ends and queued.
struct XmlElementStream::State : XmlParser {
    // Bytes read per feed(); the buffer lives on feed()'s stack.
    static constexpr std::size_t kChunkBytes = 1 << 16;

    UniqueFd file;
    std::vector<std::string> paths;
    std::vector<std::string> containers;  // the paths of the elements that hold them
    std::string current;                  // the path of the element being read
    std::vector<std::size_t> lengths;     // of `current` before each open element
    int insideMatch = 0;                  // open elements at or inside a matching one
    // Elements cut out and waiting for next(); each is unlinked from the tree and owned here until
    // it is handed out.
    std::deque<Element> ready;
    // The element last returned by next(); freed at the next call or in the destructor.
    xmlNode* handedOut = nullptr;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context{nullptr, xmlFreeParserCtxt};
    std::optional<XmlDocument> document;
    std::optional<XmlError> error;
    bool ended = false;

    // libxml2's own tree-building callbacks, saved by feed() so the wrappers can call through to
    // them.
    startElementNsSAX2Func startElement = nullptr;
    endElementNsSAX2Func endElement = nullptr;
    charactersSAXFunc characters = nullptr;

    static State& Of(void* context) { return static_cast<State&>(XmlParser::Of(context)); }

    // Byte offsets from xmlByteConsumed, taken just after the root's start and end events;
    // rootSpan refines them.
    std::optional<std::uint64_t> rootStartTagEnd;
    std::optional<std::uint64_t> rootEnd;
    // Counted on each depth-two start, so handed-over and discarded children count too.
    std::size_t rootChildren = 0;

    // discardContainers holds each discarded path without its last component, built in the
    // constructor.
    std::vector<std::string> discarded;
    std::vector<std::string> discardContainers;

    // Whether `path` (with "*" components) names the element being read, or, with `below`, one
    // that holds it.
    bool matches(std::string_view path, bool below = false) const {
        std::string_view at = current;
        while (!path.empty() && !at.empty()) {
            const std::size_t p = path.find('/', 1), a = at.find('/', 1);
            const std::string_view want = path.substr(1, p - 1), have = at.substr(1, a - 1);
            // Namespaced elements are stored as "{name", so no written name equals one, and "*"
            // skips them too.
            if (want != "*" ? want != have : have.starts_with('{')) return false;
            path = p == std::string_view::npos ? std::string_view() : path.substr(p);
            at = a == std::string_view::npos ? std::string_view() : at.substr(a);
        }
        // Both used up means the same element; with `below`, components left in `at` mean `path`
        // names an ancestor, so "/A" matches "/A/B".
        return path.empty() && (at.empty() || below);
    }

    std::optional<std::size_t> match() const {
        // The first matching index wins when several paths name the same element.
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (matches(paths[i])) return i;
        return std::nullopt;
    }

    static void onStart(void* ctx, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                        const xmlChar** namespaceList, int attributes, int defaulted, const xmlChar** attributeList) {
        State& state = Of(ctx);
        // The old length is saved so onEnd can cut `current` back to the parent's path.
        state.lengths.push_back(state.current.size());
        state.current += '/';
        // A path names elements without a namespace, as XPath does.
        if (uri) state.current += '{';
        state.current += AsChars(name);
        // Once inside a matching element every deeper start counts too, so nested elements are
        // never matched on their own; onEnd hands over only at depth 1.
        if (state.insideMatch > 0 || state.match()) ++state.insideMatch;
        // The path is extended first; the tree builder then creates the node that onEnd will cut
        // out.
        state.startElement(ctx, name, prefix, uri, namespaces, namespaceList, attributes, defaulted, attributeList);
        auto* context = static_cast<xmlParserCtxt*>(ctx);
        // Depth one is the root; this offset may still fall before the closing ">" of its tag.
        if (state.lengths.size() == 1) state.rootStartTagEnd = static_cast<std::uint64_t>(xmlByteConsumed(context));
        if (state.lengths.size() == 2) ++state.rootChildren;
    }

    static void onEnd(void* ctx, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri) {
        State& state = Of(ctx);
        auto* context = static_cast<xmlParserCtxt*>(ctx);
        // Before the tree builder's end handler runs, context->node is the element now ending;
        // afterwards it is its parent.
        xmlNode* element = context->node;
        // Only the outermost matching element ends with insideMatch at 1; its index is looked up
        // while `current` still names it.
        const std::optional<std::size_t> matched = state.insideMatch == 1 ? state.match() : std::nullopt;
        // Runs before unlinking, so the tree builder finishes the element and moves context->node
        // to the parent.
        state.endElement(ctx, name, prefix, uri);
        if (state.lengths.size() == 1) state.rootEnd = static_cast<std::uint64_t>(xmlByteConsumed(context));
        // Computed before `current` is shortened, so a discarded path matches this element or any
        // ancestor of it.
        const bool discard = element && std::ranges::any_of(state.discarded, [&](const std::string& d) {
                                 return state.matches(d, true);
                             });
        if (state.insideMatch > 0) --state.insideMatch;
        if (!state.lengths.empty()) {
            state.current.resize(state.lengths.back());
            state.lengths.pop_back();
        }
        // A discarded element is freed at once and never queued, even when it also matches a
        // handed-over path.
        if (discard) {
            xmlUnlinkNode(element);
            xmlFreeNode(element);
        } else if (matched && element) {
            xmlUnlinkNode(element);
            // Unlinked but not freed; the queue owns it until next() hands it out and later frees
            // it.
            state.ready.push_back({XmlNode(element), *matched});
        }
    }

    static void onCharacters(void* ctx, const xmlChar* text, int length) {
        State& state = Of(ctx);
        // Text beside an element that is cut out would be appended to as if that element were
        // still there (the tree builder remembers only the length of the last text it grew).
        if (state.insideMatch == 0 &&
            std::ranges::any_of(state.containers, [&](const std::string& c) { return state.matches(c); }))
            return;
        // Text inside a discarded element, or directly beside one, is dropped too, so nothing is
        // left over from a freed element.
        if (std::ranges::any_of(state.discarded, [&](const std::string& d) { return state.matches(d, true); }) ||
            std::ranges::any_of(state.discardContainers, [&](const std::string& c) { return state.matches(c); }))
            return;
        // Everything else reaches the tree builder and stays in the document.
        state.characters(ctx, text, length);
    }

    void fail(XmlError why) {
        // The parser's own first error is more precise than the caller's generic one and wins; an
        // error already stored is never replaced.
        if (!error) error = firstError ? *firstError : std::move(why);
        // Setting ended stops next() from feeding again.
        ended = true;
    }

    // Parses the next piece of the file; false at the end or on an error.
    bool feed() {
        char buffer[kChunkBytes];
        ssize_t n;
        // Retries reads interrupted by a signal; n of 0 means end of file.
        do n = ::read(file.get(), buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            fail(MakeError(XML_IO_LOAD_ERROR, std::string("cannot read: ") + std::strerror(errno)));
            return false;
        }
        // The push parser is made on the first chunk with no initial bytes, so the encoding is
        // detected from the data fed below.
        if (!context) {
            context.reset(xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr));
            if (!context) {
                fail(MakeError(XML_ERR_NO_MEMORY, "out of memory"));
                return false;
            }
            // Without a dictionary: it would keep every short text of the file until the end.
            xmlCtxtUseOptions(context.get(), kStrictOptions | XML_PARSE_NODICT);
            // attach sets _private to this State, which both XmlParser::Of and State::Of rely on.
            attach(context.get());
            // The default handlers are saved before being replaced, since the wrappers call
            // through to them.
            startElement = context->sax->startElementNs;
            endElement = context->sax->endElementNs;
            characters = context->sax->characters;
            context->sax->startElementNs = &State::onStart;
            context->sax->endElementNs = &State::onEnd;
            context->sax->characters = &State::onCharacters;
            // Ignorable whitespace goes through the same filter as other text.
            context->sax->ignorableWhitespace = &State::onCharacters;
        }
        // The zero-length last read sets the terminate flag, which makes libxml2 finish the
        // document and check that it is complete.
        const int status = xmlParseChunk(context.get(), buffer, static_cast<int>(n), n == 0);
        // The document is adopted as soon as the tree builder creates it, so it is freed even when
        // parsing fails later.
        if (!document && context->myDoc) document.emplace(XmlDocument(context->myDoc));
        if (status != 0 || !context->wellFormed || limitReached) {
            fail(MakeError(status ? status : XML_ERR_INTERNAL_ERROR, "not well-formed"));
            return false;
        }
        if (n == 0) {
            ended = true;
            // A file without a root element is an error even though the chunks parsed without one.
            if (!document || !xmlDocGetRootElement(context->myDoc))
                fail(MakeError(XML_ERR_DOCUMENT_EMPTY, "no root element"));
            return false;
        }
        return true;
    }
};

XmlElementStream::XmlElementStream(const std::string& path, std::vector<std::string> paths,
                                   std::vector<std::string> discarded)
    : state_(std::make_unique<State>()) {
    InitializeLibrary();
    State& state = *state_;
    state.paths = std::move(paths);
    state.discarded = std::move(discarded);
    // Each path's parent: "/Manifest/FileSet/File" gives "/Manifest/FileSet".
    for (const std::string& d : state.discarded) state.discardContainers.push_back(d.substr(0, d.rfind('/')));
    for (const std::string& p : state.paths) state.containers.push_back(p.substr(0, p.rfind('/')));
    // The file stays open for the whole stream; rootSpan reads it again with pread after parsing.
    if (CanMakeFileUrl(path)) state.file = UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open marks the stream ended with an error, so next() returns none at once.
    if (!state.file.valid())
        state.fail(MakeError(XML_IO_LOAD_ERROR, "cannot read \"" + path + "\": " + std::strerror(errno)));
}

XmlElementStream::~XmlElementStream() {
    // Queued and handed-out elements are unlinked from the tree, so freeing the document would not
    // reach them; they are freed here.
    if (state_->handedOut) xmlFreeNode(state_->handedOut);
    for (const Element& element : state_->ready) xmlFreeNode(element.node.get());
    // The document outlives the parser's context, which does not own it.
    if (state_->context) state_->context->myDoc = nullptr;
}

std::optional<XmlElementStream::Element> XmlElementStream::next() {
    State& state = *state_;
    if (state.handedOut) {
        xmlFreeNode(state.handedOut);
        state.handedOut = nullptr;
    }
    // Feeds until an element is queued or the file ends; one chunk may queue several elements,
    // which later calls take without reading.
    while (state.ready.empty() && !state.ended && state.feed()) {
    }
    // After an error, queued elements are no longer handed out.
    if (state.error || state.ready.empty()) return std::nullopt;
    Element element = state.ready.front();
    state.ready.pop_front();
    // Kept so the next call, or the destructor, frees it; the caller's handle dies with it.
    state.handedOut = element.node.get();
    return element;
}

const std::optional<XmlError>& XmlElementStream::error() const {
    return state_->error;
}

std::optional<XmlElementStream::Span> XmlElementStream::rootSpan() const {
    const State& state = *state_;
    const xmlParserCtxt* context = state.context.get();
    // The parser's byte counts equal file offsets only when the input has no converter and is
    // declared UTF-8 or not at all.
    const bool utf8 = context && context->input && context->input->buf && !context->input->buf->encoder &&
                      (!context->encoding || xmlStrcasecmp(context->encoding, BAD_CAST "UTF-8") == 0);
    if (!remainder() || !utf8 || !state.rootStartTagEnd || !state.rootEnd) return std::nullopt;
    // The parser reports the start tag before it reads its closing ">" or "/>".
    Span span{0, *state.rootStartTagEnd, *state.rootEnd};
    char byte = 0;
    // Scans forward, at most to the end tag, for the start tag's ">": with <R a="1"> first in the
    // file and its end reported at 3, bytes 3 to 8 are read and startTagEnd becomes 9.
    while (span.startTagEnd < span.end &&
           ::pread(state.file.get(), &byte, 1, static_cast<off_t>(span.startTagEnd)) == 1) {
        ++span.startTagEnd;
        if (byte == '>') break;
    }
    // No ">" before the end, or a failed read, gives no span.
    if (byte != '>') return std::nullopt;
    // No "<" can stand inside a start tag, so the last one before its end begins it.
    for (std::uint64_t at = span.startTagEnd; at-- > 0;) {
        if (::pread(state.file.get(), &byte, 1, static_cast<off_t>(at)) != 1) return std::nullopt;
        if (byte == '<') {
            span.begin = at;
            return span;
        }
    }
    return std::nullopt;
}

std::size_t XmlElementStream::rootChildElements() const {
    // Counted in onStart, so it is final only once the stream has ended.
    return state_->rootChildren;
}

const XmlDocument* XmlElementStream::remainder() const {
    // Null while parsing goes on, after any error, or when no tree was ever built.
    return state_->ended && !state_->error && state_->document ? &*state_->document : nullptr;
}

// ---- documents -------------------------------------------------------------------------------

void XmlDocument::Deleter::operator()(_xmlDoc* doc) const {
    // The XPath context points into the tree, so it is freed first.
    FreeXPathContext(doc);
    xmlFreeDoc(doc);
}

XmlDocument::XmlDocument(_xmlDoc* doc) : doc_(doc) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

XmlDocument XmlDocument::create(std::string_view rootName) {
    InitializeLibrary();
    // Wrapped before the root is added, so the document is owned from the start.
    XmlDocument document(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    document.doc_->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    const std::string name = Terminated(rootName);
    xmlDocSetRootElement(document.doc_.get(), xmlNewDocNode(document.doc_.get(), nullptr, AsXmlChars(name), nullptr));
    return document;
}

XmlNode XmlDocument::root() const {
    // A document without a root element gives a handle holding null.
    return XmlNode(xmlDocGetRootElement(doc_.get()));
}

XPathResult XmlDocument::evaluate(std::string_view xpath) const {
    // The document node is the context node, so both "/X" and "X" start at the document.
    return Evaluate(doc_.get(), reinterpret_cast<xmlNode*>(doc_.get()), xpath);
}

std::string XmlDocument::toString() const {
    xmlChar* memory = nullptr;
    int size = 0;
    // Format 1 pretty-prints; libxml2 allocates the buffer and reports its length in `size`.
    xmlDocDumpFormatMemoryEnc(doc_.get(), &memory, &size, "UTF-8", 1);
    // Frees the buffer on return, after the copy below.
    const XmlString owned(memory);
    // A failed dump leaves memory null and gives an empty string, which write() treats as failure.
    return memory ? std::string(AsChars(memory), static_cast<size_t>(size)) : std::string();
}

bool XmlDocument::write(const std::string& path, XmlWriteMode mode) const {
    const std::string text = toString();
    // An empty text means the dump failed, and the file is then left untouched.
    if (text.empty()) return false;
    return mode == XmlWriteMode::Atomic ? WriteFileAtomically(path, text) : WriteFileInPlace(path, text);
}

// ---- nodes -----------------------------------------------------------------------------------

XmlNode::Kind XmlNode::kind() const {
    switch (node_->type) {
        case XML_ELEMENT_NODE: return Kind::Element;
        case XML_ATTRIBUTE_NODE: return Kind::Attribute;
        case XML_TEXT_NODE: return Kind::Text;
        case XML_CDATA_SECTION_NODE: return Kind::CData;
        case XML_COMMENT_NODE: return Kind::Comment;
        case XML_PI_NODE: return Kind::ProcessingInstruction;
        case XML_DOCUMENT_NODE: return Kind::Document;
        // DTD, entity, fragment and other node types all map to Other.
        default: return Kind::Other;
    }
}

std::string XmlNode::name() const {
    return ToString(node_->name);
}

std::string XmlNode::stringValue() const {
    // xmlNodeGetContent allocates; the wrapper frees it after the copy.
    const XmlString content(xmlNodeGetContent(node_));
    return ToString(content.get());
}

std::optional<std::string> XmlNode::attribute(std::string_view name) const {
    const std::string key = Terminated(name);
    // Checking presence first tells a missing attribute apart from an empty one.
    if (!xmlHasProp(node_, AsXmlChars(key))) return std::nullopt;
    const XmlString value(xmlGetProp(node_, AsXmlChars(key)));
    return ToString(value.get());
}

XmlNodeList XmlNode::children() const {
    XmlNodeList list;
    // Walks the raw sibling list, so text, comments and CDATA appear too.
    for (xmlNode* child = node_->children; child; child = child->next) list.emplace_back(child);
    return list;
}

XmlNodeList XmlNode::childElements() const {
    XmlNodeList list;
    for (xmlNode* child = xmlFirstElementChild(node_); child; child = xmlNextElementSibling(child))
        list.emplace_back(child);
    return list;
}

XPathResult XmlNode::evaluate(std::string_view xpath) const {
    return Evaluate(node_->doc, node_, xpath);
}

std::optional<std::string> XmlNode::singleElementValue(std::string_view xpath) const {
    const XPathResult result = evaluate(xpath);
    // Several nodes or a non-element give none, never the first node.
    if (!IsSingleElement(result.nodes)) return std::nullopt;
    return result.nodes.front().stringValue();
}

XmlNode XmlNode::appendElement(std::string_view name) {
    const std::string element = Terminated(name);
    return XmlNode(xmlNewChild(node_, nullptr, AsXmlChars(element), nullptr));
}

XmlNode XmlNode::appendElement(std::string_view name, std::string_view text) {
    XmlNode child = appendElement(name);
    // The explicit length lets `text` be an unterminated view; the text becomes the element's
    // content, not markup.
    xmlNodeAddContentLen(child.node_, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    return child;
}

void XmlNode::setAttribute(std::string_view name, std::string_view value) {
    const std::string key = Terminated(name);
    const std::string text = Terminated(value);
    // xmlSetProp replaces an existing value, so the attribute keeps its place.
    xmlSetProp(node_, AsXmlChars(key), AsXmlChars(text));
}

XmlNode XmlNode::appendCopy(const XmlNode& node) {
    // The 1 asks for a deep copy made in this node's document, so a node from another document
    // becomes owned here.
    xmlNode* copy = xmlDocCopyNode(node.node_, node_->doc, 1);
    return XmlNode(xmlAddChild(node_, copy));
}

void XmlNode::remove() {
    xmlUnlinkNode(node_);
    xmlFreeNode(node_);
    // The handle holds null afterwards.
    node_ = nullptr;
}

std::string XmlNode::toString(int level) const {
    // A memory buffer with no encoder; closing it frees the buffer once its content has been
    // copied.
    std::unique_ptr<xmlOutputBuffer, decltype(&xmlOutputBufferClose)> out(xmlAllocOutputBuffer(nullptr),
                                                                          xmlOutputBufferClose);
    if (!out) return {};
    // Format 1 pretty-prints the subtree; `level` sets the indentation of its nested lines.
    xmlNodeDumpOutput(out.get(), node_->doc, node_, level, 1, "UTF-8");
    xmlOutputBufferFlush(out.get());
    return std::string(AsChars(xmlOutputBufferGetContent(out.get())), xmlOutputBufferGetSize(out.get()));
}

// ---- helpers ---------------------------------------------------------------------------------

bool IsSingleElement(const XmlNodeList& nodes) {
    return nodes.size() == 1 && nodes.front().isElement();
}

std::string XPathLiteral(std::string_view value) {
    // No double quote: wrap in double quotes, so it's becomes "it's".
    if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
    // Otherwise no single quote: wrap in single quotes.
    if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
    // Holding both quote kinds: glue double-quoted runs and single-quoted '"' pieces together.
    std::string literal = "concat(";
    size_t start = 0;
    // For a"b'c: the quote at 1 adds "a", '"', and the tail adds "b'c"), giving concat("a", '"',
    // "b'c").
    for (size_t quote = value.find('"'); quote != std::string_view::npos; quote = value.find('"', start)) {
        literal += "\"" + std::string(value.substr(start, quote - start)) + "\", '\"', ";
        start = quote + 1;
    }
    literal += "\"" + std::string(value.substr(start)) + "\")";
    return literal;
}

std::string XPathWhereAttributeEquals(std::string_view path, std::string_view attribute, std::string_view value) {
    // ("../FileName", "lang", "en") gives ../FileName[@lang = "en"].
    return std::string(path) + "[@" + std::string(attribute) + " = " + XPathLiteral(value) + "]";
}

}  // namespace platform
