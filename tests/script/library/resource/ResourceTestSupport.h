// What the Resource tests share: scripts run through the library's test support with the
// Resource global at hand, fixture files written into the script's base folder, and a
// memory-mode mixing server on the test's own stream made the process's server.
#pragma once

#include "../LibraryTestSupport.h"
#include "codec/EWaveMixingServer.h"
#include "runtime/EStreamBuffer.h"
#include "support/TestSupport.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNResource.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace resourcetest {

using Bytes = std::vector<std::uint8_t>;

constexpr DWORD kMixRate = 44100;
// One buffer of the memory-mode server (500 ms rounded up to 4096 samples).
constexpr DWORD kMixBuffer = 24576;

class ResourceTest : public librarytest::LibraryTest {
protected:
    // The script's objects stop their sounds before the server goes.
    void TearDown() override {
        context.reset();
        target.reset();
        DestroyGlobalSoundServer();
    }

    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    // A fixture of tests/data copied into the base folder.
    void CopyFixture(const std::string& folderName, const std::string& name) {
        std::ifstream in(kmwtest::TestDataPath(folderName, name), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(bytes.empty()) << name;
        Write(name, bytes);
    }
    void Write(const std::string& name, const Bytes& bytes) {
        Write(name, std::string(bytes.begin(), bytes.end()));
    }

    ZUNResource* Resource(const std::u16string& name) {
        return DynamicCastToResource(ZUNReference::Follow(Global(name)));
    }
    std::int64_t Integer(const std::u16string& name) {
        return compilertest::IntegerGlobal(target->image, name);
    }

    // The server the scripts' sounds play on: 44100 Hz 16-bit stereo on the test's stream.
    EWaveMixingServer* InstallMemoryServer() {
        auto* server = new EWaveMixingServer;
        EXPECT_EQ(server->OpenOnStream(&mixed, 500, 33, kMixRate, 2, 16), QOR_SUCCESS);
        mixed.Delete();
        EXPECT_TRUE(InstallGlobalSoundServer(server));
        return server;
    }
    // The next `frames` frames the server mixes, as interleaved 16-bit samples.
    std::vector<std::int16_t> Mix(EWaveMixingServer* server, DWORD frames) {
        for (DWORD done = 0; done < frames; done += 1000)
            server->AdvanceMemoryStream(std::min<DWORD>(1000, frames - done));
        std::vector<std::int16_t> samples(mixed.GetLength() / 2);
        mixed.Read(samples.data(), unsigned(samples.size() * 2));
        return samples;
    }

    EStreamBuffer mixed;
};

} // namespace resourcetest
