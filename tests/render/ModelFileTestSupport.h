// What the model file tests share: fixtures, loading bytes, a load's message, and a file
// that runs out of room.
#pragma once

#include "fuzz/Y3DPolygonModelFuzzing.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORResult.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace modeltest {

inline std::string Fixture(const std::string& name) {
    std::ifstream in(kmwtest::TestDataPath("models", name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline QORRESULT LoadBytes(Y3DPolygonModel& model, const std::string& bytes) {
    return modelfuzz::Load(model, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           bytes.size());
}

// The message of a result, "" for a code.
inline std::string Text(QORRESULT result) {
    return IsMessageResult(result) ? GetErrorMessage(result) : "";
}

// Every message a load may fail with.
inline const std::set<std::string>& LoadMessages() {
    static const std::set<std::string> messages = {"有効なモデルファイルではありません。",
                                                   "テクスチャ名レコードが不正です。",
                                                   "テクスチャ名レコードが見つかりません。",
                                                   "テクスチャ画像レコードが見つかりません。",
                                                   "テクスチャ画像の読み込みに失敗しました。",
                                                   "表面属性名レコードが見つかりません。",
                                                   "表面属性名レコードが不正です。",
                                                   "表面属性データレコードが見つかりません。",
                                                   "頂点テーブルレコードが見つかりません。",
                                                   "法線テーブルレコードが見つかりません。",
                                                   "プリミティブデータレコードが見つかりません。",
                                                   "プリミティブデータレコードが不正です。"};
    return messages;
}

// A file that takes only so many bytes.
class FullMemoryFile : public EMemoryFile {
public:
    explicit FullMemoryFile(unsigned room) : room_(room) { Create(room + 16); }
    unsigned Write(const void* data, unsigned bytes) override {
        const unsigned at = GetPosition();
        return EMemoryFile::Write(data, at >= room_ ? 0 : std::min(bytes, room_ - at));
    }

private:
    unsigned room_;
};

} // namespace modeltest
