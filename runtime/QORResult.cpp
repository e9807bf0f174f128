/*
 * Turns a result into text: small codes index a table, and a message result is itself the pointer
 * returned.
 */
#include "runtime/QORResult.h"

const char* GetErrorMessage(QORRESULT result) {
    // Ordered by code from 0: QOR_TIMEOUT, 4, picks the fifth text.
    static const char* const kCodeTexts[] = {
        "関数は成功しました。",         "関数は失敗しました。",
        "処理が中断されました。",       "不正なパラメータが指定されました。",
        "関数はタイムアウトしました。", "処理がペンディング状態です。",
        "処理は継続中です。",
    };
    if (result >= 0 && result < QORRESULT(sizeof kCodeTexts / sizeof kCodeTexts[0]))
        return kCodeTexts[result];
    if (result == QOR_NOT_IMPLEMENTED)
        return "未対応の機能を利用しようとしました。";
    if (IsMessageResult(result))
        return reinterpret_cast<const char*>(result);
    return "未知のエラーコードです。";
}
