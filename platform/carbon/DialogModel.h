// The records behind WindowRef and ControlRef (private to the toolbox stand-in).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/carbon/Dialogs.h"

struct OpaqueControl {
    SInt16 kind = kUserDialogItem;
    std::string title;
    Rect bounds{};
    SInt16 value = 0;
    bool enabled = true;
    bool visible = true;
    std::map<std::pair<OSType, OSType>, std::string> properties;
    std::map<ResType, std::string> data;
    OpaqueWindow* window = nullptr;
    DialogItemIndex number = 0;
};

struct OpaqueWindow {
    std::string title;
    SInt16 width = 0;
    SInt16 height = 0;
    bool visible = false;
    void* refCon = nullptr;
    std::vector<std::unique_ptr<OpaqueControl>> items;
    DialogItemIndex defaultItem = 0;
    DialogItemIndex cancelItem = 0;
    UInt16 eventMask = 0;
    ControlRef focus = nullptr;
    int draws = 0;
};

// One item line of a dialog description.
struct DialogItemSpec {
    SInt16 kind;
    std::optional<SInt32> id;
    std::string title;
    std::optional<Rect> bounds;
    bool disabled = false;
};

struct DialogSpec {
    std::string title;
    SInt16 width = 0;
    SInt16 height = 0;
    std::vector<DialogItemSpec> items;
};

// Parses the "Vstn" text; none when it is malformed, with the reason in *error.
std::optional<DialogSpec> ParseDialogDescription(const std::string& text, std::string* error);
