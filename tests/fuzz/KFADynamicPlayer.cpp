// Any bytes after the first opened as a coded sound file by the streaming player, with the
// read-ahead thread when the first byte is odd, and decoded: from the start, onwards past
// the stream's wrap, and from a sample the first byte picks.
#include "codec/KFADynamicPlayer.h"
#include "runtime/CodecServices.h"
#include "runtime/EMemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int kBlocksDecoded = 12;

void Consume(KFADynamicPlayer& player, void* buffer, std::uint32_t bytes) {
    volatile unsigned sum = 0;
    if (buffer) {
        for (std::uint32_t i = 0; i < bytes; i += 61)
            sum = sum + static_cast<std::uint8_t*>(buffer)[i];
    }
    player.FreeBuffer(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    InitializeCosineTables();
    std::vector<uint8_t> bytes(data + 1, data + size);
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    KFADynamicPlayer player;
    if (player.Open(&file, data[0] & 1 ? KFA_QUEUE_DEFAULT : KFA_QUEUE_SYNCHRONOUS) != QOR_SUCCESS)
        return 0;
    std::uint32_t length = 0, offset = 0;
    Consume(player, player.DecodeAt(0, &length, &offset), length);
    for (int i = 0; i < kBlocksDecoded && !player.IsEndOfStream(); ++i) {
        length = 0;
        Consume(player, player.DecodeNext(&length), length);
    }
    const std::uint32_t target = std::uint32_t(data[0] >> 1) * 97;
    length = 0;
    Consume(player, player.DecodeAt(target, &length, &offset), length);
    return 0;
}
