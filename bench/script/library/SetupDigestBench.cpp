// The installer's MD5 beside OpenSSL's and its CRC-32 beside zlib's crc32, on the same
// 256 MB buffer of random bytes.
#include "script/library/install/ZUNSetupDigest.h"
#include "support/BenchMain.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// Compares the installer's two checksums with library versions over one shared buffer. Md5 and Crc
// each hold both sides, and a flag bound at registration picks which one the timed loop runs.
// Results go to DoNotOptimize so the compiler cannot drop the work.
constexpr std::size_t kBytes = std::size_t(256) << 20;

// Filled once, on first use, from a fixed seed, so both sides and every run see the same bytes.
// Callers fetch it before their loops to keep the filling untimed.
const std::vector<std::uint8_t>& Buffer() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kBytes);
        std::mt19937_64 random(5);
        // Spends each 64-bit draw on eight bytes, lowest first. The size must stay a multiple of
        // 8, or the last round would write past the end.
        for (std::size_t i = 0; i < kBytes; i += 8) {
            const std::uint64_t r = random();
            for (int k = 0; k < 8; ++k)
                b[i + k] = std::uint8_t(r >> (8 * k));
        }
        return b;
    }();
    return bytes;
}

void Md5(benchmark::State& state, bool anchor) {
    const auto& bytes = Buffer();
    for (auto _ : state) {
        if (anchor) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned length = 0;
            EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
            benchmark::DoNotOptimize(digest);
        } else {
            EMD5Digest md5;
            md5.Update(bytes.data(), bytes.size());
            benchmark::DoNotOptimize(md5.FinishText());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void Crc(benchmark::State& state, bool anchor) {
    const auto& bytes = Buffer();
    for (auto _ : state) {
        if (anchor) {
            // With a null buffer zlib returns the starting value for a new CRC.
            uLong crc = crc32(0, nullptr, 0);
            // zlib takes a 32-bit length, hence pieces of at most 1 GiB; the 256 MiB used here
            // goes through in one.
            for (std::size_t at = 0; at < bytes.size(); at += 1u << 30)
                crc = crc32(crc, bytes.data() + at, uInt(std::min<std::size_t>(1u << 30, bytes.size() - at)));
            benchmark::DoNotOptimize(crc);
        } else {
            ECRC32 crc;
            crc.Update(bytes.data(), bytes.size());
            benchmark::DoNotOptimize(crc.Value());
        }
    }
    // Lets the library report throughput as well as time.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("SetupMD5/256MB/EMD5Digest", [](benchmark::State& s) { Md5(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SetupMD5/256MB/anchor:OpenSSL MD5",
                                 [](benchmark::State& s) { Md5(s, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SetupCRC32/256MB/ECRC32", [](benchmark::State& s) { Crc(s, false); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SetupCRC32/256MB/anchor:zlib crc32",
                                 [](benchmark::State& s) { Crc(s, true); })
        ->Unit(benchmark::kMillisecond);
    // The names must match the registered ones on either side of the last slash.
    benchsupport::SetTarget("SetupMD5/256MB", "EMD5Digest", 1.5, "<= 1.50");
    benchsupport::SetTarget("SetupCRC32/256MB", "ECRC32", 3.0, "<= 3.00");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
