/*
 * Implements a script object that loads a skin file, offers the skin's objects to scripts as
 * Resource variables and builds form pages from them on sprites. The base form manager holds the
 * loaded objects, while the variables and the sprites only borrow them. Every removal therefore
 * runs in a fixed order: sprites showing a page let go, variables drop their pointers, and the
 * base deletes last. A saved record holds just the skin's file name, and loading it opens that
 * file again.
 */
#include "script/library/sprite/ZUNResourceManager.h"

#include "runtime/EDescription.h"
#include "runtime/EString.h"
#include "runtime/EnvironmentLock.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kUnknownMember =
    "ResourceManager 型の定義されていないメンバ関数を呼び出そうとしています。";
const char* const kInvalidMember =
    "ResourceManager 型の定義されていないメンバ関数を呼び出そうとしました。";
const char* const kNoSprite = "Sprite オブジェクトが指定されていません。";

constexpr int kOpenForReading = QOR_FILE_READ | QOR_FILE_SHARE_READ;

// LoadResource(skin file name or File).
const char* LoadResource(ZUNResourceManager& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    QORFileObject* open = nullptr;
    EWideString name;
    // Fills in one of the two: an already open file, or a name to be opened through the context.
    if (const char* error = GetFileOrNameArgument(arguments, 1, &open, &name))
        return error;
    if (open) {
        EDescription description;
        // The qualified name calls the base loader directly, without virtual dispatch. Only the
        // path by name, through LoadSkinByName, records a skinName.
        return PushPooledInteger(context,
                                 self.EFormResourceManager::LoadResource(open, &description));
    }
    return PushPooledInteger(context, self.LoadSkinByName(name.GetBuffer(), context));
}

