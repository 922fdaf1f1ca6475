/*
 * Compares ManifestFile's streaming reader with the same file loaded whole. Both must accept the
 * same inputs, and a walk of each must see the same counts, entries, bundle files, root name and
 * services. For well-formed files the set entries are cut out of the kept root and handed to an
 * optional visitor. Entries are read from the file again on each walk, so damage done after open
 * shows up as failed().
 */
#include "patcher/manifest/ManifestFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;
using Set = ManifestFile::Set;

// What a walk sees of a manifest: the counts, each set's entries (name and text) and the rest.
struct Seen {
    bool opened = false;
    std::vector<int> counts;
    int bundleFiles = 0;
    std::vector<std::vector<std::string>> entries;
    std::string rootName;
    int services = 0;

    // The defaulted comparison checks every field, so any difference between the two walks fails
    // one EXPECT_EQ.
    bool operator==(const Seen&) const = default;
};

Seen Walk(const ManifestFile& manifest) {
    // Fields are filled in declaration order: opened, counts, bundleFiles, entries, rootName,
    // services.
    Seen seen{true, {}, manifest.bundleFiles(), {}, manifest.root().name(), 0};
    // This set order fixes the order of counts and entries, so both walks see them alike.
    for (const Set set : {Set::File, Set::Bundle, Set::Alias, Set::Directory}) {
        seen.counts.push_back(manifest.count(set));
        ManifestFile::Entries entries = manifest.entries(set);
        std::vector<std::string>& texts = seen.entries.emplace_back();
        while (const auto entry = entries.next()) texts.push_back(entry->name() + ":" + entry->stringValue());
        EXPECT_FALSE(entries.failed());
    }
    // Services are not a streamed set, so they are found by XPath on the kept root, which must
    // still hold them.
    seen.services = static_cast<int>(manifest.root().evaluate("/Manifest/ServiceSet/Service").nodes.size());
    return seen;
}

// The streamed manifest against the same file loaded whole, as the walk read it before.
TEST(ManifestFile, StreamedEntriesAreThoseOfTheWholeDocument) {
    const std::string file = "<File><Operation>ADD</Operation><ObjectName>1-a</ObjectName></File>";
    const struct {
        const char* what;
        std::string text;
        bool streamed;  // well-formed: never loaded whole
    } cases[] = {
        {"sets in order, whitespace between entries",
         "<?xml version=\"1.0\"?>\n<Manifest>\n <FileSet>\n  " + file + "\n  " + file +
             "\n </FileSet>\n <BundleSet>\n  <Bundle Path=\"p\">" + file + "<Other/>" + file +
             "</Bundle>\n </BundleSet>\n <AliasSet><Alias/></AliasSet>\n <DirectorySet>\n  "
             "<Directory><Operation>ADD</Operation><DirectoryBase>[INSTALLDIR]/d</DirectoryBase></Directory>\n "
             "</DirectorySet>\n "
             "<ServiceSet><Service><ServiceName>s</ServiceName></Service></ServiceSet>\n</Manifest>\n",
         true},
        {"sets out of order, two file sets, comments and CDATA",
         "<Manifest><DirectorySet><Directory><Operation>REMOVE</Operation></Directory></DirectorySet>"
         "<FileSet><!-- c -->" +
             file + "</FileSet><FileSet><File><ObjectName><![CDATA[2-<b>]]></ObjectName></File></FileSet></Manifest>",
         true},
        {"entries outside the sets and nested File elements",
         "<Manifest><File>x</File><FileSet><File><File>inner</File></File></FileSet><Other><FileSet>" + file +
             "</FileSet></Other></Manifest>",
         true},
        {"another root element", "<Journal><FileSet>" + file + "</FileSet></Journal>", true},
        {"a namespace on the entries", "<Manifest xmlns=\"urn:x\"><FileSet>" + file + "</FileSet></Manifest>", true},
        {"no sets at all", "<Manifest/>", true},
        {"damaged: a missing end tag, recovered", "<Manifest><FileSet>" + file + "<File><Operation>ADD</File>", false},
        {"damaged: cut in the middle of an entry", "<Manifest><FileSet>" + file + "<File><Oper", false},
        {"damaged: text after the root", "<Manifest><FileSet>" + file + "</FileSet></Manifest>junk", false},
        {"an entity declaration",
         "<!DOCTYPE Manifest [<!ENTITY e \"x\">]><Manifest><FileSet><File>&e;</File></FileSet></Manifest>", false},
        {"empty", "", false},
        {"not XML", "\x01\x02 not xml", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "manifest.xml";
        WriteFile(path, c.text);
        const std::optional<ManifestFile> streamed = ManifestFile::open(path);
        const platform::XmlLoadResult loaded = platform::LoadXmlFile(path);
        // open must refuse exactly the inputs a whole load refuses, such as empty text or non-XML
        // bytes. Where both refuse there is nothing more to compare.
        ASSERT_EQ(streamed.has_value(), loaded.document.has_value());
        if (!streamed) continue;
        EXPECT_EQ(Walk(*streamed), Walk(ManifestFile::ofDocument(loaded.document->root())));
        // A streamed manifest keeps only what is not an entry of a set.
        const bool cut = streamed->root().evaluate("/Manifest/FileSet/File").nodes.empty();
        // For well-formed files the File entries are gone from the kept root. For the other inputs
        // that load, they stay there unless the manifest counts no File entries.
        EXPECT_EQ(cut, c.streamed || streamed->count(Set::File) == 0);
    }
}

TEST(ManifestFile, VisitSeesEveryEntryCutOut) {
    TempDir dir;
    WriteFile(dir / "manifest.xml",
              "<Manifest><FileSet><File><ObjectName>a</ObjectName></File></FileSet><BundleSet><Bundle>"
              "<File><ObjectName>b</ObjectName></File></Bundle></BundleSet></Manifest>");
    std::vector<std::string> visited;
    // The visitor is called once per cut-out entry, in document order: the FileSet's File, then
    // the Bundle. The File inside the Bundle is not visited on its own; bundleFiles counts it.
    const auto manifest = ManifestFile::open(dir / "manifest.xml",
                                             [&](const platform::XmlNode& entry) { visited.push_back(entry.name()); });
    ASSERT_TRUE(manifest);
    EXPECT_EQ(visited, (std::vector<std::string>{"File", "Bundle"}));
    EXPECT_EQ(manifest->bundleFiles(), 1);
}

// The file is read again for each walk: one that changed meanwhile ends that walk with failed().
TEST(ManifestFile, AFileDamagedAfterTheCheckFailsTheWalk) {
    TempDir dir;
    const std::string path = dir / "manifest.xml";
    WriteFile(path, "<Manifest><FileSet><File>a</File><File>b</File></FileSet></Manifest>");
    const auto manifest = ManifestFile::open(path);
    ASSERT_TRUE(manifest);
    // The rewrite cuts the second File in the middle of its end tag after open has already
    // accepted the intact file.
    WriteFile(path, "<Manifest><FileSet><File>a</File><File>b</Fi");
    ManifestFile::Entries entries = manifest->entries(Set::File);
    int seen = 0;
    while (entries.next()) ++seen;
    // The first entry still reads and the second does not. failed() tells the caller that the walk
    // ended on damage rather than at the end of the set.
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(entries.failed());
}

}  // namespace
