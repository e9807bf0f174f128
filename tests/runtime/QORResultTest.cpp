/*
 * Checks that fixed result codes give their own texts, that other small values share one fallback
 * text, and that a message wrapped as a result comes back as the same pointer.
 */
#include "runtime/QORResult.h"

#include <gtest/gtest.h>

#include <string>

TEST(ResultCodes, EveryCodeHasItsTextAndMessagesPassThrough) {
    struct Case {
        QORRESULT result;
        const char* text;
    } cases[] = {
        {QOR_SUCCESS, "関数は成功しました。"},
        {QOR_FAILURE, "関数は失敗しました。"},
        {QOR_ABORTED, "処理が中断されました。"},
        {QOR_INVALID_PARAMETER, "不正なパラメータが指定されました。"},
        {QOR_TIMEOUT, "関数はタイムアウトしました。"},
        {QOR_PENDING, "処理がペンディング状態です。"},
        {QOR_CONTINUING, "処理は継続中です。"},
        {QOR_NOT_IMPLEMENTED, "未対応の機能を利用しようとしました。"},
        {7, "未知のエラーコードです。"},
        {0xFFFF, "未知のエラーコードです。"},
        {-2, "未知のエラーコードです。"},
        {QORRESULT(0x80000000), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // A null text marks the value that is itself taken as a pointer, so addresses are compared
        // there instead of characters.
        if (c.text)
            EXPECT_EQ(std::string(GetErrorMessage(c.result)), c.text);
        else
            EXPECT_EQ(GetErrorMessage(c.result), reinterpret_cast<const char*>(c.result));
    }
    static const char message[] = "ファイルを開けませんでした。";
    const QORRESULT result = QORMessageResult(message);
    EXPECT_TRUE(IsMessageResult(result));
    EXPECT_EQ(GetErrorMessage(result), message) << "the same text, not a copy";
    // 0xFFFF is still a plain code and 0x10000 is already a message, which pins the boundary from
    // both sides.
    EXPECT_FALSE(IsMessageResult(0xFFFF));
    EXPECT_TRUE(IsMessageResult(0x10000));
}
