// The script class "InputFilter": the engine's input filter offered to scripts. A script
// loads the filter's mapping of input events to commands from a description file, opens the
// filter on a script Window (on the window itself, or through its sprite host, which maps
// mouse positions to image coordinates), then takes the queued events one by one and reads
// joysticks and the cursor. The window is held by a reference, so the filter is saved with
// a context and opened again once the loaded context has bound its references.
#pragma once

#include "display/EInputFilter.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/input/ZUNInputFilterInterface.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNReference.h"

#include <atomic>
#include <cstdint>

class ZUNContext;
class ZUNWindow;

// How the filter is open.
constexpr std::int32_t ZUN_FILTER_CLOSED = 0;
constexpr std::int32_t ZUN_FILTER_ON_WINDOW = 1;
constexpr std::int32_t ZUN_FILTER_ON_HOST = 2;
// A saved settings text longer than this fails the load before anything is allocated.
constexpr std::uint32_t ZUN_FILTER_MAX_SETTINGS_TEXT = 16u << 20;

class ZUNInputFilter : public ZUNObject, public EInputFilter {
public:
    ZUNInputFilter();
    ~ZUNInputFilter() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNInputFilter, ZUNObject, EInputFilter)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    const char16_t* GetTypeName() const override { return u"InputFilter"; }
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    // A record cut short, or a settings text longer than the record or the bound, fails.
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    // "ZUN_INPUT_FILTER_INTERFACE" (ASCII case ignored): the table for plug-ins, made on the
    // first request and freed with the filter.
    void* GetInterface(const char16_t* name) override;

    // The description file through the context's file services (base directory, archives,
    // search paths) read by the filter's checked settings reader: its result, or 1 with the
    // settings unchanged when the file cannot be opened or read.
    virtual int LoadSettingsByName(const char16_t* name, ZUNContextCore* context);
    // The settings of other (written out and read back); 0, or ReadSettings' failure.
    int CopySettingsFrom(ZUNInputFilter& other);

    // Opens on the window in the mode: at once when its sprite host exists, else when the
    // window opens. The reference is the caller's to set.
    int OpenOn(ZUNWindow* window, std::int32_t mode);
    // Called by the window once its native window exists.
    void AttachPending(ZUNWindow* window);
    // The window it waits on is going.
    void WindowGone(ZUNWindow* window) { pendingOn_.compare_exchange_strong(window, nullptr); }
    // Takes the filter off its window and clears the reference and the mode.
    void CloseOnWindow(ZUNContextCore* context);
    // Takes the filter off its window and clears the mode; the reference stays.
    int CloseKeepingReference();
    std::int32_t GetOpenMode() const { return openMode_; }
    unsigned GetQueueLimit() const { return queueLimit_; }
    ZUNWindow* GetTargetWindow();

    ZUNReference windowReference;

private:
    void ForgetPending();

    std::int32_t openMode_ = ZUN_FILTER_CLOSED;
    // The window this filter waits on to open, if any.
    std::atomic<ZUNWindow*> pendingOn_{nullptr};
    ZUNLibraryInterface<ZUN_INPUT_FILTER_INTERFACE> interface_;
};
