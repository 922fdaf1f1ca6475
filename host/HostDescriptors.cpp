// The engine's scripting record and the descriptor procedures behind it.
#include "host/HostCallbacks.h"
#include "host/HostEngineRecords.h"
#include "platform/carbon/MacMemory.h"

namespace host {

void HostEngine::setScriptParams(std::optional<Descriptor> recorded, SInt16 playMode) {
    // The old descriptor handle is disposed before the reset. A recorded descriptor then becomes a
    // new handle owned by the engine, and the reset's cleared read and write tables are pointed at
    // the host's tables again.
    if (scriptParams_.descriptor) DisposeHandle(scriptParams_.descriptor);
    scriptParams_ = ScriptParams{};
    scriptParams_.playMode = playMode;
    scriptParams_.descriptor = recorded ? DescriptorToHandle(*recorded) : nullptr;
    scriptParams_.readProcs = HostReadProcs();
    scriptParams_.writeProcs = HostWriteProcs();
}

std::optional<Descriptor> HostEngine::recordedParams() const {
    if (!scriptParams_.descriptor) return std::nullopt;
    // Decodes the handle anew on each call.
    return DescriptorFromHandle(scriptParams_.descriptor);
}

ReadDescriptorToken HostEngine::openReadDescriptor(Handle descriptor) {
    // A knob can make opening fail, and the plug-in then receives a null token.
    if (knobs_.failDescriptorOpen) return nullptr;
    auto token = std::make_unique<ReadToken>();
    token->entries = DescriptorFromHandle(descriptor);
    ReadToken* raw = token.get();
    // The map owns the token and is keyed by the token's own address, which is also the opaque
    // value the plug-in holds; closing erases it, and releaseBlockHandles drops any tokens still
    // open.
    readTokens_[raw] = std::move(token);
    return reinterpret_cast<ReadDescriptorToken>(raw);
}

OSErr HostEngine::closeReadDescriptor(ReadDescriptorToken token) {
    // An unknown or already closed token gives paramErr.
    return readTokens_.erase(reinterpret_cast<ReadToken*>(token)) ? noErr : paramErr;
}

bool HostEngine::getKey(ReadDescriptorToken token, DescType* key, DescType* type, SInt32* flags) {
    auto it = readTokens_.find(reinterpret_cast<ReadToken*>(token));
    // Returns false once every entry has been handed out, which ends the plug-in's key loop.
    if (it == readTokens_.end() || it->second->next >= it->second->entries.size()) return false;
    ReadToken& read = *it->second;
    read.current = read.entries[read.next++];
    *key = read.current->key;
    *type = read.current->type;
    if (flags) *flags = 0;
    return true;
}

OSErr HostEngine::getValue(ReadDescriptorToken token, ValueKind kind, SInt32* value) {
    auto it = readTokens_.find(reinterpret_cast<ReadToken*>(token));
    // A value can be read only after getKey has chosen an entry, and only as the kind it was
    // written; asking for an integer on a boolean entry gives paramErr.
    if (it == readTokens_.end() || !it->second->current || it->second->current->kind != kind) return paramErr;
    *value = it->second->current->value;
    return noErr;
}

WriteDescriptorToken HostEngine::openWriteDescriptor() {
    if (knobs_.failDescriptorOpen) return nullptr;
    auto token = std::make_unique<WriteToken>();
    WriteToken* raw = token.get();
    writeTokens_[raw] = std::move(token);
    return reinterpret_cast<WriteDescriptorToken>(raw);
}

OSErr HostEngine::closeWriteDescriptor(WriteDescriptorToken token, Handle* descriptor) {
    auto it = writeTokens_.find(reinterpret_cast<WriteToken*>(token));
    if (it == writeTokens_.end()) return paramErr;
    *descriptor = DescriptorToHandle(it->second->entries);
    // The token is removed even when no handle could be made; in that case memFullErr is returned.
    writeTokens_.erase(it);
    return *descriptor ? noErr : memFullErr;
}

OSErr HostEngine::put(WriteDescriptorToken token, DescriptorEntry entry) {
    auto it = writeTokens_.find(reinterpret_cast<WriteToken*>(token));
    if (it == writeTokens_.end()) return paramErr;
    it->second->entries.push_back(entry);
    return noErr;
}

}  // namespace host
