// The script class "ResourceManager": loads a skin (an archive holding its description) and
// builds the skin's form pages on script sprites. Every resource of a loaded skin also
// becomes a named variable of the manager holding a Resource over it, so a script reaches
// a skin's image by its identifier as a member of the manager.
#pragma once

#include "runtime/EWideString.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "sprite/EFormResourceManager.h"

class QORFileObject;
class ZUNContext;
class ZUNSprite;

class ZUNResourceManager : public ZUNGlobal, public EFormResourceManager {
public:
    ZUNResourceManager();
    ~ZUNResourceManager() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNResourceManager, ZUNGlobal, EFormResourceManager)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    const char16_t* GetTypeName() const override { return u"ResourceManager"; }
    // A new, empty manager.
    ZUNObject* Duplicate() override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    // The skin's name only: a loaded manager reads its skin again by that name.
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // Only through the loading context's file services; a record whose name cannot be there
    // fails with the manager left empty.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // Every variable and the skin's content go.
    virtual void DeleteSkin();
    // Through the context's file services when there is one, else a disk file; null when
    // it cannot be opened.
    virtual QORFileObject* OpenResourceFile(const char16_t* name, ZUNContextCore* context);

    // The form manager's content is replaced; the variables of earlier skins stay. 0, 1 when
    // the file cannot be opened, or the skin reader's code.
    int LoadSkinByName(const char16_t* name, ZUNContextCore* context);
    // The pages built from the skin that goes are released from their sprites, and its
    // variables keep their names but let go of its objects, which are deleted here.
    void DeleteContents() override;
    // Each skin resource also becomes a Resource variable under its identifier.
    QORRESULT AddResource(const char16_t* name, QORObject* resource) override;
    // The page's controls replace the sprite's content: 0, or 1 for a page the skin lacks
    // (the sprite unchanged) or one that cannot be built.
    int BuildFormPage(ZUNSprite* sprite, const char16_t* pageName);

    EWideString skinName;
};
