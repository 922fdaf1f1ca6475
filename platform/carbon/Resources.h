// Resource Manager: typed, numbered resources compiled into each plug-in.
//
// A plug-in's resources come from a small text compiled into it (format in
// plugins/framework/README.md); OpenResourceText turns that text into an open resource file.
// Get1Resource looks only in the current resource file and answers a handle holding the
// resource's data, or null with ResError() = resNotFound. The same resource handle is given
// out until ReleaseResource frees it.
#pragma once

#include <cstddef>

#include "platform/carbon/MacTypes.h"

// Parses resource text; answers the new file's reference number, or -1 when the text is
// malformed (the reason is logged). The file becomes current.
SInt16 OpenResourceText(const char* text, std::size_t length);
void CloseResFile(SInt16 refNum);
SInt16 CurResFile();
void UseResFile(SInt16 refNum);
OSErr ResError();

Handle Get1Resource(ResType type, SInt16 id);
void ReleaseResource(Handle resource);
