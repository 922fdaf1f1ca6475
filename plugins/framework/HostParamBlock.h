// The host interface shared by the plug-ins and the host: the parameter block of every call,
// the procedure tables the host fills in, the scripting record and the selector numbers.
//
// The records keep the host's layout: fields in order and width. On a 32-bit build they are
// packed to 2-byte boundaries and every byte offset equals the host's (HostParamBlockLayout32.cpp
// checks them); on 64-bit, pointers and handles are naturally wider and every field sits on its
// natural boundary, so fields may be passed by address safely.
// "In" fields are set by the host for the plug-in, "out" fields by the plug-in for the host.
#pragma once

#include <cstdint>

#include "platform/carbon/Dialogs.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/MacTypes.h"

extern "C" {

// Selectors of the entry point.
constexpr SInt16 SEL_ABOUT = 0;
constexpr SInt16 SEL_READ_SETUP = 1;
constexpr SInt16 SEL_READ_BEGIN = 2;
constexpr SInt16 SEL_READ_ROWS = 3;
constexpr SInt16 SEL_READ_END = 4;
constexpr SInt16 SEL_OPTIONS_SETUP = 5;
constexpr SInt16 SEL_OPTIONS_BEGIN = 6;
constexpr SInt16 SEL_OPTIONS_MORE = 7;
constexpr SInt16 SEL_OPTIONS_END = 8;
constexpr SInt16 SEL_SIZE_SETUP = 9;
constexpr SInt16 SEL_SIZE_BEGIN = 10;
constexpr SInt16 SEL_SIZE_MORE = 11;
constexpr SInt16 SEL_SIZE_END = 12;
constexpr SInt16 SEL_WRITE_SETUP = 13;
constexpr SInt16 SEL_WRITE_BEGIN = 14;
constexpr SInt16 SEL_WRITE_ROWS = 15;
constexpr SInt16 SEL_WRITE_END = 16;
constexpr SInt16 SEL_PROPERTY = 18;

// Result codes of the host interface; platform codes (userCanceledErr, memFullErr, file
// system errors) pass through as they are.
constexpr OSErr errFormatUnsupported = -30500;
constexpr OSErr errFormatDamaged = -30501;
constexpr OSErr errFormatDeclined = -30502;
constexpr OSErr errDialogSuiteMissing = -30900;

// Image modes (imageMode, acceptedModes bit numbers).
constexpr UInt16 kModeBitmap = 0;
constexpr UInt16 kModeGrayscale = 1;
constexpr UInt16 kModeIndexed = 2;
constexpr UInt16 kModeRGB = 3;
// 16 bits per sample, as a 16-bit reader hands them over.
constexpr UInt16 kModeGray16 = 10;
constexpr UInt16 kModeRGB48 = 11;

// A buffer of the host's buffer procedures.
struct OpaqueHostBuffer;
using BufferID = OpaqueHostBuffer*;

#if UINTPTR_MAX == 0xFFFFFFFFu
#pragma pack(push, 2)
#endif

struct BufferProcs {
    SInt16 version;
    SInt16 procCount;
    OSErr (*newBuffer)(SInt32 size, BufferID* buffer);
    Ptr (*lockBuffer)(BufferID buffer, Boolean moveHigh);
    void (*unlockBuffer)(BufferID buffer);
    void (*disposeBuffer)(BufferID buffer);
    SInt32 (*bufferSpace)();
};

struct HandleProcs {
    SInt16 version;
    SInt16 procCount;
    Handle (*newHandle)(SInt32 size);
    void (*disposeHandle)(Handle handle);
    SInt32 (*getHandleSize)(Handle handle);
    OSErr (*setHandleSize)(Handle handle, SInt32 size);
    Ptr (*lockHandle)(Handle handle, Boolean moveHigh);
    void (*unlockHandle)(Handle handle);
};

// Document properties the plug-in may set; `simpleValue` carries a number, `complexValue` a
// handle the host copies.
struct PropertyProcs {
    SInt16 version;
    SInt16 procCount;
    OSErr (*getProperty)(OSType creator, OSType key, SInt32 index, SInt32* simpleValue, Handle* complexValue);
    OSErr (*setProperty)(OSType creator, OSType key, SInt32 index, SInt32 simpleValue, Handle complexValue);
};

// Scripting descriptors: ordered lists of (key, type, value) that the host records with an
// action and hands back on replay.
struct OpaqueReadToken;
struct OpaqueWriteToken;
using ReadDescriptorToken = OpaqueReadToken*;
using WriteDescriptorToken = OpaqueWriteToken*;

struct WriteDescriptorProcs {
    SInt16 version;
    SInt16 procCount;
    WriteDescriptorToken (*openWriteDescriptor)();
    OSErr (*closeWriteDescriptor)(WriteDescriptorToken token, Handle* descriptor);
    OSErr (*putInteger)(WriteDescriptorToken token, DescType key, SInt32 value);
    void* reserved16;
    void* reserved20;
    OSErr (*putBoolean)(WriteDescriptorToken token, DescType key, Boolean value);
    void* reserved28;
    void* reserved32;
    OSErr (*putEnum)(WriteDescriptorToken token, DescType key, DescType type, DescType value);
};

struct ReadDescriptorProcs {
    SInt16 version;
    SInt16 procCount;
    ReadDescriptorToken (*openReadDescriptor)(Handle descriptor, const DescType* keyArray);
    OSErr (*closeReadDescriptor)(ReadDescriptorToken token);
    Boolean (*getKey)(ReadDescriptorToken token, DescType* key, DescType* type, SInt32* flags);
    OSErr (*getInteger)(ReadDescriptorToken token, SInt32* value);
    void* reserved20;
    void* reserved24;
    OSErr (*getBoolean)(ReadDescriptorToken token, Boolean* value);
    void* reserved32;
    void* reserved36;
    OSErr (*getEnum)(ReadDescriptorToken token, DescType* value);
};

constexpr SInt16 kPlayModeDialog = 1;  // show the dialog
constexpr SInt16 kPlayModeSilent = 2;  // no dialog may be shown

struct ScriptParams {
    SInt16 version;
    SInt16 playMode;
    SInt16 writeFlags;
    Handle descriptor;
    WriteDescriptorProcs* writeProcs;
    ReadDescriptorProcs* readProcs;
};

// The dialog-service suite and the host procedures that hand it out.
struct SuiteHostProcs {
    SInt32 (*acquireSuite)(const char* name, SInt32 version, const void** suite);
    SInt32 (*releaseSuite)(const char* name, SInt32 version);
};

struct DialogSuite {
    void* reserved[9];
    // Builds a dialog from a locked "Vstn" resource; null when it cannot.
    DialogRef (*createDialog)(Handle description);
    // Fills `text` (a Pascal string) with the localized text of a key "$$$/…=default".
    void (*loadString)(const char* key, unsigned char* text);
};

constexpr const char* kDialogSuiteName = "OS Direct Vistane Suite";
constexpr SInt32 kDialogSuiteVersion = 3;

// What the host passes for SEL_ABOUT instead of a HostParamBlock.
struct AboutRecord {
    SInt32 reserved;
    SuiteHostProcs* suiteHost;
};

struct HostParamBlock {
    SInt32 reserved0;
    SInt16 (*abortCheck)();                             // in
    void (*progressReport)(SInt32 done, SInt32 total);  // in
    UInt32 setupReserve;                                // out
    SInt32 minSizeEstimate;                             // out
    SInt32 maxSizeEstimate;                             // out
    UInt8 reserved24[8];
    SInt16 fileRef;  // in
    UInt8 reserved34[10];
    UInt16 imageMode;
    SInt16 imageRows;
    SInt16 imageColumns;
    SInt16 channelDepth;
    SInt16 planeCount;
    UInt32 hResolution;  // 16.16 pixels per inch
    UInt32 vResolution;
    UInt8 lutRed[256];
    UInt8 lutGreen[256];
    UInt8 lutBlue[256];
    Ptr transferBuffer;  // out; null: no transfer
    SInt16 transferTop;
    SInt16 transferLeft;
    SInt16 transferBottom;
    SInt16 transferRight;
    SInt16 firstPlane;
    SInt16 lastPlane;
    SInt16 columnStride;
    SInt32 rowStride;
    SInt32 planeStride;
    UInt16 planeOrder[4];
    UInt8 reserved864[34];
    UInt16 acceptedModes;  // in
    Handle documentRecord;
    Handle (*newDocumentHandle)(SInt32 size);      // in
    void (*disposeDocumentHandle)(Handle handle);  // in
    Handle developerData;
    UInt32 developerDataSize;
    UInt8 reserved920[4];
    Fixed chromaRedX;
    Fixed chromaRedY;
    Fixed chromaGreenX;
    Fixed chromaGreenY;
    Fixed chromaBlueX;
    Fixed chromaBlueY;
    Fixed chromaWhiteX;
    Fixed chromaWhiteY;
    UInt8 reserved956[8];
    BufferProcs* bufferProcs;  // in
    UInt8 reserved968[4];
    void (*eventProc)(EventRecord* event);  // in
    UInt8 reserved976[4];
    HandleProcs* handleProcs;  // in
    UInt8 reserved984[8];
    OSErr (*exchangeRows)();       // in
    PropertyProcs* propertyProcs;  // in
    UInt8 reserved1000[12];
    ScriptParams* scriptParams;  // in; may be null
    UInt8 reserved1016[8];
    SuiteHostProcs* suiteHost;  // in
    UInt8 reserved1028[4];
    UInt32 transparentIndex;  // 256 or more: none
    Handle iccProfileData;
    UInt32 iccProfileSize;
    UInt32 iccProfilesAccepted;  // in
    UInt8 reserved1048[24];
    SInt32 alphaPlane;  // 0: none
    UInt8 reserved1076[12];
    UInt8 suppressNotices;  // in
    UInt8 reserved1089[5];
    UInt32 wideGeometry;      // in
    UInt32 wideGeometryUsed;  // out
    SInt32 imageRows32;
    SInt32 imageColumns32;
    SInt32 transferTop32;
    SInt32 transferLeft32;
    SInt32 transferBottom32;
    SInt32 transferRight32;
    SInt32 propertyKey;    // in
    SInt32 propertyValue;  // out
    UInt8 reserved1134[64];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
#pragma pack(pop)
#endif

// The entry point every plug-in exports; the result of the step is in *result.
using PluginEntryProc = SInt32 (*)(SInt16 selector, void* block, Handle* slot, SInt16* result);

}  // extern "C"
