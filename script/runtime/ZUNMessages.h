// The fixed messages of the script runtime, in one table. An operation that fails answers
// the address of its row's text; null is success. Classes that share a message share its
// row, so add a row only for a text not yet in the table.
#pragma once

// clang-format off
#define ZUN_MESSAGE_TABLE(ROW)                                                       \
    ROW(UndefinedElement,         "定義されていない要素参照です。")                 \
    ROW(UndefinedMemberFunction,  "定義されていないメンバ関数の呼び出しです。")     \
    ROW(UndefinedBoolean,         "定義されていない boolean への変換です。")        \
    ROW(UndefinedSizeOf,          "定義されていない sizeof 演算子です。")           \
    ROW(UndefinedIntegerCast,     "定義されていない整数への型変換です")             \
    ROW(UndefinedRealCast,        "定義されていない実数への型変換です")             \
    ROW(UndefinedStringCast,      "定義されていない文字列への型変換です")           \
    ROW(UndefinedSave,            "オブジェクトのシリアル化処理が定義されていません。") \
    ROW(UndefinedLoad,            "オブジェクトの再構成処理が定義されていません。")
// clang-format on

enum class ZUNMessageId : int {
#define ZUN_MESSAGE_ID(id, text) id,
    ZUN_MESSAGE_TABLE(ZUN_MESSAGE_ID)
#undef ZUN_MESSAGE_ID
        Count
};

extern const char* const g_ZUNMessages[static_cast<int>(ZUNMessageId::Count)];

inline const char* ZUNMessage(ZUNMessageId id) {
    return g_ZUNMessages[static_cast<int>(id)];
}
