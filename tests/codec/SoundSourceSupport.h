// What the sound source tests share: a memory-mode mixer on a stream of the test's own that
// notes the length of every piece a source hands it, and fixture reading.
#pragma once

#include "MixingTestSupport.h"
#include "codec/EWaveMixingServer.h"
#include "support/TestSupport.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace soundtest {

using mixtest::Bytes;

class PieceServer : public EWaveMixingServer {
public:
    WAVEHDR* PrepareBuffer(EWaveStreamBuffer* source, void* data, DWORD length) override {
        Lock();
        pieces.push_back(length);
        Unlock();
        return EWaveMixingServer::PrepareBuffer(source, data, length);
    }
    // Memory mode on `stream` in the format; the stream starts empty.
    void Open(EStreamBuffer& stream, DWORD rate, WORD channels, WORD bits) {
        OpenOnStream(&stream, 500, 33, rate, channels, bits);
        stream.Delete();
    }
    std::vector<DWORD> pieces;
};

inline Bytes ReadSoundFixture(const std::string& name) {
    std::ifstream file(kmwtest::TestDataPath("sound", name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// True when `part` appears in `whole` as one run.
inline bool Contains(const Bytes& whole, const Bytes& part) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

} // namespace soundtest
