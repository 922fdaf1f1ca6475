// Selectors called out of order, as a careless host would: each format's plug-in refuses
// them with a code instead of working on a file or buffers it does not hold, and after a
// failed step answers that step's code.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/HostEngine.h"
#include "tests/support/TempDir.h"

namespace plugintest {

// Ten bytes of 0xFF are no file of any format: their read begin fails with `damagedResult`.
inline void ExpectOutOfOrderSelectorsRefused(host::Plugin& plugin, OSErr damagedResult) {
    const testsupport::TempDir dir;
    const std::string damaged = dir / "damaged";
    std::ofstream(damaged, std::ios::binary) << std::string(10, '\xFF');
    host::HostEngine engine;
    host::Document document;
    document.image.mode = kModeRGB;
    document.image.rows = document.image.columns = 4;
    document.image.planeCount = 3;
    document.image.allocate();

    struct Call {
        const char* name;
        host::Purpose purpose;
        SInt16 selector;
        OSErr result;
    };
    const Call fresh[] = {
        {"read rows after setup, without begin", host::Purpose::Reading, SEL_READ_SETUP, noErr},
        {"", host::Purpose::Reading, SEL_READ_ROWS, paramErr},
        {"read end without begin", host::Purpose::Reading, SEL_READ_END, noErr},
        {"read rows without setup or begin", host::Purpose::Reading, SEL_READ_ROWS, paramErr},
        {"write rows after setup, without begin", host::Purpose::Writing, SEL_WRITE_SETUP, noErr},
        {"", host::Purpose::Writing, SEL_WRITE_ROWS, paramErr},
        {"write rows without setup or begin", host::Purpose::Writing, SEL_WRITE_ROWS, paramErr},
        {"read rows after a write setup", host::Purpose::Reading, SEL_READ_ROWS, paramErr},
    };
    for (const Call& c : fresh) {
        engine.prepareBlock(c.purpose, plugin, document);
        EXPECT_EQ(engine.call(plugin, document, c.selector), c.result) << c.name << " (selector " << c.selector << ")";
        EXPECT_EQ(engine.block().transferBuffer, nullptr) << c.name;
    }

    // After a failed begin, the rows step answers the failure until a new sequence starts.
    host::Document failed;
    ASSERT_EQ(engine.read(plugin, damaged, failed), damagedResult);
    engine.prepareBlock(host::Purpose::Reading, plugin, failed);
    EXPECT_EQ(engine.call(plugin, failed, SEL_READ_ROWS), damagedResult) << "read rows after a failed begin";
    EXPECT_EQ(engine.call(plugin, failed, SEL_READ_ROWS), damagedResult) << "and again";
    EXPECT_EQ(engine.call(plugin, failed, SEL_READ_SETUP), noErr);
    EXPECT_EQ(engine.call(plugin, failed, SEL_READ_ROWS), paramErr) << "read rows in a new sequence, without begin";

    // The same after a write begin that failed (the host refuses its buffer), whatever its code.
    host::HostKnobs shortOfMemory;
    shortOfMemory.failBufferAllocation = 1;
    host::HostEngine writer(shortOfMemory);
    const OSErr begin = writer.write(plugin, document, dir / "out");
    ASSERT_NE(begin, noErr);
    writer.prepareBlock(host::Purpose::Writing, plugin, document);
    EXPECT_EQ(writer.call(plugin, document, SEL_WRITE_ROWS), begin) << "write rows after a failed begin";
    EXPECT_EQ(writer.block().transferBuffer, nullptr);
    EXPECT_EQ(writer.call(plugin, document, SEL_WRITE_SETUP), noErr);
    EXPECT_EQ(writer.call(plugin, document, SEL_WRITE_ROWS), paramErr) << "write rows in a new sequence, without begin";
}

}  // namespace plugintest
