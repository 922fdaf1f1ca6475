/*
 * Brackets a plug-in's read or write callback between the host's open and close descriptor
 * procedures, so the callback only ever walks or fills an open token; afterwards
 * params->descriptor is either null or the newly closed descriptor.
 */
#include "plugins/framework/ScriptParams.h"

bool ReadScriptParams(PluginGlobals* globals, HandleProcs* handleProcs, ScriptParams* params, ScriptReadCallback reader,
                      OSErr* error) {
    *error = noErr;
    if (!params || !params->descriptor || !params->readProcs) return false;
    ReadDescriptorToken token = params->readProcs->openReadDescriptor(params->descriptor, nullptr);
    if (!token) {
        *error = memFullErr;
        return false;
    }
    bool answer = reader(globals, params, token, error);
    params->readProcs->closeReadDescriptor(token);
    // The descriptor is disposed of and cleared even when the reader failed, so the same recorded
    // parameters are never read twice.
    handleProcs->disposeHandle(params->descriptor);
    params->descriptor = nullptr;
    return answer;
}

bool WriteScriptParams(PluginGlobals* globals, HandleProcs* handleProcs, ScriptParams* params,
                       ScriptWriteCallback writer, OSErr* error) {
    *error = noErr;
    if (!params || !params->writeProcs) return false;
    WriteDescriptorToken token = params->writeProcs->openWriteDescriptor();
    if (!token) {
        *error = memFullErr;
        return false;
    }
    bool answer = writer(globals, params, token, error);
    // The old handle goes first because closing stores the new descriptor into params->descriptor;
    // the close's code then replaces whatever the writer left in *error.
    if (params->descriptor) {
        handleProcs->disposeHandle(params->descriptor);
        params->descriptor = nullptr;
    }
    *error = params->writeProcs->closeWriteDescriptor(token, &params->descriptor);
    return *error == noErr && answer;
}
