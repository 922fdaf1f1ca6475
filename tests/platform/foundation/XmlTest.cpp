/*
 * Checks the XML layer: ParseXml and LoadXmlFile parse strictly, then with repair that sets
 * recovered and keeps an error, and refuse deep nesting, internal entities and external entities
 * without the entity file's text reaching the error. XPath evaluates relative to a node,
 * singleElementValue demands exactly one element, XPathWhereAttributeEquals keeps values from
 * changing the expression, and built documents write indented, directly or atomically, and read
 * back unchanged.
 */
#include "platform/foundation/Xml.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

using platform::IsSingleElement;
using platform::LoadXmlFile;
using platform::ParseXml;
using platform::XmlDocument;
using platform::XmlNode;
using platform::XmlNodeList;
using platform::XmlWriteMode;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::TempDir;

// Whole file as text, empty when it cannot be opened.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Each node's stringValue in list order, for comparing results.
std::vector<std::string> Texts(const XmlNodeList& nodes) {
    std::vector<std::string> texts;
    for (const XmlNode& node : nodes) texts.push_back(node.stringValue());
    return texts;
}

// depth nested <a> elements; Nested(2) is "<a><a></a></a>", used against the nesting limit.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST(XmlLoad, StrictThenTolerantParse) {
    struct Case {
        std::string name;
        std::string text;
        bool document;
        bool recovered;
        std::optional<std::string> rootText;
    };
    // A repaired unclosed element keeps the text of both children, "keptcut"; 200 levels pass and
    // 5000 are refused whole instead of cut short; a DOCTYPE declaring an internal entity is
    // refused though well formed.
    const std::vector<Case> cases = {
        {"well formed keeps whitespace and CDATA", "<r>\n  a <![CDATA[<b> & c]]> &amp; d \n</r>", true, false,
         "\n  a <b> & c & d \n"},
        {"unclosed element is repaired", "<r><x>kept</x><y>cut</r>", true, true, "keptcut"},
        {"bad attribute is repaired", "<r a=1>t</r>", true, true, std::nullopt},
        {"plain words", "no markup here", false, false, std::nullopt},
        {"empty", "", false, false, std::nullopt},
        {"nesting within the limit", Nested(200), true, false, ""},
        {"nesting beyond the limit is not truncated", Nested(5000), false, false, std::nullopt},
        {"internal entity declaration", "<!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;&a;</r>", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::XmlLoadResult loaded = ParseXml(c.text);
        EXPECT_EQ(loaded.document.has_value(), c.document);
        EXPECT_EQ(loaded.recovered, c.recovered);
        // An error comes back exactly when the document is missing or was repaired, and then
        // carries a nonzero code.
        EXPECT_EQ(loaded.error.has_value(), !c.document || c.recovered);
        if (loaded.error) {
            EXPECT_NE(loaded.error->code, 0);
        }
        if (loaded.document && c.rootText) {
            EXPECT_EQ(loaded.document->root().stringValue(), *c.rootText);
        }
    }
}

TEST(XmlLoad, FilesAreReadWithoutTouchingAnythingElse) {
    TempDir dir;
    const std::string secret = dir / "secret.txt";
    WriteText(secret, "TOP-SECRET");
    const std::string entity = dir / "entity.xml";
    // The entity would pull in the secret file; loading must fail and the message must not contain
    // its text.
    WriteText(entity, "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r>&s;</r>");
    const std::string dtd = dir / "dtd.xml";
    // An external DTD reference alone is not fatal: the document loads with root text "ok".
    WriteText(dtd, "<!DOCTYPE r SYSTEM \"file://" + secret + "\"><r>ok</r>");

    const platform::XmlLoadResult fromEntity = LoadXmlFile(entity);
    EXPECT_FALSE(fromEntity.document);
    ASSERT_TRUE(fromEntity.error);
    EXPECT_THAT(fromEntity.error->message, testing::Not(HasSubstr("TOP-SECRET")));

    const platform::XmlLoadResult withDtd = LoadXmlFile(dtd);
    ASSERT_TRUE(withDtd.document);
    EXPECT_EQ(withDtd.document->root().stringValue(), "ok");

    // An empty path or one with an embedded zero byte is badPath; a missing file or a folder is an
    // ordinary load error.
    EXPECT_TRUE(LoadXmlFile("").badPath);
    EXPECT_TRUE(LoadXmlFile(std::string("a\0b.xml", 7)).badPath);
    for (const std::string& unreadable : {dir / "missing.xml", dir.path()}) {
        const platform::XmlLoadResult loaded = LoadXmlFile(unreadable);
        EXPECT_FALSE(loaded.badPath);
        EXPECT_FALSE(loaded.document);
        EXPECT_TRUE(loaded.error);
    }
}

