/* A plug-in written in C against the shipped headers, for the Window tests: it opens a
 * script Window through its native table, fills nothing itself, and reports what each entry
 * answered. */
#include "script/library/sprite/ZUNSpriteInterface.h"
#include "script/library/window/ZUNWindowInterface.h"

#define EXPORT __attribute__((visibility("default")))

/* What WindowPluginDrive reports, one word each. */
enum {
    kSameTable,    /* asking in lower case gives the same table */
    kClosedHandle, /* no window before the open */
    kOpened,       /* CreateDisplay */
    kWidth,        /* GetDisplaySize */
    kHeight,
    kCooperation,  /* ChangeCooperationLevel with the flags it has */
    kQueued,       /* GetCommand after QueueCommand */
    kNotification, /* the command's numbers */
    kParameter,
    kCalled,     /* CallOnWindowThread's answer */
    kCallResult, /* what the function answered */
    kCursor,     /* IsCursorShown after ShowCursor(1) */
    kLocked,     /* Lock(-1) */
    kUnlocked,   /* Unlock */
    kResultCount
};

EXPORT int WindowPluginResultCount(void) {
    return kResultCount;
}

static int32_t Twice(void* data) {
    return 2 * *(int32_t*)data;
}

/* Opens the window and leaves it open; the command record's strings stay the caller's. */
EXPORT void* WindowPluginDrive(ZUN_OBJECT* object, int32_t* results, ZUN_WINDOW_COMMAND* command) {
    ZUN_WINDOW_INTERFACE* table =
        (ZUN_WINDOW_INTERFACE*)object->GetInterface(object, u"ZUN_WINDOW_INTERFACE");
    int32_t size[2] = {-1, -1};
    int32_t input = 21, output = 0;
    results[kSameTable] =
        table && object->GetInterface(object, u"zun_window_interface") == (void*)table;
    if (!table)
        return 0;
    results[kClosedHandle] = table->GetWindowHandle(table) == 0;
    results[kOpened] = table->CreateDisplay(table, "plug-in", 0, 72, 54, 0, 0);
    table->GetDisplaySize(table, size);
    results[kWidth] = size[0];
    results[kHeight] = size[1];
    results[kCooperation] = table->ChangeCooperationLevel(table, 0);
    table->QueueCommand(table, u"menu/ID_PLUGIN", 8, 9);
    results[kQueued] = table->GetCommand(table, command, 1000, 1);
    results[kNotification] = command->notification;
    results[kParameter] = command->parameter;
    results[kCalled] = table->CallOnWindowThread(table, &Twice, &input, &output, 0);
    results[kCallResult] = output;
    table->ShowCursor(table, 1);
    results[kCursor] = table->IsCursorShown(table);
    results[kLocked] = table->Lock(table, -1);
    results[kUnlocked] = table->Unlock(table);
    return table->GetWindowHandle(table);
}

/* Fills the open window's client image with the colour through the sprite table, under the
 * window's lock, and has it redrawn; 0, or 1 without an image. */
EXPORT int32_t WindowPluginFill(ZUN_OBJECT* object, uint32_t colour) {
    ZUN_WINDOW_INTERFACE* window =
        (ZUN_WINDOW_INTERFACE*)object->GetInterface(object, u"ZUN_WINDOW_INTERFACE");
    ZUN_SPRITE_INTERFACE* sprite =
        (ZUN_SPRITE_INTERFACE*)object->GetInterface(object, u"ZUN_SPRITE_INTERFACE");
    DAVImageInfo* image = sprite->GetImageInfo(sprite);
    if (!image || image->BitsPerPixel != 32)
        return 1;
    window->Lock(window, -1);
    sprite->SetBackColor(sprite, 0, 0);
    for (int32_t y = 0; y < image->Height; ++y) {
        uint32_t* row = (uint32_t*)(image->Pixels + (intptr_t)y * image->Pitch);
        for (int32_t x = 0; x < image->Width; ++x)
            row[x] = 0xFF000000u | colour;
    }
    sprite->UpdateRect(sprite, 0);
    window->Unlock(window);
    return 0;
}
