// The C procedures the host hands a plug-in in its parameter block, and the tables of them.
// Each forwards to the engine whose call is running on this thread.
#pragma once

#include "host/HostEngine.h"
#include "plugins/framework/DialogSuite.h"

namespace host {

// Makes the engine reachable from the plug-in's callbacks while it runs.
class ActiveEngine {
public:
    explicit ActiveEngine(HostEngine* engine);
    ~ActiveEngine();
    ActiveEngine(const ActiveEngine&) = delete;
    ActiveEngine& operator=(const ActiveEngine&) = delete;

private:
    HostEngine* saved_;
};

// Puts the host's procedures and procedure tables into a fresh block.
void InstallCallbacks(HostParamBlock& block);

ReadDescriptorProcs* HostReadProcs();
WriteDescriptorProcs* HostWriteProcs();
SuiteHostProcs* HostSuiteProcs();
const DialogSuite* HostDialogSuite();

// What acquireSuite answers for a suite the host does not have.
constexpr SInt32 kSuiteNotFound = 1;

}  // namespace host
