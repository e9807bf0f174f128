/*
 * Plays a byte buffer through a mixing server in records and follows what comes back, and makes
 * the quiet input and the captures that go with it. PrepareNext cuts the next record from the
 * buffer, either for Start or when the server asks through GetNextBuffer, and OnBufferDone notes
 * its return. Playing is over once the buffer is used up and as many records were reported as
 * prepared; the event then wakes WaitUntilPlayed.
 */
#include "MixingTestSupport.h"

#include "host/msacm.h"

#include <algorithm>
#include <cstring>

namespace mixtest {

// piece_ reads data.size(), which works because data is declared before it and so is already
// filled. The event is manual-reset: once set, it lets later waits through too, until Rewind.
RecordSource::RecordSource(EWaveMixingServer& owner, const WAVEFORMATEX& format, Bytes samples,
                           DWORD piece)
    : server(owner), data(std::move(samples)), piece_(piece ? piece : DWORD(data.size())),
      done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    SetFormat(&format);
}

// A source leaves the server before its channel goes with it.
RecordSource::~RecordSource() {
    server.ResetSource(this);
    CloseHandle(done_);
}

// The last record may be shorter than piece_. The offset moves on even if the server returns no
// record, and such a piece is not counted as prepared.
WAVEHDR* RecordSource::PrepareNext() {
    if (offset_ >= data.size())
        return nullptr;
    const DWORD length = std::min<DWORD>(piece_, DWORD(data.size()) - offset_);
    WAVEHDR* record = server.PrepareBuffer(this, data.data() + offset_, length);
    offset_ += length;
    if (record)
        prepared.push_back(record);
    return record;
}

QORRESULT RecordSource::Start(DWORD leadMs) {
    return server.AddSource(this, PrepareNext(), leadMs);
}

WAVEHDR* RecordSource::GetNextBuffer(EWaveOutDevice*) {
    return suppliesNext ? PrepareNext() : nullptr;
}

void RecordSource::OnBufferDone(WAVEHDR* buffer, void*, DWORD) {
    reported.push_back(buffer);
    // Equal counts alone are not enough: with one record out at a time they match after every
    // return, long before the buffer is used up.
    if (offset_ >= data.size() && reported.size() == prepared.size()) {
        // Set before the event, so that a woken waiter finds the time in place.
        endTime = timeGetTime();
        SetEvent(done_);
    }
}

bool RecordSource::WaitUntilPlayed(DWORD milliseconds) {
    return WaitForSingleObject(done_, milliseconds) == WAIT_OBJECT_0;
}

bool RecordSource::AllReported() {
    server.Lock();
    const bool all = offset_ >= data.size() && reported.size() == prepared.size();
    server.Unlock();
    return all;
}

// 16-bit values stay within 500 of zero, so 32 of them add up to at most 16000. 8-bit values stay
// within 3 of the midpoint 128.
Bytes QuietNoise(const WAVEFORMATEX& format, DWORD frames, std::mt19937& random) {
    Bytes bytes(std::size_t(frames) * format.nBlockAlign);
    std::uniform_int_distribution<int> small(-500, 500), tiny(-3, 3), code(0, 31);
    if (format.wFormatTag == WAVE_FORMAT_MULAW) {
        for (auto& byte : bytes) // 0xE0..0xFF and 0x60..0x7F hold the quietest values
            byte = std::uint8_t((code(random) & 1 ? 0xE0 : 0x60) | code(random));
    } else if (format.wBitsPerSample == 8) {
        for (auto& byte : bytes)
            byte = std::uint8_t(128 + tiny(random));
    } else {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto value = std::int16_t(small(random));
            std::memcpy(&bytes[i], &value, 2);
        }
    }
    return bytes;
}

WAVEFORMATEX MuLawFormat(DWORD rate, WORD channels) {
    return {WAVE_FORMAT_MULAW, channels, rate, rate * channels, channels, 8, 0};
}

// The last step is cut to what remains: 1000 samples in steps of 300 advance by 300, 300, 300 and
// 100. The step must not be zero, or the loop would not end.
Bytes Advance(EWaveMixingServer& server, EStreamBuffer& stream, DWORD samples, DWORD step) {
    for (DWORD done = 0; done < samples; done += step)
        server.AdvanceMemoryStream(std::min(step, samples - done));
    Bytes out(stream.GetLength());
    stream.Read(out.data(), DWORD(out.size()));
    return out;
}

std::vector<std::int16_t> AsSamples(const Bytes& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

} // namespace mixtest
