/*
 * Runs each host call for a plug-in. PluginMain makes the globals on the first call, makes the
 * compiled-in resources current, holds the dialog suite for dialog selectors and locks the globals
 * around DispatchSelector. DispatchSelector answers the common selectors and hands the format's
 * steps to kPluginTraits.handleSelector. The outcome goes back through *result; PluginMain itself
 * returns 0.
 */
#include "plugins/framework/PluginEntry.h"

#include <cstddef>

#include "platform/carbon/MacMemory.h"
#include "platform/carbon/Resources.h"
#include "plugins/framework/DialogSuite.h"

// The plug-in's resource text, compiled in by zelvan_add_plugin.
extern const char kPluginResourceText[];
extern const std::size_t kPluginResourceLength;

namespace {

// Selectors above 19, and 17, are refused with errFormatUnsupported; 7, 8 and 19 fall through
// every branch and answer noErr.
constexpr SInt16 kHighestSelector = 19;
constexpr SInt16 kReservedSelector = 17;

// The plug-in's compiled-in resources, open while the plug-in is loaded.
class ResourceFile {
public:
    ResourceFile() : refNum_(OpenResourceText(kPluginResourceText, kPluginResourceLength)) {}
    ~ResourceFile() {
        if (refNum_ > 0) CloseResFile(refNum_);
    }
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;
    SInt16 refNum() const { return refNum_; }

private:
    SInt16 refNum_;
};

// The host makes a plug-in's resources current while it runs one of its steps.
class PluginResourcesCurrent {
public:
    PluginResourcesCurrent() : saved_(CurResFile()) { UseResFile(File()); }
    ~PluginResourcesCurrent() { UseResFile(saved_); }
    PluginResourcesCurrent(const PluginResourcesCurrent&) = delete;
    PluginResourcesCurrent& operator=(const PluginResourcesCurrent&) = delete;

private:
    static SInt16 File() {
        // Opened once, on the first step, and closed when static objects are destroyed.
        static const ResourceFile file;
        return file.refNum();
    }
    SInt16 saved_;
};

bool MayShowDialog(SInt16 selector) {
    // The range check keeps the shift within 0 to 31, so a larger selector never shows a dialog.
    return selector >= 0 && selector < 32 && (kPluginTraits.dialogSelectors & SelectorBit(selector));
}

bool IsSetupSelector(SInt16 selector) {
    return selector == SEL_READ_SETUP || selector == SEL_OPTIONS_SETUP || selector == SEL_SIZE_SETUP ||
           selector == SEL_WRITE_SETUP;
}

bool IsFormatSelector(SInt16 selector) {
    return (selector >= SEL_READ_SETUP && selector <= SEL_OPTIONS_BEGIN) ||
           (selector >= SEL_SIZE_SETUP && selector <= SEL_WRITE_END);
}

Handle CreateGlobals() {
    Handle globals = NewHandleClear(kPluginTraits.globalsSize);
    // initGlobals sees a locked, zeroed record; the handle is unlocked again before it goes into
    // the slot.
    if (globals && kPluginTraits.initGlobals) {
        HLock(globals);
        kPluginTraits.initGlobals(reinterpret_cast<PluginGlobals*>(*globals));
        HUnlock(globals);
    }
    return globals;
}

SuiteHostProcs* SuiteHostOf(SInt16 selector, void* block) {
    // For SEL_ABOUT the block is an AboutRecord, whose suiteHost is at 4 rather than
    // HostParamBlock's 1024.
    if (selector == SEL_ABOUT) return static_cast<AboutRecord*>(block)->suiteHost;
    return static_cast<HostParamBlock*>(block)->suiteHost;
}

}  // namespace

void DispatchSelector(SInt16 selector, HostParamBlock* block, PluginGlobals* globals, SInt16* result) {
    globals->block = block;
    globals->result = noErr;
    // beforeDispatch runs before the range check, so it also sees unknown selectors.
    if (selector != SEL_ABOUT && kPluginTraits.beforeDispatch) kPluginTraits.beforeDispatch(block, globals);
    if (selector < 0 || selector > kHighestSelector || selector == kReservedSelector) {
        globals->result = errFormatUnsupported;
    } else if (selector == SEL_ABOUT) {
        ShowAboutBox(kAboutDialogId);
    } else if (selector == SEL_PROPERTY) {
        block->propertyValue = block->propertyKey == SInt32(FourCC("frot")) ? 4 : 0;
    } else if (IsFormatSelector(selector)) {
        if (IsSetupSelector(selector)) block->setupReserve = 0;
        kPluginTraits.handleSelector(selector, block, globals);
    }
    *result = globals->result;
}

SInt32 PluginMain(SInt16 selector, void* block, Handle* slot, SInt16* result) {
    if (!*slot) {
        *slot = CreateGlobals();
        // Without globals nothing is dispatched; the result is the memory manager's error.
        if (!*slot) {
            *result = MemError();
            return 0;
        }
    }
    PluginResourcesCurrent resources;
    SuiteHostProcs* suiteHost = SuiteHostOf(selector, block);
    bool acquired = false;
    if (MayShowDialog(selector)) {
        // A dialog selector without the suite is not run at all.
        if (AcquireDialogSuite(suiteHost) != noErr) {
            *result = errDialogSuiteMissing;
            return 0;
        }
        acquired = true;
    }
    // Locked high so the globals pointer stays valid through the whole dispatch, including the
    // handler's allocations.
    HLockHi(*slot);
    DispatchSelector(selector, static_cast<HostParamBlock*>(block), reinterpret_cast<PluginGlobals*>(**slot), result);
    HUnlock(*slot);
    if (acquired) ReleaseDialogSuite(suiteHost);
    return 0;
}
