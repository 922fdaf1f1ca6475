// The plug-in's side of the entry point: the globals every plug-in keeps between calls and the
// contract each plug-in fulfils so that the shared `main` can run it.
//
// `main` (PluginEntry.cpp) creates the globals zero-filled in a handle kept in the host's slot,
// acquires the dialog suite for the selectors that may show a dialog, locks the globals and
// calls DispatchSelector. DispatchSelector answers the common selectors itself (about box,
// setup reserves, property query, unused and unknown selectors) and hands the format's own
// steps to the plug-in's handler.
#pragma once

#include <cstdint>

#include "plugins/framework/HostParamBlock.h"

// The first fields of every plug-in's globals record; a plug-in's own record starts with one.
struct PluginGlobals {
    HostParamBlock* block;
    OSErr result;
};

// What a plug-in tells the shared entry point about itself; each plug-in defines kPluginTraits.
struct PluginTraits {
    // Size of the plug-in's globals record, which begins with PluginGlobals.
    SInt32 globalsSize;
    // Bit n set: selector n may show a dialog, so the dialog suite is held during it.
    std::uint32_t dialogSelectors;
    // Fills defaults into freshly zeroed globals; null when zero is the default.
    void (*initGlobals)(PluginGlobals* globals);
    // Runs before every selector except SEL_ABOUT; null when there is nothing to do.
    void (*beforeDispatch)(HostParamBlock* block, PluginGlobals* globals);
    // The format's steps: selectors 1–6 and 9–16. SEL_READ_SETUP, SEL_OPTIONS_SETUP,
    // SEL_SIZE_SETUP and SEL_WRITE_SETUP arrive with setupReserve already 0. The handler
    // stores its outcome in globals->result.
    void (*handleSelector)(SInt16 selector, HostParamBlock* block, PluginGlobals* globals);
};

extern const PluginTraits kPluginTraits;

// A format's globals record: the common fields, then the format's own.
template <typename FormatGlobals>
struct PluginRecord {
    PluginGlobals common;
    FormatGlobals format;
};

template <typename FormatGlobals>
FormatGlobals& FormatGlobalsOf(PluginGlobals* globals) {
    return reinterpret_cast<PluginRecord<FormatGlobals>*>(globals)->format;
}

constexpr std::uint32_t SelectorBit(SInt16 selector) {
    return std::uint32_t(1) << selector;
}

// The common part of the dispatch, then the plug-in's handler; writes the outcome to *result.
void DispatchSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals, SInt16* result);

// The exported entry point (symbol "main").
extern "C" SInt32 PluginMain(SInt16 selector, void* block, Handle* slot, SInt16* result) __asm__("main");
