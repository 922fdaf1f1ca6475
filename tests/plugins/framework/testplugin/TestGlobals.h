// The globals of the framework's test plug-in, shared with the tests that inspect them.
//
// The plug-in reads and writes a tiny raw format: byte 0 width, byte 1 height, byte 2 the
// layout (TestLayout), then the whole image as one transfer buffer in that layout.
#pragma once

#include "plugins/framework/PluginEntry.h"

enum TestLayout : UInt8 {
    kInterleavedRGB = 0,  // r g b r g b …
    kPlanarRGB = 1,       // all r, all g, all b
    kReorderedBGR = 2,    // b g r b g r …
    kInterleaved16 = 3,   // 16-bit r g b, native order
};

constexpr int kMaxAnswers = 16;

struct TestGlobals {
    PluginGlobals base;
    SInt32 handled[20];  // calls of the format handler per selector
    SInt32 readerCalls;
    SInt32 level;                 // "Levl" integer parameter
    Boolean flag;                 // "Flag" boolean parameter
    DescType shape;               // "Shap" enumeration parameter
    SInt32 answers[kMaxAnswers];  // Run answers of the last options dialog
    SInt32 answerCount;
    SInt32 checks;         // "vald" messages the refusing control got
    Boolean resetAllowed;  // set by tests before the options step
    SInt16 windowWidth;    // after a resize
    SInt16 windowHeight;
    Handle dataHandle;
    BufferID buffer;
    SInt32 rowsWritten;
    struct FastFile* file;
};
