// Loading XML the way the patcher does: the configuration once per run, and a large manifest
// whose every entry is read field by field through relative XPath expressions.
#include <benchmark/benchmark.h>

#include <string>

#include "patcher/core/Environment.h"
#include "patcher/core/LoadConfigData.h"
#include "platform/foundation/Xml.h"

namespace {

// Builds a manifest of `entries` File elements with index-numbered names. For example, `entries` 2
// gives obj0 and obj1, file0.dat and file1.dat, and datei0.dat and datei1.dat. Each entry has two
// FileName children, en_US then de_DE, under DestinationPath. It has no RenamePath element.
std::string Manifest(int entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n<FileSet>\n";
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        text += "<File><Operation>PATCH</Operation><ObjectName>obj" + n +
                "</ObjectName><Touch>TRUE</Touch>"
                "<DestinationPath dir=\"[INSTALLDIR]/Editor.app/Contents/Resources\" defName=\"file" +
                n +
                ".dat\">"
                "<FileName lang=\"en_US\">file" +
                n + ".dat</FileName><FileName lang=\"de_DE\">datei" + n +
                ".dat</FileName>"
                "</DestinationPath><Checksum><BeforePatch>9e107d9d372bb6826bd81d3542a419d6</BeforePatch>"
                "<AfterPatch>e4d909c290d0fb1ca068ffaddf22cbd0</AfterPatch></Checksum>"
                "<Permissions><mac><UserID>root</UserID><GroupID>admin</GroupID><Permission>644</Permission></mac></"
                "Permissions>"
                "</File>\n";
    }
    return text + "</FileSet>\n</Manifest>\n";
}

// These relative paths are read from every File node. "./RenamePath" never matches a generated
// entry, so it times the path where the lookup finds nothing.
const char* const kFields[] = {"./Operation",
                               "./ObjectName",
                               "./Touch",
                               "./DestinationPath",
                               "./Checksum/BeforePatch",
                               "./Checksum/AfterPatch",
                               "./RenamePath",
                               "./Permissions/mac/UserID",
                               "./Permissions/mac/GroupID",
                               "./Permissions/mac/Permission"};

// The text is built once, outside the timed loop. Each iteration parses it anew and then walks
// every entry, so parse and walk are timed together.
void BM_ManifestParseAndWalk(benchmark::State& state) {
    const std::string text = Manifest(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const platform::XmlLoadResult loaded = platform::ParseXml(text);
        std::size_t found = 0;
        for (const platform::XmlNode& file : loaded.document->evaluate("/Manifest/FileSet/File").nodes) {
            // Counts a field only when singleElementValue returns a value. `found` goes to
            // DoNotOptimize, so the lookups are not optimised away.
            for (const char* field : kFields) found += file.singleElementValue(field).has_value();
            // front() relies on Manifest giving every File at least one FileName under
            // DestinationPath.
            const platform::XmlNode first = file.evaluate("./DestinationPath/FileName").nodes.front();
            // From the first FileName, "../FileName" climbs to DestinationPath and keeps the
            // sibling whose lang is de_DE. Each generated entry has exactly one such sibling.
            found += first.evaluate(platform::XPathWhereAttributeEquals("../FileName", "lang", "de_DE")).nodes.size();
        }
        benchmark::DoNotOptimize(found);
    }
    // Items are manifest entries, so the reported rate is entries parsed and walked per second.
    // The byte rate counts the whole text once per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ManifestParseAndWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LoadConfiguration(benchmark::State& state) {
    SetENVverbosityLevel("0");  // measure reading, not writing the log
    // ZELVAN_BENCH_CONFIG names the file to load, and each iteration reads and parses it from disk
    // again.
    const std::string path = ZELVAN_BENCH_CONFIG;
    for (auto _ : state) benchmark::DoNotOptimize(LoadConfigData::loadConfigInfoFromFile(path));
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
