/*
 * Turns one source's records into samples in the server's format. Fetch is the centre: it empties
 * the read-ahead FIFO first, then converts from the current record, directly for PCM or through
 * RefillAcm and ConvertAcmOutput for compressed data, while FinishRecord moves on to the next
 * record. The result lands in one of two stores, and positions marks how far it reaches, so that
 * the server can take it out of its mix later. In DirectSound mode WriteHalf copies the stores
 * into a looping buffer, which RefillDirectSound renews behind the play cursor. Open or Reopen has
 * to succeed first.
 */
#include "codec/EWaveMixingChannel.h"

#include "codec/EWaveMixingServer.h"
#include "codec/PcmSamples.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const char* const kMixingNoSourceFormat = "無効な音声ストリームバッファを指定します。";
const char* const kMixingCannotOpenAcm = "ACM ストリームを開けませんでした。";
const char* const kMixingCannotCreateBuffer = "DirectSoundBuffer の生成に失敗しました。";

namespace {

constexpr DWORD kSecondaryFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS |
                                  DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                                  DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
// A linear level below this counts as silence: it would come to 2000 * log10(1e-6) = -12000,
// already under the DirectSound floor of -10000.
constexpr double kInaudible = 1e-6;

// Doubles the question until the stream answers a non-zero size; 0 on an error.
DWORD AskSize(HACMSTREAM stream, DWORD input, DWORD flags) {
    DWORD answer = 0;
    // Starts at 1 at least, since doubling 0 would go nowhere. An input of 100 asks for 100, 200,
    // 400 and so on; once doubling overflows the DWORD to 0, the loop gives up.
    for (DWORD ask = std::max<DWORD>(input, 1); ask != 0; ask *= 2) {
        if (acmStreamSize(stream, ask, &answer, flags) != MMSYSERR_NOERROR)
            return 0;
        if (answer)
            return answer;
    }
    return 0;
}

// Hundredths of a decibel, the unit DirectSound takes: 0.5 gives -602.06, truncated to -602. The
// ratio must be above zero.
LONG Decibels(double ratio) {
    return static_cast<LONG>(std::trunc(2000.0 * std::log10(ratio)));
}

} // namespace

EWaveMixingChannel::~EWaveMixingChannel() {
    qorHeapFree(nullptr, stores[0], 0);
    qorHeapFree(nullptr, stores[1], 0);
    if (acm)
        acmStreamClose(acm, 0);
    if (secondary) {
        secondary->Stop();
        secondary->Release();
    }
}

// Size of one store and of one half of the secondary buffer. It reads through server, so that has
// to be set first.
DWORD EWaveMixingChannel::StoreBytes() const {
    return server->GetBufferLength() * server->GetFormat()->nBlockAlign;
}

// Starts the bookkeeping afresh without touching the stores, the ACM stream or the secondary
// buffer. The paused flag comes from the source, so one paused before its first buffer stays
// silent until it is restarted.
void EWaveMixingChannel::Reset(EWaveMixingServer* owner, EWaveStreamBuffer* from,
                               WaveBufferRecord* record) {
    server = owner;
    source = from;
    paused = from->GetPausedFlag();
    startPosition = 0;
    positions[0] = positions[1] = 0;
    pausedPosition = 0;
    bytePosition = 0;
    current = record;
    handedOut = 0;
    half = 0;
    written = 0;
    acmSource = nullptr;
}

