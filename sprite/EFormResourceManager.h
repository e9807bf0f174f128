// Turns a skin into live controls. A skin is an archive holding the description
// "system.inf" and the image and sound files it names. The manager loads every declared
// resource into a table of named objects, keeps copies of the declared styles and of the
// page definitions, and builds any page on request into an interface the caller supplies.
// Errors of loading and building go to ReportError and never stop a page being built.
#pragma once

#include "image/DAVImage.h"
#include "image/DAVImageInfo.h"
#include "runtime/EDescription.h"
#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "runtime/QORObject.h"
#include "runtime/QORResult.h"
#include "sprite/ESkinStyle.h"

#include <cstdint>
#include <memory>

class EAnimationSprite;
class EStaticTextSprite;
class EProgressBarSprite;
class EStaticFrameSprite;
class EButtonSprite;
class EComboListSprite;
class EListViewSprite;
class EScrollBarSprite;
class ETextEditSprite;
class ESpriteInterface;
class HKOMAArchive;
class QORFileObject;

// Object elements nest at most this deep while a page is built.
constexpr std::int32_t FormMostNesting = 16;
// Nested pages built under one outermost page at most: every level may hold many object
// elements, so depth alone would let a small skin ask for an exponential number of pages.
constexpr std::int32_t FormMostNestedPages = 1024;
// The background sprite's priority: under every control.
constexpr std::int32_t FormBackgroundPriority = 0x7FFFFFFF;

// Sound load modes chosen by way "auto": whole below this many samples, else streamed.
constexpr std::uint32_t FormWholeSoundSamples = 100000;

class EFormResourceManager : public QORObject {
    QOR_DECLARE_CLASS(EFormResourceManager, QORObject)

public:
    // One entry of a table: a key and the object it owns.
    class ENamedEntry : public QORObject {
    public:
        ~ENamedEntry() override { delete object; }
        EWideString key;
        QORObject* object = nullptr;
    };
    // Kept in code-unit order of the keys; a new entry goes in front of those of an equal
    // key, so a lookup finds the latest.
    class ENamedTable : public EObjArray<ENamedEntry> {
    public:
        // The first entry of the key, or -1.
        int Find(const char16_t* key) const;
        // Takes the object (deleted when memory runs out).
        void InsertFront(const char16_t* key, QORObject* object);
        // The object of an equal key is replaced (and deleted), else one is inserted.
        void Replace(const char16_t* key, QORObject* object);
        QORObject* FindObject(const char16_t* key) const;

    private:
        unsigned LowerBound(const char16_t* key) const;
    };

    EFormResourceManager() = default;
    ~EFormResourceManager() override;
    EFormResourceManager(const EFormResourceManager&) = delete;
    EFormResourceManager& operator=(const EFormResourceManager&) = delete;

    virtual void DeleteContents();
    // The sink of every load and build message; the base traces it.
    virtual void ReportError(const char* message);
    // Null, or the fixed text of the first failure. The parsed document stays in
    // `description`; the manager keeps copies of what it needs.
    virtual QORRESULT LoadResource(QORFileObject* file, EDescription* description);
    virtual QORRESULT LoadResourceElements(EDescription* element, HKOMAArchive* archive);
    // 0 when loaded, else 1 (an image is still registered with a placeholder).
    virtual QORRESULT LoadResourceElement(EDescription* element, HKOMAArchive* archive);
    // Takes the resource.
    virtual QORRESULT AddResource(const char16_t* name, QORObject* resource);
    virtual QORObject* FindResource(const char16_t* name);
    virtual QORRESULT LoadStyleElements(EDescription* element);
    virtual QORRESULT DeclareStyle(EDescription* element);
    virtual EDescription* FindStyle(const char16_t* id);
    // 0, or 1 when the background names no image resource.
    virtual QORRESULT CreatePageBase(ESpriteInterface* page, EDescription* element);
    virtual QORRESULT CreateObjects(ESpriteInterface* page, EDescription* element);
    // 0, or 1 when no control was built.
    virtual QORRESULT CreateObjectEntry(ESpriteInterface* page, EDescription* element);
    // The new control, not yet added, or null.
    virtual ESpriteInterface* CreateObject(ESpriteInterface* page, EDescription* element);
    virtual EAnimationSprite* CreateImageObject(ESpriteInterface* page, EDescription* element);
    virtual ESpriteInterface* CreateObjectReference(ESpriteInterface* page, EDescription* element);
    // The styled controls; null after reporting why none was built.
    virtual EStaticFrameSprite* CreateStaticFrame(ESpriteInterface* page, EDescription* element);
    virtual EStaticTextSprite* CreateStaticText(ESpriteInterface* page, EDescription* element);
    virtual EProgressBarSprite* CreateProgressBar(ESpriteInterface* page, EDescription* element);
    virtual EButtonSprite* CreateButton(ESpriteInterface* page, EDescription* element);
    // Linked to the page's control named by an id ending in "_VSB" or "_HSB".
    virtual EScrollBarSprite* CreateScrollBar(ESpriteInterface* page, EDescription* element);
    virtual ETextEditSprite* CreateEditText(ESpriteInterface* page, EDescription* element);
    virtual EListViewSprite* CreateListView(ESpriteInterface* page, EDescription* element);
    virtual EComboListSprite* CreateComboList(ESpriteInterface* page, EDescription* element);
    // Controls of tags the manager does not know; none here.
    virtual ESpriteInterface* CreateCustomObject(ESpriteInterface* page, EDescription* element);