// DeleteContents().
const char* DeleteContents(ZUNResourceManager& self, ZUNContextCore* context,
                           EPtrArray* arguments) {
    if (const char* error = ZUNContextCore::VerifyArgumentCount(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    // The script's DeleteContents maps to DeleteSkin, which removes the variables and the name
    // too, and not to the method of the same name, which keeps both.
    self.DeleteSkin();
    return PushPooledInteger(context, 0);
}

// CreateFormPage(sprite, page name).
const char* CreateFormPage(ZUNResourceManager& self, ZUNContextCore* context,
                           EPtrArray* arguments) {
    if (const char* error = ZUNContextCore::VerifyArgumentCount(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    ZUNSprite* sprite =
        DynamicCastToSprite(ZUNContextCore::GetObjectArgument(arguments, 1, u"Sprite"));
    // A missing sprite is a script error with a message, whereas an unknown page is reported as
    // the result 1 by BuildFormPage.
    if (!sprite)
        return kNoSprite;
    EWideString page;
    if (const char* error = ZUNContextCore::GetStringArgument(&page, arguments, 2, nullptr))
        return error;
    return PushPooledInteger(context, self.BuildFormPage(sprite, page.GetBuffer()));
}

// The position of a handler is its function number and must match the order of g_MemberNames.
constexpr ZUNLibraryHandler<ZUNResourceManager> kHandlers[] = {&LoadResource, &DeleteContents,
                                                               &CreateFormPage};

const ZUNClassMembers<ZUNResourceManager> kMembers =
    MakeClassMembers(&ZUNResourceManager::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

// GetBuffer can be null, so callers that need a readable string get an empty one instead.
const char16_t* TextOf(const EWideString& text) {
    return text.GetBuffer() ? text.GetBuffer() : u"";
}

} // namespace

ZUNStrTagArray* ZUNResourceManager::g_MemberTable = nullptr;
const char16_t* const ZUNResourceManager::g_MemberNames[] = {u"LoadResource", u"DeleteContents",
                                                             u"CreateFormPage", nullptr};

ZUNResourceManager::ZUNResourceManager() {
    // An object to scripts, not a name space.
    typeCode = typeObject;
}

// The skin must go here, while this is still a ZUNResourceManager: once the base destructors run,
// virtual calls no longer reach this class, and the sprites would not be told to let go.
ZUNResourceManager::~ZUNResourceManager() {
    DeleteSkin();
}

ZUNObject* ZUNResourceManager::Create(ZUNContext*) {
    return new ZUNResourceManager;
}

// The copy starts without a skin; neither the variables nor the file name are carried over.
ZUNObject* ZUNResourceManager::Duplicate() {
    return new ZUNResourceManager;
}

const char* ZUNResourceManager::QueryMemberFunction(ZUNContextCore*, int* function,
                                                    const char16_t* name) {
    return kMembers.Query(function, name);
}

const char* ZUNResourceManager::CallMemberFunction(ZUNContextCore* context, int function,
                                                   EPtrArray* arguments) {
    return kMembers.Call(*this, context, function, arguments);
}

// ---- skins ----

void ZUNResourceManager::DeleteSkin() {
    // The variables only borrow the skin's objects: they go first.
    ZUNGlobal::DeleteAll();
    DeleteContents();
    skinName.FreeString();
}

// Takes the skin's objects away from their borrowers and then deletes them. The script variables
// stay in place with a null object, and skinName is kept; DeleteSkin removes those as well.
void ZUNResourceManager::DeleteContents() {
    // Pages built from the skin show its objects: their sprites let go of them first.
    std::vector<ZUNSprite*> pages;
    {
        // The guard covers only the walk along the referrers. The sprites are collected first and
        // released afterwards, so that changes ReleaseResource makes to the reference list cannot
        // disturb the loop.
        EnvironmentLockGuard guard;
        // A sprite may refer to this manager for other reasons. Only a reference that is the
        // sprite's own resourceManagerRef, which BuildFormPage sets, marks a page built from this
        // skin.
        for (ZUNReference* referrer = firstReferrer; referrer; referrer = referrer->nextReferrer)
            if (ZUNSprite* sprite = DynamicCastToSprite(referrer->parent);
                sprite && referrer == &sprite->resourceManagerRef)
                pages.push_back(sprite);
    }
    for (ZUNSprite* sprite : pages)
        sprite->ReleaseResource();
    for (unsigned i = 0; i < elements.GetCount(); ++i) {
        ZUNResource* variable = DynamicCastToResource(elements.GetAt(i));
        // Other kinds of Resource, and values that are no Resource, are left untouched.
        if (variable && variable->resourceKind == ZUN_RESOURCE_NOTHING)
            variable->resourceObject = nullptr;
    }
    // Comes last because the pointers cleared above lead to the objects deleted here.
    EFormResourceManager::DeleteContents();
}

QORFileObject* ZUNResourceManager::OpenResourceFile(const char16_t* name, ZUNContextCore* context) {
    return OpenScriptFile(name, context, kOpenForReading);
}

int ZUNResourceManager::LoadSkinByName(const char16_t* name, ZUNContextCore* context) {
    // The old contents go before the new file is opened, so a name that cannot be opened answers 1
    // and leaves no skin loaded.
    DeleteContents();
    std::unique_ptr<QORFileObject> file(OpenResourceFile(name, context));
    if (!file)
        return 1;
    EDescription description;
    const QORRESULT result = EFormResourceManager::LoadResource(file.get(), &description);
    // Save writes this name. It is set whatever the loader answered, and Load clears it again
    // through DeleteSkin when the result is not 0.
    skinName = name ? name : u"";
    return int(result);
}

QORRESULT ZUNResourceManager::AddResource(const char16_t* name, QORObject* resource) {
    // The Resource borrows the skin's object.
    AddVariable(name, new ZUNResource(resource));
    // The same pointer now sits in both the variable and the base manager, which is why
    // DeleteContents has to clear the variable before the base deletes the object.
    return EFormResourceManager::AddResource(name, resource);
}

int ZUNResourceManager::BuildFormPage(ZUNSprite* sprite, const char16_t* pageName) {
    // Both the sprite and the page are checked before anything changes, so an unknown page name
    // leaves the sprite showing what it did.
    EDescription* page = sprite ? FindPage(pageName) : nullptr;
    if (!page)
        return 1;
    sprite->ReleaseResource();
    sprite->SetPriorityCounter(0);
    // The objects are created only if the page base succeeded. A failure at this point comes after
    // the sprite has already given up its earlier resources.
    if (CreatePageBase(sprite, page) != QOR_SUCCESS || CreateObjects(sprite, page) != QOR_SUCCESS)
        return 1;
    sprite->formPageName = pageName ? pageName : u"";
    // DeleteContents finds the sprite through this reference; without it the sprite would go on
    // using the skin's objects after they were deleted.
    sprite->resourceManagerRef.SetReferent(this, nullptr);
    sprite->childAttributes.RemoveAllElements(nullptr);
    return 0;
}

// ---- the saved record ----

const char* ZUNResourceManager::Save(QORFileObject* file, ZUNContextCore*) {
    // The length counts 16-bit units, not bytes: a name of 4 characters is stored as the number 4
    // followed by 8 bytes. For an empty name the length 0 is the whole record, and the buffer,
    // which may be null, is not touched.
    const std::uint32_t length = skinName.GetLength();
    const unsigned bytes = length * 2;
    if (!WriteWord32(file, length) || (bytes && file->Write(skinName.GetBuffer(), bytes) != bytes))
        return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    return nullptr;
}

const char* ZUNResourceManager::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t length = 0;
    if (!ReadWord32(file, &length))
        return failed;
    // A record without a name is valid and means that no skin was loaded.
    if (length == 0) {
        DeleteContents();
        return nullptr;
    }
    // A negative or over-long name is no record; a stored name is opened only through the
    // loading context, which keeps it inside the script's folders.
    std::u16string name;
    // The first limit also keeps the 32-bit `length * 2` below from wrapping, since 0x7FFFFFFF
    // doubled is 0xFFFFFFFE. The second keeps the string from being resized beyond what the file
    // can fill.
    if (length > 0x7FFFFFFF || std::uint64_t(length) * 2 > BytesLeft(file) || !context) {
        DeleteSkin();
        return failed;
    }
    name.resize(length);
    if (file->Read(name.data(), length * 2) != length * 2) {
        DeleteSkin();
        return failed;
    }
    // A file that cannot be opened and one the loader rejects both fail the load, and DeleteSkin
    // then leaves the manager empty.
    if (LoadSkinByName(name.c_str(), context) != 0) {
        DeleteSkin();
        return failed;
    }
    return nullptr;
}

const char* ZUNResourceManager::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    // The wide name is converted to a narrow string for the dump, and the result is checked for a
    // null buffer once more.
    const EString name(TextOf(skinName));
    const std::string line =
        std::string("skin file = \"") + (name.GetBuffer() ? name.GetBuffer() : "") + "\"";
    out->Write(line.data(), unsigned(line.size()));
    return nullptr;
}
