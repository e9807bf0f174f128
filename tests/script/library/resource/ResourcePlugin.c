/* A plug-in written in C against the shipped headers, for the Resource tests: it drives a
 * script Resource through its native table and reports what each entry answered. */
#include "script/library/resource/ZUNResourceInterface.h"

#define EXPORT __attribute__((visibility("default")))

/* What ResourcePluginDrive reports, one word each. */
enum {
    kSameTable,  /* asking twice gives the same table */
    kLoadImage,  /* LoadImage by name through the host's context */
    kLoadSound,  /* LoadSound by name, threshold 0 */
    kPlay,       /* PlayRange(0, -1, no loop, own rewind point, group 1) */
    kPlaying,    /* IsPlaying right after */
    kVolumeLeft, /* GetVolume after SetVolume(0.5, 0.25), times 100 */
    kVolumeRight,
    kEnvelope,       /* SetEnvelope with duration 0 */
    kEnvelopeLeft,   /* GetVolume after it: the fourth point, times 100 */
    kPending,        /* IsEnvelopePending */
    kStop,           /* Stop */
    kStoppedPlaying, /* IsPlaying after Stop */
    kGroup,          /* GetTotalVolume(1) after SetTotalVolume(1, 0.75), times 100 */
    kBadGroup,       /* SetTotalVolume(9, 1) */
    kResultCount
};

EXPORT int ResourcePluginResultCount(void) {
    return kResultCount;
}

static int Hundredths(float value) {
    return (int)(value * 100.0f + 0.5f);
}

static ZUN_RESOURCE_INTERFACE* TableOf(ZUN_OBJECT* object) {
    return (ZUN_RESOURCE_INTERFACE*)object->GetInterface(object, u"ZUN_RESOURCE_INTERFACE");
}

/* Loads the image and answers its content object, which stays the resource's. */
EXPORT void* ResourcePluginLoadImage(ZUN_OBJECT* object, ZUNPluginHostTable* host,
                                     const char16_t* imageName, int32_t* results) {
    ZUN_RESOURCE_INTERFACE* table = TableOf(object);
    results[kSameTable] =
        table && object->GetInterface(object, u"zun_resource_interface") == (void*)table;
    if (!table)
        return 0;
    results[kLoadImage] = table->LoadImage(table, imageName, host);
    return table->GetResourceObject(table);
}

/* Loads a sound in place of the image and plays it, with volumes and an envelope. */
EXPORT void ResourcePluginDrive(ZUN_OBJECT* object, ZUNPluginHostTable* host,
                                const char16_t* soundName, int32_t* results) {
    ZUN_RESOURCE_INTERFACE* table = TableOf(object);
    float left = 0, right = 0;
    if (!table)
        return;
    results[kLoadSound] = table->LoadSound(table, soundName, 0, host);
    results[kPlay] = table->PlayRange(table, 0, -1, 0, -1, 1);
    results[kPlaying] = table->IsPlaying(table);
    table->SetVolume(table, 0.5f, 0.25f);
    table->GetVolume(table, &left, &right);
    results[kVolumeLeft] = Hundredths(left);
    results[kVolumeRight] = Hundredths(right);
    results[kEnvelope] =
        table->SetEnvelope(table, 1.0f, 1.0f, 0.9f, 0.9f, 0.8f, 0.8f, 0.3f, 0.6f, 0);
    table->GetVolume(table, &left, &right);
    results[kEnvelopeLeft] = Hundredths(left);
    results[kPending] = table->IsEnvelopePending(table);
    results[kStop] = table->Stop(table);
    results[kStoppedPlaying] = table->IsPlaying(table);
    table->SetTotalVolume(table, 1, 0.75f);
    results[kGroup] = Hundredths(table->GetTotalVolume(table, 1));
    results[kBadGroup] = table->SetTotalVolume(table, 9, 1.0f);
    table->SetTotalVolume(table, 1, 1.0f);
}