    void LoadWindowDefinitions(EDescription* skin);
    void DeletePages();
    // The page element, or null; index (when given) receives its place or -1.
    EDescription* FindPage(const char16_t* id, int* index = nullptr);

    // "name" or "name:RECT(x, y, w, h)". The rectangle when one was read, with the
    // resource; null with the resource (or null) otherwise. A malformed rectangle resolves
    // to nothing at all.
    ImageExtent* ParseImageReference(const char16_t* text, DAVAnimation** resource,
                                     ImageExtent* rectangle);
    // The resource's image, or `view` filled for the clipped rectangle; null when the
    // reference does not resolve or the rectangle lies wholly outside.
    DAVImageInfo* GetImageResource(const char16_t* reference, DAVImageInfo* view);
    // The image of the element's attribute, with a new view from the area when the
    // reference has a rectangle.
    DAVImageInfo* LoadImageAttribute(EDescription* element, const char16_t* name,
                                     EImageViewArea& views);

    // Style readers: the record is cleared first; 0, or 1 after reporting what is missing.
    static void LoadTextStyle(ETextStyle* style, EDescription* element);
    QORRESULT LoadFrameStyle(EFrameStyle* style, EDescription* element, EImageViewArea& views);
    QORRESULT LoadProgressBarStyle(EProgressBarStyle* style, EDescription* element,
                                   EImageViewArea& views);
    QORRESULT LoadButtonStyle(EButtonStyle* style, EDescription* element, EImageViewArea& views);
    QORRESULT LoadScrollBarStyle(EScrollBarStyle* style, EDescription* element,
                                 EImageViewArea& views);
    QORRESULT LoadEditStyle(EEditStyle* style, EDescription* element, EImageViewArea& views);
    QORRESULT LoadListViewStyle(EListViewStyle* style, EDescription* element);
    QORRESULT LoadComboListStyle(EComboListStyle* style, EDescription* element,
                                 EImageViewArea& views);

    std::int32_t GetNestingDepth() const { return nesting_; }
    unsigned GetResourceCount() const { return resources_.GetCount(); }
    unsigned GetStyleCount() const { return styles_.GetCount(); }
    unsigned GetPageCount() const { return pages_.GetCount(); }

private:
    QORRESULT ReadSkin(HKOMAArchive& archive, EDescription* description);
    QORRESULT LoadImageElement(EDescription* element, HKOMAArchive* archive);
    QORRESULT LoadSoundElement(EDescription* element, HKOMAArchive* archive);
    // The load mode of way "auto", or -1 when the entry is no usable sound.
    int ProbeSoundMode(HKOMAArchive* archive);
    void GiveBackground(ESpriteInterface* page, const EWideString& background);
    // The declared style of the element's style attribute; null after reporting it
    // missing for the kind.
    EDescription* FindControlStyle(EDescription* element, const char* kind);
    // Every styled control is built the same way: its declared style found and read into a
    // record by `load` (record, declared element, views), then a new control built from
    // the record by `build` (control, record), which also takes the element's sizes. Null,
    // with nothing left behind, when any step fails.
    template <class Control, class Style, class Load, class Build>
    std::unique_ptr<Control> BuildControl(EDescription* element, const char* kind, Load load,
                                          Build build) {
        EDescription* declared = FindControlStyle(element, kind);
        if (!declared)
            return nullptr;
        // The record's image views live until the control has copied what it shows.
        EImageViewArea views;
        Style style{};
        if (load(&style, declared, views) != QOR_SUCCESS)
            return nullptr;
        std::unique_ptr<Control> control(new Control);
        if (!control || build(*control, style) != QOR_SUCCESS)
            return nullptr;
        return control;
    }
    void ApplyControlPlacement(ESpriteInterface* control, EDescription* element);
    // The left, right and way images of the child; false after reporting `missing`
    // without it.
    bool LoadBarImages(EDescription* element, const char16_t* tag, const char* missing,
                       DAVImageInfo** left, DAVImageInfo** right, DAVImageInfo** way,
                       EImageViewArea& views);
    QORRESULT LoadArrowButton(EButtonStyle* style, EDescription* element, EImageViewArea& views);
    // The part's declared style, else the part element itself.
    EDescription* PartStyle(EDescription* part);
    QORRESULT LoadComboParts(EComboListStyle* style, EDescription* element, EImageViewArea& views);
    QORRESULT LoadScrollStates(EScrollBarStyle* style, EDescription* element,
                               EImageViewArea& views);

    ENamedTable resources_;
    ENamedTable styles_;
    ENamedTable pages_;
    std::int32_t nesting_ = 0;
    // Nested pages built under the outermost page being built.
    std::int32_t nestedPages_ = 0;
};
