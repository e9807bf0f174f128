/*
 * Implements a script value that holds wide text. It can be copied, assigned, measured, cleared
 * and converted to text or to a truth value, while its operators and comparisons answer with an
 * error message.
 */
#include "script/runtime/ZUNString.h"

#include "runtime/EPtrArray.h"
#include "script/runtime/ZUNContext.h"
#include "script/runtime/ZUNMessages.h"
#include "script/runtime/ZUNReference.h"

ZUNString::ZUNString() {
    typeCode = typeString;
}

ZUNString::ZUNString(const char16_t* initial) : ZUNString() {
    text = initial;
}

const char16_t* ZUNString::GetTypeName() const {
    return u"String";
}

ZUNObject* ZUNString::Duplicate() {
    return new ZUNString(text.GetBuffer());
}

const char* ZUNString::Move(ZUNContext* context, ZUNObject* source) {
    return context->ApplyToReached(source, ZUNMessage(ZUNMessageId::NoSourceObject),
                                   [this](ZUNObject* reached) -> const char* {
                                       // Another String hands over its text directly; a value of
                                       // another type writes its text form into this one, and its
                                       // error, if it has one, becomes the result of the move.
                                       if (reached->typeCode != typeString)
                                           return reached->ConvertToString(&text);
                                       text = static_cast<ZUNString*>(reached)->text;
                                       return nullptr;
                                   });
}

const char* ZUNString::UnaryOperate(ZUNContext*, int) {
    return ZUNMessage(ZUNMessageId::UndefinedStringUnary);
}

const char* ZUNString::Operate(ZUNContext*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedStringOperation);
}

const char* ZUNString::Compare(ZUNContext*, int*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedStringCompare);
}

// Truth depends on the length alone, not on a number as in the base class, so the text "0" is
// true.
const char* ZUNString::ConvertToBoolean(int* out) {
    *out = text.GetLength() ? ZUN_TRUE : ZUN_FALSE;
    return nullptr;
}

const char* ZUNString::SizeOf(std::int64_t* out) {
    *out = text.GetLength();
    return nullptr;
}

const char* ZUNString::ConvertToString(EWideString* out) {
    // Asked to convert into its own text, the string has nothing to do.
    if (out != &text)
        *out = text;
    return nullptr;
}

void ZUNString::ClearContents(ZUNContext*) {
    text.FreeString();
}

ZUNString* ZUNStringPool::Allocate(EPtrArray* pool) {
    // An empty pool gives null. The cast is unchecked, so the pool must hold Strings and nothing
    // else.
    if (void* last = pool->PopLast())
        return static_cast<ZUNString*>(last);
    return new ZUNString;
}
