// The window's saved record and dump. The record holds what re-opens the window: how it
// was opened, its title, mode and size; the window itself opens again once the loaded
// context has bound its references.
#include "script/library/window/ZUNWindow.h"

#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <string>

// Writes the sprite part, the parent reference, the creation kind, the title and six plain words,
// in that order. Load reads them back by position alone, so a change here needs the same change
// there.
const char* ZUNWindow::Save(QORFileObject* file, ZUNContextCore* context) {
    if (const char* message = ZUNSprite::Save(file, context))
        return message;
    if (const char* message = parentWindowRef.Save(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    const std::uint32_t titleLength = title.GetLength();
    // The length goes ahead of the text because Load sizes its buffer from it; an empty title is a
    // zero length with no bytes after it.
    if (!WriteWord32(file, std::uint32_t(creationKind_)) || !WriteWord32(file, titleLength))
        return failed;
    if (titleLength && file->Write(title.GetBuffer(), titleLength) != titleLength)
        return failed;
    const std::uint32_t words[] = {cooperationFlags,           std::uint32_t(width),
                                   std::uint32_t(height),      std::uint32_t(bitsPerPixel),
                                   std::uint32_t(refreshRate), cursorVisible ? 1u : 0u};
    for (const std::uint32_t word : words)
        if (!WriteWord32(file, word))
            return failed;
    return nullptr;
}

// A title length the record cannot hold, or a negative one, fails before anything is
// allocated; the window stays closed.
const char* ZUNWindow::Load(QORFileObject* file, ZUNContextCore* context) {
    // The window closes before anything is read, and the pending kind is cleared with it, so a
    // load that fails halfway leaves CommitAllReference nothing to open.
    Close();
    loadedKind_ = ZUN_WINDOW_CLOSED;
    if (const char* message = ZUNSprite::Load(file, context))
        return message;
    if (const char* message = parentWindowRef.Load(file, context))
        return message;
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t kind = 0, titleLength = 0;
    if (!ReadWord32(file, &kind) || !ReadWord32(file, &titleLength))
        return failed;
    if (titleLength > 0x7FFFFFFF || titleLength > BytesLeft(file))
        return failed;
    std::string text(titleLength, '\0');
    if (titleLength && file->Read(text.data(), titleLength) != titleLength)
        return failed;
    // The words land in a local array first, so a record that ends early leaves the title, mode
    // and size fields unassigned.
    std::uint32_t words[6];
    for (std::uint32_t& word : words)
        if (!ReadWord32(file, &word))
            return failed;
    title = text.c_str();
    cooperationFlags = words[0];
    width = std::int32_t(words[1]);
    height = std::int32_t(words[2]);
    bitsPerPixel = std::int32_t(words[3]);
    refreshRate = std::int32_t(words[4]);
    cursorVisible = words[5] != 0;
    // Set last, once the whole record has been read: this value is what tells CommitAllReference
    // to open the window.
    loadedKind_ = std::int32_t(kind);
    return nullptr;
}

// Second half of loading. The parent reference has to be bound before the window opens, because a
// child window is opened on the object that reference leads to.
const char* ZUNWindow::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = ZUNSprite::CommitAllReference(context))
        return message;
    if (const char* message = parentWindowRef.CommitAllReference(context))
        return message;
    // The pending kind is taken and cleared at once, so a second commit does not open the window
    // again.
    const std::int32_t kind = loadedKind_;
    loadedKind_ = ZUN_WINDOW_CLOSED;
    // A window saved closed, or with a zero width or height, stays closed and still counts as
    // success.
    if (kind == ZUN_WINDOW_CLOSED || width == 0 || height == 0)
        return nullptr;
    creatingContext = MachineOf(context);
    creatingImage = creatingContext->image;
    hostEnvironment = creatingContext->environment;
    // Opening resets what it replaces: the stored values are taken first.
    const EString text(title.GetBuffer() ? title.GetBuffer() : "");
    const std::uint32_t flags = cooperationFlags;
    const std::int32_t w = width, h = height, depth = bitsPerPixel, rate = refreshRate;
    const bool cursor = cursorVisible;
    if (kind == ZUN_WINDOW_OWN_THREAD)
        OpenDisplay(text.GetBuffer(), flags, w, h, depth, rate, nullptr);
    else if (kind == ZUN_WINDOW_ON_PARENT)
        OpenChildWindow(text.GetBuffer(), w, h,
                        DynamicCastToWindow(ZUNReference::Follow(&parentWindowRef)), nullptr);
    // Put back after opening, which may have reset the flag.
    cursorVisible = cursor;
    return nullptr;
}

const char* ZUNWindow::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    if (!IsOpen())
        return nullptr;
    // A width of 640 and a height of 480 give "640x480".
    const std::string line = std::to_string(width) + "x" + std::to_string(height);
    out->Write(line.data(), unsigned(line.size()));
    return nullptr;
}