// Needs decodeFormat filled in. On failure both members go back to null, so that Close and the
// destructor do not close a stream that was not opened.
QORRESULT EWaveMixingChannel::OpenAcm() {
    acmSource = source->GetFormat();
    auto* sourceFormat = const_cast<WAVEFORMATEX*>(acmSource);
    if (acmStreamOpen(&acm, nullptr, sourceFormat, &decodeFormat, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
        acm = nullptr;
        acmSource = nullptr;
        return QORMessageResult(kMixingCannotOpenAcm);
    }
    return QOR_SUCCESS;
}

// On failure the caller deletes the channel, and the destructor frees whatever was made up to that
// point.
QORRESULT EWaveMixingChannel::Open(EWaveMixingServer* owner, EWaveStreamBuffer* from,
                                   WaveBufferRecord* record) {
    server = owner;
    const WAVEFORMATEX* mixer = owner->GetFormat();
    storeSize_ = StoreBytes();
    for (BYTE*& store : stores) {
        store = static_cast<BYTE*>(qorHeapAllocate(nullptr, storeSize_, 0));
        if (!store)
            return QOR_FAILURE;
        FillSilence(mixer, store, owner->GetBufferLength());
    }
    Reset(owner, from, record);
    const WAVEFORMATEX* format = from->GetFormat();
    if (!format)
        return QORMessageResult(kMixingNoSourceFormat);
    std::memcpy(&decodeFormat, format, sizeof decodeFormat);
    // Compressed data is decoded to 16-bit PCM at the source's own rate and channel count; the
    // rate change is left to the PCM converter. Stereo at 22050 Hz gives 4-byte frames and 88200
    // bytes per second.
    if (format->wFormatTag != WAVE_FORMAT_PCM) {
        decodeFormat.wFormatTag = WAVE_FORMAT_PCM;
        decodeFormat.wBitsPerSample = 16;
        decodeFormat.nBlockAlign = static_cast<WORD>(format->nChannels * 2);
        decodeFormat.nAvgBytesPerSec = format->nSamplesPerSec * decodeFormat.nBlockAlign;
        decodeFormat.cbSize = 0;
        if (const QORRESULT opened = OpenAcm(); opened != QOR_SUCCESS)
            return opened;
    }
    if (IDirectSound* directSound = owner->GetDirectSound()) {
        DSBUFFERDESC description{};
        description.dwSize = 36;
        description.dwFlags = kSecondaryFlags;
        description.dwBufferBytes = 2 * storeSize_;
        description.lpwfxFormat = const_cast<WAVEFORMATEX*>(mixer);
        if (FAILED(directSound->CreateSoundBuffer(&description, &secondary, nullptr))) {
            secondary = nullptr;
            return QORMessageResult(kMixingCannotCreateBuffer);
        }
    }
    return QOR_SUCCESS;
}

// Reuses the stores and the secondary buffer for another play. When it does not succeed,
// AttachChannel drops the channel and opens a new one.
QORRESULT EWaveMixingChannel::Reopen(EWaveMixingServer* owner, EWaveStreamBuffer* from,
                                     WaveBufferRecord* record) {
    // A destroyed server has set this pointer to null, so it is tested before StoreBytes reads
    // through it. The server may also have been opened again with longer buffers than the stores
    // hold.
    if (!server || !stores[0] || !stores[1] || storeSize_ < StoreBytes())
        return QOR_FAILURE;
    for (BYTE* store : stores)
        FillSilence(owner->GetFormat(), store, owner->GetBufferLength());
    if (owner != server || from != source)
        return QOR_FAILURE;
    if (acm) {
        acmStreamClose(acm, 0);
        acm = nullptr;
    }
    Reset(owner, from, record);
    // What the last play left unplayed must not lead this one.
    readAhead.Delete();
    acmOutput.Delete();
    acmInput.Delete();
    const WAVEFORMATEX* format = from->GetFormat();
    // decodeFormat is kept from Open, so the source must still match it in channels and rate, and
    // a PCM source in sample width too.
    if (!format || format->nChannels != decodeFormat.nChannels ||
        format->nSamplesPerSec != decodeFormat.nSamplesPerSec)
        return QOR_FAILURE;
    if (format->wFormatTag != WAVE_FORMAT_PCM)
        return OpenAcm();
    if (format->wBitsPerSample != decodeFormat.wBitsPerSample)
        return QOR_FAILURE;
    if (owner->GetDirectSound()) {
        if (!secondary || !RestoreLost())
            return QOR_FAILURE;
        secondary->Stop();
    }
    return QOR_SUCCESS;
}

// Keeps the stores and the secondary buffer for Reopen. With acm null, Fetch no longer plays
// decoded samples left in the FIFO.
void EWaveMixingChannel::Close() {
    if (acm)
        acmStreamClose(acm, 0);
    acm = nullptr;
    acmSource = nullptr;
    if (secondary)
        secondary->Stop();
}

// Stamps the record with the source sample at which it will have been heard. With 44100 frames
// handed out before, 4410 in this call, a 22050 Hz source and a 44100 Hz mixer, that is 48510 *
// 22050 / 44100 = 24255.
void EWaveMixingChannel::FinishRecord(DWORD samplesThisCall, const WAVEFORMATEX* mixerFormat) {
    current->endPosition =
        (handedOut + samplesThisCall) * decodeFormat.nSamplesPerSec / mixerFormat->nSamplesPerSec;
    // Until now owner held the source pointer. Left in place, that non-zero value would pass for
    // the played flag, and RetireRecords would report the record before it was heard.
    current->owner = 0;
    consumed.Add(current);
    bytePosition = 0;
    // Records queued by AddSource go first, in their order. With none waiting the source is asked,
    // and a null answer lets Fetch run out.
    if (pending.GetCount() > 0) {
        current = pending.GetAt(0);
        pending.RemoveAt(0);
    } else {
        current = reinterpret_cast<WaveBufferRecord*>(source->GetNextBuffer(server));
    }
}

// Never more source frames than the record holds: a short rest gives the output frames that
// those frames make whole, which for a single frame being averaged away is none.
DWORD EWaveMixingChannel::ConvertRecord(BYTE* destination, DWORD wanted,
                                        const WAVEFORMATEX* mixerFormat) {
    const DWORD align = decodeFormat.nBlockAlign;
    const DWORD rest = current->length - bytePosition;
    // Without a frame size nothing can be converted; marking the record as read lets Fetch move
    // on.
    if (align == 0) {
        bytePosition = current->length;
        return 0;
    }
    DWORD bytes =
        ConvertSampleCount(mixerFormat, &decodeFormat, wanted, PCM_SOURCE_FOR_OUTPUT) * align;
    DWORD made = wanted;
    // The record ends before the request is met. If the rates change the count, one output frame
    // is given up, because it could reach past the record. A rest of 10 bytes with 4-byte frames
    // counts as 2 frames.
    if (rest < bytes) {
        bytes = rest;
        const DWORD frames = rest / align;
        made = ConvertSampleCount(mixerFormat, &decodeFormat, frames, PCM_OUTPUT_FOR_SOURCE);
        if (made != frames)
            --made;
        if (made &&
            ConvertSampleCount(mixerFormat, &decodeFormat, made, PCM_SOURCE_FOR_OUTPUT) > frames)
            made = 0;
    }
    if (made)
        ConvertPcmSamples(mixerFormat, destination, &decodeFormat, current->data + bytePosition,
                          made);
    // A short rest is stepped over whole, even when no frame came of it, so the record cannot
    // stall Fetch.
    bytePosition += bytes;
    return made;
}

// What ACM has decoded, at most the need; the source frames used for it are consumed.
DWORD EWaveMixingChannel::ConvertAcmOutput(BYTE* destination, DWORD wanted,
                                           const WAVEFORMATEX* mixerFormat) {
    const DWORD align = decodeFormat.nBlockAlign;
    const DWORD need =
        ConvertSampleCount(mixerFormat, &decodeFormat, wanted, PCM_SOURCE_FOR_OUTPUT);
    const DWORD frames = std::min(acmOutput.GetLength() / align, need);
    if (frames == 0)
        return 0;
    DWORD made = std::min(
        wanted, ConvertSampleCount(mixerFormat, &decodeFormat, frames, PCM_OUTPUT_FOR_SOURCE));
    DWORD used = ConvertSampleCount(mixerFormat, &decodeFormat, made, PCM_SOURCE_FOR_OUTPUT);
    // Rounding in the two count conversions can ask for more source frames than are there; one
    // output frame less is then made.
    if (used > frames) {
        --made;
        used =
            made ? ConvertSampleCount(mixerFormat, &decodeFormat, made, PCM_SOURCE_FOR_OUTPUT) : 0;
    }
    if (made == 0)
        return 0;
    const EStreamBuffer::EView view = acmOutput.GetBuffer(used * align);
    ConvertPcmSamples(mixerFormat, destination, &decodeFormat, view.pointer, made);
    acmOutput.Release(used * align);
    return made;
}

// Decodes about enough for the wanted frames into acmOutput, where ConvertAcmOutput finds it on
// Fetch's next round. False makes Fetch stop, unless the record has just ended.
bool EWaveMixingChannel::RefillAcm(DWORD wanted, const WAVEFORMATEX* mixerFormat) {
    const DWORD pcmBytes =
        ConvertSampleCount(mixerFormat, &decodeFormat, wanted, PCM_SOURCE_FOR_OUTPUT) *
        decodeFormat.nBlockAlign;
    DWORD sourceBytes = AskSize(acm, pcmBytes, ACM_STREAMSIZEF_DESTINATION);
    const DWORD held = acmInput.GetLength();
    // Bytes held over count towards the need: with 1000 needed and 200 held, 800 are read, or
    // fewer if the record ends sooner.
    sourceBytes = sourceBytes > held ? sourceBytes - held : 0;
    sourceBytes = std::min(sourceBytes, current->length - bytePosition);
    const bool first = bytePosition == 0;
    if (sourceBytes && acmInput.Write(current->data + bytePosition, sourceBytes) != sourceBytes)
        return false;
    bytePosition += sourceBytes;
    const bool end = bytePosition >= current->length;
    const EStreamBuffer::EView input = acmInput.GetBuffer(0);
    if (input.length == 0)
        return true;
    const DWORD outputBytes = AskSize(acm, input.length, ACM_STREAMSIZEF_SOURCE);
    BYTE* output = outputBytes ? acmOutput.PutBuffer(outputBytes) : nullptr;
    if (!output)
        return false;
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = input.pointer;
    header.cbSrcLength = input.length;
    header.pbDst = output;
    header.cbDstLength = outputBytes;
    if (acmStreamPrepareHeader(acm, &header, 0) != MMSYSERR_NOERROR)
        return false;
    // A record's last piece goes with END, so that the codec gives out what it still holds. Pieces
    // in the middle convert whole blocks, and the remainder waits in acmInput for the next call.
    const DWORD flags = end     ? ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END
                        : first ? ACM_STREAMCONVERTF_START
                                : ACM_STREAMCONVERTF_BLOCKALIGN;
    const bool converted = acmStreamConvert(acm, &header, flags) == MMSYSERR_NOERROR;
    if (converted) {
        acmInput.Release(header.cbSrcLengthUsed);
        acmOutput.Flush(header.cbDstLengthUsed);
    }
    acmStreamUnprepareHeader(acm, &header, 0);
    return converted;
}

// Decoded samples left in the ACM FIFO when the last record has been read still play:
// they are the end of the sound.
const BYTE* EWaveMixingChannel::Fetch(int index, DWORD position, DWORD* count,
                                      const WAVEFORMATEX* mixerFormat) {
    const DWORD align = mixerFormat->nBlockAlign;
    const DWORD want = *count * align;
    BYTE* destination;
    DWORD produced = 0;
    if (index < 0) {
        destination = readAhead.PutBuffer(std::max<DWORD>(want, 1));
        if (!destination) {
            *count = readAhead.GetLength() / align;
            return nullptr;
        }
    } else {
        destination = stores[index] + position * align;
        // Samples read ahead earlier come before what the record still holds, so they go out
        // first.
        produced = readAhead.Read(destination, want);
    }
    // An ACM round may just refill the FIFO and convert in the next one, so a round without frames
    // does not end the loop by itself: the read position and the FIFO length must have stood still
    // too.
    while (produced < want && (current || (acm && acmOutput.GetLength() > 0))) {
        const DWORD wanted = (want - produced) / align;
        const DWORD before = bytePosition;
        const DWORD acmBefore = acmOutput.GetLength();
        DWORD made;
        bool failed = false;
        if (acm) {
            made = ConvertAcmOutput(destination + produced, wanted, mixerFormat);
            if (current && made < wanted)
                failed = !RefillAcm(wanted - made, mixerFormat);
        } else {
            made = ConvertRecord(destination + produced, wanted, mixerFormat);
        }
        produced += made * align;
        if (current && bytePosition >= current->length)
            FinishRecord(produced / align, mixerFormat);
        else if (failed ||
                 (made == 0 && bytePosition == before && acmOutput.GetLength() == acmBefore))
            break;
    }
    const DWORD samples = produced / align;
    if (index < 0) {
        // handedOut stays unchanged here; these samples are counted when a later call moves them
        // from the FIFO into a store.
        readAhead.Flush(produced);
        *count = readAhead.GetLength() / align;
        return nullptr;
    }
    *count = samples;
    handedOut += samples;
    if (samples == 0)
        return nullptr;
    // Marks where this channel's samples end in the store, which tells the server how much it can
    // remix or take back.
    positions[index] = position + samples;
    return stores[index] + position * align;
}

// False means that Restore failed; the callers then leave the buffer alone this time.
bool EWaveMixingChannel::RestoreLost() {
    DWORD status = 0;
    if (SUCCEEDED(secondary->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST))
        return SUCCEEDED(secondary->Restore());
    return true;
}

// DirectSound takes a volume and a pan, not two side levels. The louder side sets the volume, and
// the pan weakens the quieter one: at full master volume, factors of 1.0 left and 0.5 right give
// volume 0 and pan -602; swapped, the pan is 602.
void EWaveMixingChannel::ApplyDirectSoundVolume() {
    if (!secondary)
        return;
    float factors[2];
    source->GetVolumeFactors(factors);
    const DWORD* master = server->GetMasterVolume();
    const double left = factors[0] * static_cast<double>(master[0]) / 65535.0;
    const double right = factors[1] * static_cast<double>(master[1]) / 65535.0;
    const bool leftLouder = left > right;
    const double louder = leftLouder ? left : right;
    const double quieter = leftLouder ? right : left;
    LONG volume = DSBVOLUME_MIN;
    LONG pan = 0;
    if (louder >= kInaudible) {
        volume = std::clamp(Decibels(louder), DSBVOLUME_MIN, DSBVOLUME_MAX);
        const double ratio = quieter / louder;
        if (ratio < kInaudible)
            pan = leftLouder ? DSBPAN_LEFT : DSBPAN_RIGHT;
        else
            pan = std::clamp(leftLouder ? Decibels(ratio) : -Decibels(ratio), DSBPAN_LEFT,
                             DSBPAN_RIGHT);
    }
    secondary->SetVolume(volume);
    secondary->SetPan(pan);
}

// Fills what Fetch could not supply with silence, so that a finished sound does not repeat the
// previous lap. The store keeps its copy for PauseDirectSound. True means that a full half was
// produced.
bool EWaveMixingChannel::WriteHalf(int which) {
    const WAVEFORMATEX* mixer = server->GetFormat();
    const DWORD samples = server->GetBufferLength();
    DWORD count = samples;
    const BYTE* produced = Fetch(which, 0, &count, mixer);
    const DWORD halfBytes = samples * mixer->nBlockAlign;
    LPVOID first = nullptr, second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    if (FAILED(secondary->Lock(which * halfBytes, halfBytes, &first, &firstBytes, &second,
                               &secondBytes, 0)))
        return count == samples;
    const DWORD copied = produced ? std::min(count * mixer->nBlockAlign, firstBytes) : 0;
    if (copied)
        std::memcpy(first, produced, copied);
    FillSilence(mixer, static_cast<BYTE*>(first) + copied,
                (firstBytes - copied) / mixer->nBlockAlign);
    if (second)
        FillSilence(mixer, second, secondBytes / mixer->nBlockAlign);
    secondary->Unlock(first, firstBytes, second, secondBytes);
    return count == samples;
}

// Serves a first start and a restart alike: written takes up the count from pausedPosition, which
// Reset has set to 0 for a new sound. Both halves are written before Play, so the loop begins with
// fresh samples.
void EWaveMixingChannel::StartDirectSound() {
    if (!secondary)
        return;
    ApplyDirectSoundVolume();
    WriteHalf(0);
    WriteHalf(1);
    written = pausedPosition;
    half = 0;
    secondary->SetCurrentPosition(0);
    secondary->Play(0, 0, DSBPLAY_LOOPING);
}

// half names the part believed to be playing, and it is renewed once the cursor has left it.
// Leaving half 1 completes a lap, so written grows by two buffer lengths. Calls must come more
// often than the cursor crosses a half, because two crossings in between look like none.
void EWaveMixingChannel::RefillDirectSound() {
    if (!secondary || !RestoreLost())
        return;
    DWORD play = 0, write = 0;
    secondary->GetCurrentPosition(&play, &write);
    const DWORD cursorHalf = play / StoreBytes();
    if (cursorHalf != static_cast<DWORD>(half)) {
        WriteHalf(half);
        if (half == 1)
            written += 2ull * server->GetBufferLength();
        half ^= 1;
    }
}

// If the cursor has wrapped before RefillDirectSound counted the lap, the lap is added here: with
// buffers of 4096, half 1 and the cursor at frame 100, the result is written + 8192 + 100.
ULONGLONG EWaveMixingChannel::GetDirectSoundPosition() {
    if (!secondary)
        return written;
    DWORD play = 0, write = 0;
    secondary->GetCurrentPosition(&play, &write);
    const ULONGLONG wrap =
        play / StoreBytes() < static_cast<DWORD>(half) ? 2ull * server->GetBufferLength() : 0;
    return written + play / server->GetFormat()->nBlockAlign + wrap;
}
