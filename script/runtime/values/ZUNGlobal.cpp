/*
 * Keeps script variables as two parallel lists, the values in the inherited Array and the names in
 * a tag list, so that one position serves both. Adding, deleting, saving and loading treat the two
 * together, since a name without its value would shift later lookups. A name lookup searches the
 * names and gives a position for the values. A script's member call is first turned into a number
 * by QueryMemberFunction, and CallMemberFunction then runs that number.
 */
#include "script/runtime/values/ZUNGlobal.h"

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNContainerSupport.h"
#include "script/runtime/object/ZUNNamespaceDump.h"
#include "script/runtime/values/ZUNString.h"

#include <string_view>

ZUNGlobal::~ZUNGlobal() {
    delete ownedObject;
}

int ZUNGlobal::AddVariable(const char16_t* name, ZUNObject* object) {
    if (elements.Add(object) < 0)
        return 1;
    // The object is already in the list, so a failed name must take it out again: with three
    // variables before, the new one sits at index 3 and RemoveAt(3) brings the count back to
    // three.
    if (variableNames.AddTagCopy(name) < 0) {
        elements.RemoveAt(elements.GetCount() - 1);
        return 1;
    }
    return 0;
}

void ZUNGlobal::DeleteAll() {
    elements.DeleteAll();
    variableNames.DeleteAll();
}

const char16_t* ZUNGlobal::GetTypeName() const {
    return u"Global";
}

const char* ZUNGlobal::GetElementIndexByName(int* index, const char16_t* name) {
    *index = variableNames.Find(name);
    // Unlike a Hash, an unknown name is an error here and adds nothing.
    return *index < 0 ? ZUNMessage(ZUNMessageId::IndexOutOfRange) : nullptr;
}

const char* ZUNGlobal::GetElementIndex(int* index, int subscript) {
    *index = subscript;
    return nullptr;
}

namespace {

// The values double as positions in kMemberNames, so both must keep the same order; memberCount
// stays last to size the table.
enum GlobalMember { memberGetLength, memberGetTagName, memberIsEmpty, memberCount };

constexpr const char16_t* kMemberNames[memberCount] = {u"GetLength", u"GetTagName", u"IsEmpty"};

constexpr std::int64_t kScriptTrue = -1;
constexpr std::int64_t kScriptFalse = 0;

} // namespace

ZUNObject* ZUNGlobal::Duplicate() {
    auto* copy = new ZUNGlobal;
    if (!copy)
        return nullptr;
    copy->AppendFrom(*this, 0, -1);
    for (unsigned i = 0; i < variableNames.GetCount(); ++i)
        copy->variableNames.AddTagCopy(variableNames.GetName(i));
    return copy;
}

const char* ZUNGlobal::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    const std::u16string_view wanted = name ? name : u"";
    for (int i = 0; i < memberCount; ++i) {
        if (wanted == kMemberNames[i]) {
            *function = i;
            return nullptr;
        }
    }
    return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
}

const char* ZUNGlobal::CallMemberFunction(ZUNContextCore* context, int function,
                                          EPtrArray* arguments) {
    switch (function) {
    case memberGetLength:
        return context->PushResult(new ZUNInteger(elements.GetCount()));
    case memberGetTagName: {
        std::int32_t position = 0;
        if (const char* error =
                ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
            return error;
        if (const char* error = ZUNContextCore::GetIntegerArgument(&position, arguments, 1, 0))
            return error;
        // A negative position skips the lookup, since as unsigned it would become a huge index; a
        // null name from either way is pushed as empty text.
        const char16_t* name = position < 0 ? nullptr : variableNames.GetName(unsigned(position));
        return context->PushResult(new ZUNString(name ? name : u""));
    }
    case memberIsEmpty: {
        EWideString name;
        if (const char* error =
                ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
            return error;
        if (const char* error = ZUNContextCore::GetStringArgument(&name, arguments, 1, nullptr))
            return error;
        // Only the names are searched, so a variable that exists but holds no object still answers
        // false.
        const bool absent = variableNames.Find(name.GetBuffer() ? name.GetBuffer() : u"") < 0;
        return context->PushResult(new ZUNInteger(absent ? kScriptTrue : kScriptFalse));
    }
    default:
        return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
    }
}

const char* ZUNGlobal::Save(QORFileObject* file, ZUNContextCore* context) {
    // Load reads the names before the Array part, so this order is part of the saved format.
    if (const char* error = variableNames.Save(file))
        return error;
    return ZUNArray::Save(file, context);
}

// The Array part replaces the variables, so the names are replaced too, keeping one name a
// variable.
const char* ZUNGlobal::Load(QORFileObject* file, ZUNContextCore* context) {
    variableNames.DeleteAll();
    if (const char* error = variableNames.LoadWhole(file, context))
        return error;
    return ZUNArray::Load(file, context);
}

const char* ZUNGlobal::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    WriteDumpText(out, DumpCountLine(elements.GetCount()));
    for (unsigned i = 0; i < elements.GetCount(); ++i)
        DumpNamedSlot(out, depth, i, variableNames.GetName(i), elements.GetAt(i), context);
    return nullptr;
}
