// The native value classes a target image of a real program declares, as far as the
// compiler's operators look them up.
#pragma once

#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"

#include <string>

namespace compilertest {

// The image's native classes Integer and Real with an operator function of one argument of
// their own type for every binary, comparison and assignment operator and a constructor from
// their own type, as a library
// declares them (not bound to the machine's members: the plain instructions stand in for
// them).
inline void AddNativeValueClasses(ZUNExecutionImage& image) {
    static const char16_t* const kOperators[] = {
        u"+",           u"-",          u"*",  u"/",  u"mod", u"and", u"or", u"xor", u"land", u"lor",
        u"shift_right", u"shift_left", u"!=", u"==", u"<",   u"<=",  u">",  u">=",  u":=",   u"+=",
        u"-=",          u"*=",         u"/=", u"%=", u"&=",  u"|=",  u"^=", u">>=", u"<<="};
    for (const char16_t* name : {u"Integer", u"Real"}) {
        auto info = scripttest::MakeClass(name, ZUNClassFlag::Native);
        for (const char16_t* text : kOperators) {
            ZUNObject* own =
                name[0] == u'I' ? scripttest::IntegerOf() : static_cast<ZUNObject*>(new ZUNReal);
            ZUNPrototypeInfo prototype = scripttest::FunctionOf(
                (u"operator " + std::u16string(text)).c_str(), {scripttest::NewType(own)}, 0);
            prototype.SetReturnType(scripttest::TypeOf(CloneObject(own)));
            info->AddMemberFunction(new ZUNFunctionInfo(prototype));
        }
        // The constructor from its own type, which conversions into the class call.
        ZUNObject* own =
            name[0] == u'I' ? scripttest::IntegerOf() : static_cast<ZUNObject*>(new ZUNReal);
        ZUNPrototypeInfo constructor = scripttest::FunctionOf(name, {scripttest::NewType(own)}, 0);
        auto* ownConstructor = new ZUNFunctionInfo(constructor);
        ownConstructor->definingClass = name;
        info->AddMemberFunction(ownConstructor);
        image.AddClassInfo(info.release());
    }
}

} // namespace compilertest