TEST(XmlXPath, SingleElementsListsAndAttributes) {
    const platform::XmlLoadResult loaded = ParseXml(
        "<M><F n='1'><Op>ADD</Op><D dir='/a' defName='x'/></F><F n='2'><Op>A</Op><Op>B</Op></F>"
        "<F n='3'>text<Op/></F></M>");
    ASSERT_TRUE(loaded.document);
    // Three F elements: one Op and a D, two Op, text and an empty Op.
    const XmlNodeList files = loaded.document->evaluate("/M/F").nodes;
    ASSERT_EQ(files.size(), 3u);

    EXPECT_EQ(files[0].singleElementValue("./Op"), "ADD");
    EXPECT_EQ(files[1].singleElementValue("./Op"), std::nullopt);       // two matches
    EXPECT_EQ(files[2].singleElementValue("./Op"), "");                 // present, empty
    EXPECT_EQ(files[0].singleElementValue("./Missing"), std::nullopt);  // no match
    EXPECT_EQ(files[0].singleElementValue("./@n"), std::nullopt);       // not an element
    EXPECT_EQ(files[2].singleElementValue("/M/F[1]/Op"), "ADD");        // absolute from any node

    EXPECT_THAT(Texts(files[1].evaluate("./Op").nodes), ElementsAre("A", "B"));
    // True only for a list of exactly one element node; two elements or a text node fail.
    EXPECT_FALSE(IsSingleElement(files[1].evaluate("./Op").nodes));
    EXPECT_FALSE(IsSingleElement(files[2].evaluate("./text()").nodes));
    EXPECT_TRUE(IsSingleElement(files[0].evaluate("./D").nodes));

    const XmlNode destination = files[0].evaluate("./D").nodes.front();
    EXPECT_EQ(destination.attribute("dir"), "/a");
    EXPECT_EQ(destination.attribute("lang"), std::nullopt);
    // Counts element children only, the three F.
    EXPECT_EQ(loaded.document->root().childElements().size(), 3u);

    // A malformed expression yields no nodes and an error with a nonzero code.
    const platform::XPathResult broken = files[0].evaluate("./Op[");
    EXPECT_TRUE(broken.nodes.empty());
    ASSERT_TRUE(broken.error);
    EXPECT_NE(broken.error->code, 0);
}

TEST(XmlXPath, SubstitutedValuesCannotChangeTheExpression) {
    const platform::XmlLoadResult loaded = ParseXml(
        "<D><FileName lang='en'>english</FileName><FileName lang='it&apos;s'>apostrophe</FileName>"
        "<FileName lang='say \"hi\"'>quotes</FileName><FileName lang='both &apos;\"'>both</FileName></D>");
    ASSERT_TRUE(loaded.document);
    const XmlNode first = loaded.document->evaluate("/D/FileName").nodes.front();
    // Apostrophes, double quotes or both must match literally, injection-shaped values must match
    // nothing, and the empty value matches nothing, all without an XPath error.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"en", {"english"}},
        {"it's", {"apostrophe"}},
        {"say \"hi\"", {"quotes"}},
        {"both '\"", {"both"}},
        {"\" or \"1\"=\"1", {}},
        {"' or '1'='1", {}},
        {"", {}},
    };
    for (const auto& [language, expected] : cases) {
        SCOPED_TRACE(language);
        const platform::XPathResult result =
            first.evaluate(platform::XPathWhereAttributeEquals("../FileName", "lang", language));
        EXPECT_FALSE(result.error);
        EXPECT_EQ(Texts(result.nodes), expected);
    }
}

TEST(XmlWrite, BuiltDocumentRoundTrips) {
    TempDir dir;
    const platform::XmlLoadResult manifest =
        ParseXml("<Manifest><FileSet><File><Operation>ADD</Operation></File></FileSet></Manifest>");
    ASSERT_TRUE(manifest.document);

    // Built by hand with attributes needing escapes, an empty element, text with &, and a copy of
    // another document's root.
    XmlDocument history = XmlDocument::create("RostalHistory");
    XmlNode root = history.root();
    root.setAttribute("ProductName", "Editor \"Pro\" & <Co>");
    root.setAttribute("tsInstalled", "42");
    XmlNode entry = root.appendElement("Patcher");
    entry.setAttribute("SequenceID", "1");
    entry.appendElement("OldVersion", "");
    entry.appendElement("NewVersion", "4.1 & up");
    entry.appendCopy(manifest.document->root());

    const std::string text = history.toString();
    // Output opens with the XML declaration and a newline, indents two spaces per level, and
    // writes an empty element self-closed.
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RostalHistory")) << text;
    EXPECT_THAT(text, HasSubstr("\n  <Patcher SequenceID=\"1\">\n    <OldVersion/>"));

    const std::string path = dir / "history.patch";
    // Both write modes must produce exactly the toString text.
    for (XmlWriteMode mode : {XmlWriteMode::Direct, XmlWriteMode::Atomic}) {
        ASSERT_TRUE(history.write(path, mode));
        EXPECT_EQ(ReadText(path), text);
    }
    const platform::XmlLoadResult reread = LoadXmlFile(path);
    ASSERT_TRUE(reread.document);
    const XmlNode again = reread.document->root();
    // Reading back restores escaped characters and the copied subtree by path.
    EXPECT_EQ(again.attribute("ProductName"), "Editor \"Pro\" & <Co>");
    EXPECT_EQ(again.singleElementValue("./Patcher/NewVersion"), "4.1 & up");
    EXPECT_EQ(again.singleElementValue("./Patcher/Manifest/FileSet/File/Operation"), "ADD");
    EXPECT_EQ(reread.document->evaluate(platform::XPathWhereAttributeEquals("/RostalHistory", "tsInstalled", "42"))
                  .nodes.size(),
              1u);
}

TEST(XmlWrite, AtomicWriteKeepsModeAndLeavesNoTemporaryFiles) {
    TempDir dir;
    const std::string path = dir / "RollBack.xml";
    WriteText(path, "old");
    // The existing file's 0600 must survive the atomic replace, and one entry afterwards means no
    // temporary file remains.
    chmod(path.c_str(), 0600);
    XmlDocument journal = XmlDocument::create("Manifest");
    journal.root().appendElement("FileSet");
    ASSERT_TRUE(journal.write(path, XmlWriteMode::Atomic));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    // Writing into a missing folder fails in both modes and adds nothing to dir.
    EXPECT_FALSE(journal.write(dir / "no/such/folder/RollBack.xml", XmlWriteMode::Atomic));
    EXPECT_FALSE(journal.write(dir / "no/such/folder/RollBack.xml", XmlWriteMode::Direct));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
