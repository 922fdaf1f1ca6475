// Compiled with -m32 -fsyntax-only by the tests: on a 32-bit build the host interface records
// must have the host's byte offsets exactly.
#include <cstddef>

#include "plugins/framework/HostParamBlock.h"

// The offsets below assume 4-byte pointers, so a 64-bit compile is stopped here with a plain
// message before any pointer check fails.
static_assert(sizeof(void*) == 4, "this layout check is meant for a 32-bit compile");

// Each check fails with the record and field as its message, e.g. "HostParamBlock.fileRef", naming
// the field that moved.
#define AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

AT(HostParamBlock, abortCheck, 4);
AT(HostParamBlock, progressReport, 8);
AT(HostParamBlock, setupReserve, 12);
AT(HostParamBlock, minSizeEstimate, 16);
AT(HostParamBlock, maxSizeEstimate, 20);
// maxSizeEstimate at 20 plus 4, then reserved24's 8 bytes, gives 32.
AT(HostParamBlock, fileRef, 32);
AT(HostParamBlock, imageMode, 44);
AT(HostParamBlock, imageRows, 46);
AT(HostParamBlock, imageColumns, 48);
AT(HostParamBlock, channelDepth, 50);
AT(HostParamBlock, planeCount, 52);
// hResolution is a 4-byte field at 54, only a 2-byte boundary; this is why the records are packed
// to 2 on 32-bit.
AT(HostParamBlock, hResolution, 54);
AT(HostParamBlock, vResolution, 58);
// The three 256-byte tables follow each other at 62, 318 and 574, which puts transferBuffer at
// 830.
AT(HostParamBlock, lutRed, 62);
AT(HostParamBlock, lutGreen, 318);
AT(HostParamBlock, lutBlue, 574);
AT(HostParamBlock, transferBuffer, 830);
AT(HostParamBlock, transferTop, 834);
AT(HostParamBlock, transferLeft, 836);
AT(HostParamBlock, transferBottom, 838);
AT(HostParamBlock, transferRight, 840);
AT(HostParamBlock, firstPlane, 842);
AT(HostParamBlock, lastPlane, 844);
AT(HostParamBlock, columnStride, 846);
AT(HostParamBlock, rowStride, 848);
AT(HostParamBlock, planeStride, 852);
AT(HostParamBlock, planeOrder, 856);
// planeOrder's four UInt16 end at 864, and reserved864's 34 bytes bring acceptedModes to 898.
AT(HostParamBlock, acceptedModes, 898);
AT(HostParamBlock, documentRecord, 900);
AT(HostParamBlock, newDocumentHandle, 904);
AT(HostParamBlock, disposeDocumentHandle, 908);
AT(HostParamBlock, developerData, 912);
AT(HostParamBlock, developerDataSize, 916);
// developerDataSize ends at 920 and 4 reserved bytes follow; chromaWhiteY, the eighth Fixed, sits
// 7 × 4 past chromaRedX at 952.
AT(HostParamBlock, chromaRedX, 924);
AT(HostParamBlock, chromaWhiteY, 952);
AT(HostParamBlock, bufferProcs, 964);
AT(HostParamBlock, eventProc, 972);
AT(HostParamBlock, handleProcs, 980);
AT(HostParamBlock, exchangeRows, 992);
AT(HostParamBlock, propertyProcs, 996);
AT(HostParamBlock, scriptParams, 1012);
AT(HostParamBlock, suiteHost, 1024);
AT(HostParamBlock, transparentIndex, 1032);
AT(HostParamBlock, iccProfileData, 1036);
AT(HostParamBlock, iccProfileSize, 1040);
AT(HostParamBlock, iccProfilesAccepted, 1044);
AT(HostParamBlock, alphaPlane, 1072);
AT(HostParamBlock, suppressNotices, 1088);
// suppressNotices is one byte at 1088; with reserved1089's 5 bytes, wideGeometry starts at 1094.
AT(HostParamBlock, wideGeometry, 1094);
AT(HostParamBlock, wideGeometryUsed, 1098);
AT(HostParamBlock, imageRows32, 1102);
AT(HostParamBlock, imageColumns32, 1106);
AT(HostParamBlock, transferTop32, 1110);
AT(HostParamBlock, transferLeft32, 1114);
AT(HostParamBlock, transferBottom32, 1118);
AT(HostParamBlock, transferRight32, 1122);
AT(HostParamBlock, propertyKey, 1126);
AT(HostParamBlock, propertyValue, 1130);

AT(ScriptParams, playMode, 2);
AT(ScriptParams, writeFlags, 4);
// Natural alignment would put this handle at 8 after three SInt16; the 2-byte packing keeps it at
// 6.
AT(ScriptParams, descriptor, 6);
AT(ScriptParams, writeProcs, 10);
AT(ScriptParams, readProcs, 14);

AT(WriteDescriptorProcs, openWriteDescriptor, 4);
AT(WriteDescriptorProcs, closeWriteDescriptor, 8);
AT(WriteDescriptorProcs, putInteger, 12);
// reserved16 and reserved20 fill those slots, so putBoolean lands at 24 and, after two more,
// putEnum at 36.
AT(WriteDescriptorProcs, putBoolean, 24);
AT(WriteDescriptorProcs, putEnum, 36);

AT(ReadDescriptorProcs, openReadDescriptor, 4);
AT(ReadDescriptorProcs, closeReadDescriptor, 8);
AT(ReadDescriptorProcs, getKey, 12);
AT(ReadDescriptorProcs, getInteger, 16);
// In the read table two reserved slots follow getInteger at 16, giving getBoolean 28; two more
// give getEnum 40.
AT(ReadDescriptorProcs, getBoolean, 28);
AT(ReadDescriptorProcs, getEnum, 40);

AT(BufferProcs, newBuffer, 4);
AT(BufferProcs, lockBuffer, 8);
AT(BufferProcs, unlockBuffer, 12);
AT(BufferProcs, disposeBuffer, 16);
AT(BufferProcs, bufferSpace, 20);

AT(HandleProcs, newHandle, 4);
AT(HandleProcs, disposeHandle, 8);
AT(HandleProcs, setHandleSize, 16);
AT(HandleProcs, lockHandle, 20);
AT(HandleProcs, unlockHandle, 24);

AT(SuiteHostProcs, acquireSuite, 0);
AT(SuiteHostProcs, releaseSuite, 4);
AT(AboutRecord, suiteHost, 4);
// The nine reserved pointers take 36 bytes, so createDialog is at 36.
AT(DialogSuite, createDialog, 36);
AT(DialogSuite, loadString, 40);
