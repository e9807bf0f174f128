// Object records of a context written to memory and read back, whole, cut short and into
// files too small for them.
#pragma once

#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace scripttest {

// The object's record as WriteObject writes it.
inline std::string Record(ZUNContext& context, ZUNObject* object) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(64), 0);
    EXPECT_EQ(context.WriteObject(&file, object), nullptr);
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// The object read from the bytes; *error gets ReadObject's answer.
inline std::unique_ptr<ZUNObject> ReadRecord(ZUNContext& context, std::string bytes,
                                             const char** error = nullptr) {
    EMemoryFile file;
    EXPECT_EQ(file.Attach(bytes.data(), unsigned(bytes.size())), 0);
    ZUNObject* object = nullptr;
    const char* answer = context.ReadObject(&file, &object);
    if (error)
        *error = answer;
    else
        EXPECT_EQ(answer, nullptr);
    return std::unique_ptr<ZUNObject>(object);
}

// Every proper prefix of the record fails to read.
inline void ExpectEveryCutFails(ZUNContext& context, const std::string& record) {
    for (std::size_t cut = 0; cut < record.size(); ++cut) {
        SCOPED_TRACE(cut);
        const char* error = nullptr;
        std::unique_ptr<ZUNObject> object = ReadRecord(context, record.substr(0, cut), &error);
        EXPECT_NE(error, nullptr);
        EXPECT_EQ(object, nullptr);
    }
}

// Every file shorter than the record fails the save: with `expected`, or, when that is null,
// with whatever message the part cut short answers.
inline void ExpectEveryShortWriteFails(ZUNContext& context, ZUNObject& object,
                                       const char* expected) {
    const std::size_t whole = Record(context, &object).size();
    for (std::size_t room = 1; room < whole; ++room) {
        SCOPED_TRACE(room);
        std::string buffer(room, '\0');
        EMemoryFile file;
        ASSERT_EQ(file.Attach(buffer.data(), unsigned(room)), 0);
        unsigned char type = 0;
        ASSERT_EQ(file.Write(&type, 1), 1u);
        const char* error = object.Save(&file, &context);
        if (expected) {
            EXPECT_EQ(error, expected);
        } else {
            EXPECT_NE(error, nullptr);
        }
    }
}

// A 32-bit little-endian word at `offset` of the record.
inline void PutWord(std::string* record, std::size_t offset, std::uint32_t word) {
    for (int i = 0; i < 4; ++i)
        (*record)[offset + i] = static_cast<char>(word >> (8 * i));
}

} // namespace scripttest
