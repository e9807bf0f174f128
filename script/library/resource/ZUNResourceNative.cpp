// "ZUN_RESOURCE_INTERFACE": the resource's operations as plain functions for plug-ins. The
// entries run on the caller's thread without argument checks.
#include "script/library/resource/ZUNResource.h"

#include "script/runtime/object/ZUNObjectInterface.h"

namespace {

// Works back from a table pointer to the ZUNResource whose GetInterface handed it out. The cast is
// fixed at compile time, so a table that belongs to another kind of object would be read as a
// resource.
ZUNResource* Owner(ZUN_RESOURCE_INTERFACE* table) {
    return GetLibraryTableOwner<ZUNResource>(table);
}

int32_t LoadImageEntry(ZUN_RESOURCE_INTERFACE* self, const char16_t* name,
                       ZUNPluginHostTable* host) {
    // The loaders want a script context, and the host table is what the plug-in holds in its
    // place, so it is turned back into its context here.
    return Owner(self)->LoadImageByName(name, GetHostTableContext(host));
}

int32_t LoadSoundEntry(ZUN_RESOURCE_INTERFACE* self, const char16_t* name, int32_t threshold,
                       ZUNPluginHostTable* host) {
    return Owner(self)->LoadSoundByName(name, threshold, GetHostTableContext(host));
}

int32_t LoadMidiEntry(ZUN_RESOURCE_INTERFACE* self, const char16_t* name,
                      ZUNPluginHostTable* host) {
    return Owner(self)->LoadMidiByName(name, GetHostTableContext(host));
}

int32_t AttachSoundEntry(ZUN_RESOURCE_INTERFACE* self, ZUN_RESOURCE_INTERFACE* other) {
    // Both tables go through the same cast, so other must be a resource's table as well.
    return Owner(self)->AttachSoundResource(Owner(other));
}

int32_t ReleaseEntry(ZUN_RESOURCE_INTERFACE* self) {
    return Owner(self)->ReleaseResource();
}

int32_t PlayRangeEntry(ZUN_RESOURCE_INTERFACE* self, int32_t from, int32_t to, int32_t loop,
                       int32_t rewind, int32_t group) {
    // A loop value other than 0 counts as true. This entry takes no host table, so the context
    // passed on is null, unlike the call in CommitAllReference.
    return Owner(self)->StartPlayingRange(from, to, loop != 0, rewind, group, nullptr);
}

int32_t StopEntry(ZUN_RESOURCE_INTERFACE* self) {
    return Owner(self)->StopPlaying();
}

int32_t PauseEntry(ZUN_RESOURCE_INTERFACE* self) {
    return Owner(self)->PausePlaying();
}

int32_t RestartEntry(ZUN_RESOURCE_INTERFACE* self) {
    return Owner(self)->RestartPlaying();
}

int32_t GetVolumeEntry(ZUN_RESOURCE_INTERFACE* self, float* left, float* right) {
    return Owner(self)->GetStereoVolume(left, right);
}

int32_t SetVolumeEntry(ZUN_RESOURCE_INTERFACE* self, float left, float right) {
    return Owner(self)->ApplyStereoVolume(left, right);
}

int32_t IsPlayingEntry(ZUN_RESOURCE_INTERFACE* self) {
    return Owner(self)->IsSoundPlaying() ? 1 : 0;
}

int32_t SetEnvelopeEntry(ZUN_RESOURCE_INTERFACE* self, float left0, float right0, float left1,
                         float right1, float left2, float right2, float left3, float right3,
                         int32_t duration) {
    // Four points make exactly one cubic segment in EvaluateEnvelope: the volume starts at pair 0,
    // ends at pair 3, and pairs 1 and 2 bend the path. The array may live on the stack because
    // StartVolumeEnvelope copies it before its thread starts.
    const ZUNEnvelopePoint points[4] = {
        {left0, right0}, {left1, right1}, {left2, right2}, {left3, right3}};
    return Owner(self)->StartVolumeEnvelope(points, 4, duration);
}

void CancelEnvelopeEntry(ZUN_RESOURCE_INTERFACE* self) {
    Owner(self)->StopVolumeEnvelope();
}

int32_t IsEnvelopePendingEntry(ZUN_RESOURCE_INTERFACE* self) {
    return Owner(self)->IsEnvelopePending() ? 1 : 0;
}

// The table argument is ignored: these volumes are shared by the resources, not held in one.
float GetTotalVolumeEntry(ZUN_RESOURCE_INTERFACE*, int32_t index) {
    return ZUNResource::GetGlobalVolume(index);
}

int32_t SetTotalVolumeEntry(ZUN_RESOURCE_INTERFACE*, int32_t index, float volume) {
    return ZUNResource::SetGlobalVolume(index, volume);
}

int32_t SetResourceObjectEntry(ZUN_RESOURCE_INTERFACE* self, void* object, int32_t kind,
                               const char16_t* name) {
    // The void pointer must have been made from a QORObject pointer, since static_cast back to
    // another base would give a wrong address.
    return Owner(self)->SetResourceObject(static_cast<QORObject*>(object), kind, name);
}

void* GetResourceObjectEntry(ZUN_RESOURCE_INTERFACE* self) {
    return Owner(self)->resourceObject;
}

void FillResourceInterface(ZUN_RESOURCE_INTERFACE& table) {
    // The fields are filled by position. Several entries share one signature, such as stop, pause
    // and restart, so a swapped pair would still compile and call the wrong operation.
    table = {&LoadImageEntry,
             &LoadSoundEntry,
             &LoadMidiEntry,
             &AttachSoundEntry,
             &ReleaseEntry,
             &PlayRangeEntry,
             &StopEntry,
             &PauseEntry,
             &RestartEntry,
             &GetVolumeEntry,
             &SetVolumeEntry,
             &IsPlayingEntry,
             &SetEnvelopeEntry,
             &CancelEnvelopeEntry,
             &IsEnvelopePendingEntry,
             &GetTotalVolumeEntry,
             &SetTotalVolumeEntry,
             &SetResourceObjectEntry,
             &GetResourceObjectEntry};
}

} // namespace

void* ZUNResource::GetInterface(const char16_t* name) {
    // A null result means the name was not matched here, and the base class then gets its turn.
    if (void* table = interface_.Get(this, name, u"ZUN_RESOURCE_INTERFACE", &FillResourceInterface))
        return table;
    return ZUNObject::GetInterface(name);
}
