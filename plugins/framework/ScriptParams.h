// Reading and recording a plug-in's scripting parameters through the host's descriptor
// procedures. The plug-in supplies the callback that walks or fills the descriptor.
#pragma once

#include "plugins/framework/HostParamBlock.h"
#include "plugins/framework/PluginEntry.h"

// Walks the keys with nextKey and takes those it knows; answers true when it succeeded.
using ScriptReadCallback = bool (*)(PluginGlobals* globals, ScriptParams* params, ReadDescriptorToken token,
                                    OSErr* error);
// Puts the plug-in's parameters; answers true when it succeeded.
using ScriptWriteCallback = bool (*)(PluginGlobals* globals, ScriptParams* params, WriteDescriptorToken token,
                                     OSErr* error);

// Reads recorded parameters, then disposes of the descriptor. False with *error 0 when there
// is nothing to read; false with memFullErr when the descriptor cannot be opened.
bool ReadScriptParams(PluginGlobals* globals, HandleProcs* handleProcs, ScriptParams* params, ScriptReadCallback reader,
                      OSErr* error);
// Records the parameters into a new descriptor, replacing the old one. True only when the
// writer succeeded and the descriptor was closed without error.
bool WriteScriptParams(PluginGlobals* globals, HandleProcs* handleProcs, ScriptParams* params,
                       ScriptWriteCallback writer, OSErr* error);
