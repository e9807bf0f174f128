// Sounds and MIDI in a script Resource: what the mixing server receives against the decoded
// sound for each loop rule, the load mode a threshold chooses, the wave-file fallback,
// channel-group and master volumes, the host's own server on SDL's disk driver, and MIDI
// music's level through the synthesizer's render hook.
#include "ResourceTestSupport.h"
#include "codec/EMidiMusic.h"
#include "codec/KFASoundFile.h"
#include "codec/MidiFileWriter.h"
#include "host/mmsystem.h"
#include "support/SoundSupport.h"

#include <random>

namespace resourcetest {
namespace {

constexpr std::uint32_t kFrames = 8192;

// Interleaved stereo samples that are never silent, each frame distinct.
std::vector<std::int16_t> Ramp(std::uint32_t frames) {
    std::vector<std::int16_t> samples(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[2 * i] = std::int16_t(200 + i % 7000);
        samples[2 * i + 1] = std::int16_t(-200 - i % 5000);
    }
    return samples;
}

std::string SoundFile(const std::vector<std::int16_t>& samples, const std::string& description) {
    codectest::KFASoundFileShape shape;
    shape.rate = kMixRate;
    shape.description = description;
    return codectest::KFASoundFile(shape, samples.data(), std::uint32_t(samples.size() / 2));
}

// A RIFF WAVE file of 16-bit stereo PCM at the mixer's rate, spelled out field by field.
std::string WaveFile(const std::vector<std::int16_t>& samples) {
    auto word = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += char(value >> (8 * i));
        return out;
    };
    const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
    std::string data(reinterpret_cast<const char*>(samples.data()), dataBytes);
    return "RIFF" + word(36 + dataBytes, 4) + "WAVE" + "fmt " + word(16, 4) + word(1, 2) +
           word(2, 2) + word(kMixRate, 4) + word(kMixRate * 4, 4) + word(4, 2) + word(16, 2) +
           "data" + word(dataBytes, 4) + data;
}

// What a play of `samples` from the start should give: once through, then from `loopStart`
// again and again while `loop`; `frames` frames of it.
std::vector<std::int16_t> Expected(const std::vector<std::int16_t>& samples, bool loop,
                                   std::uint32_t loopStart, std::uint32_t frames) {
    std::vector<std::int16_t> out(samples.begin(), samples.end());
    const std::uint32_t total = std::uint32_t(samples.size() / 2);
    while (out.size() < frames * 2) {
        if (!loop) {
            out.resize(frames * 2, 0);
            break;
        }
        out.insert(out.end(), samples.begin() + loopStart * 2, samples.begin() + total * 2);
    }
    out.resize(frames * 2);
    return out;
}

// The mix from the first sound on; the server starts a sound a little ahead of its clock.
std::vector<std::int16_t> FromFirstSound(const std::vector<std::int16_t>& mix) {
    std::size_t first = 0;
    while (first + 1 < mix.size() && mix[first] == 0 && mix[first + 1] == 0)
        first += 2;
    return std::vector<std::int16_t>(mix.begin() + first, mix.end());
}

std::u16string Number(int value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

class ResourceSoundTest : public ResourceTest {};

// Play(-1) follows the file's rewind-point tag, Play(-2) plays once, Play(500) loops to
// 500 whatever the tag; each in the whole-decoded and the streaming mode.
TEST_F(ResourceSoundTest, PlayLoopsAsItsRewindArgumentAndTheTagSay) {
    const std::vector<std::int16_t> samples = Ramp(kFrames);
    Write("tagged.kfa", SoundFile(samples, "#rewind-point\r\n5000\r\n"));
    Write("plain.kfa", SoundFile(samples, ""));
    struct Case {
        const char* what;
        const char16_t* file;
        int rewind;
        std::int32_t threshold;
        bool loop;
        std::uint32_t loopStart;
    } const cases[] = {
        {"tag, whole", u"tagged.kfa", -1, -1, true, 5000},
        {"tag, streaming", u"tagged.kfa", -1, 0, true, 5000},
        {"never loops", u"tagged.kfa", -2, -1, false, 0},
        {"loops to 500", u"tagged.kfa", 500, 0, true, 500},
        {"no tag plays once", u"plain.kfa", -1, -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EWaveMixingServer* server = InstallMemoryServer();
        ASSERT_EQ(Run(u"Resource r\n"
                      u"loaded = r.LoadSound(\"" +
                          std::u16string(c.file) + u"\", " + Number(c.threshold) +
                          u")\n"
                          u"played = r.Play(" +
                          Number(c.rewind) + u")\n",
                      {u"loaded", u"played"}),
                  "");
        EXPECT_EQ(Integer(u"loaded"), 0);
        EXPECT_EQ(Integer(u"played"), 0);
        const std::vector<std::int16_t> heard = FromFirstSound(Mix(server, 3 * kMixBuffer));
        ASSERT_GT(heard.size(), std::size_t(kFrames * 5));
        const std::uint32_t frames = kFrames * 5 / 2;
        EXPECT_TRUE(std::vector<std::int16_t>(heard.begin(), heard.begin() + frames * 2) ==
                    Expected(samples, c.loop, c.loopStart, frames));
        TearDown();
    }
}

// Threshold 0 copies the file into memory; below the threshold the sound is decoded whole;
// from four times it on a large file it streams from the file.
TEST_F(ResourceSoundTest, TheThresholdChoosesTheLoadMode) {
    std::vector<std::int16_t> noise(70000 * 2);
    std::mt19937 random(5);
    for (auto& sample : noise)
        sample = std::int16_t(random());
    Write("short.kfa", SoundFile(Ramp(kFrames), ""));
    Write("long.kfa", SoundFile(noise, ""));
    struct Case {
        const char16_t* file;
        std::int32_t threshold;
        int mode;
    } const cases[] = {
        {u"short.kfa", 0, KFA_STREAM_FROM_MEMORY},    {u"short.kfa", -1, KFA_STREAM_WHOLE},
        {u"short.kfa", 4096, KFA_STREAM_FROM_MEMORY}, {u"short.kfa", 1024, KFA_STREAM_FROM_MEMORY},
        {u"long.kfa", 100000, KFA_STREAM_WHOLE},      {u"long.kfa", 20000, KFA_STREAM_FROM_MEMORY},
        {u"long.kfa", 1000, KFA_STREAM_FROM_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file, c.file + 9) + " " + std::to_string(c.threshold));
        ASSERT_EQ(Run(u"Resource r\n"
                      u"loaded = r.LoadSound(\"" +
                          std::u16string(c.file) + u"\", " + Number(c.threshold) + u")\n",
                      {u"loaded"}),
                  "");
        EXPECT_EQ(Integer(u"loaded"), 0);
        ZUNResource* r = Resource(u"r");
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->GetStreamContent(), nullptr);
        EXPECT_EQ(r->GetStreamContent()->GetMode(), c.mode);
    }
}

TEST_F(ResourceSoundTest, AWaveFileLoadsThroughTheFallbackAndPlays) {
    const std::vector<std::int16_t> samples = Ramp(3000);
    Write("tone.wav", WaveFile(samples));
    Write("broken.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
    EWaveMixingServer* server = InstallMemoryServer();
    ASSERT_EQ(Run(u"Resource r\n"
                  u"Resource b\n"
                  u"loaded = r.LoadSound(\"tone.wav\")\n"
                  u"broken = b.LoadSound(\"broken.wav\")\n"
                  u"played = r.Play()\n"
                  u"Reference info\n"
                  u"info := r.GetSoundInfo()\n"
                  u"count = info.nSampleCount\n",
                  {u"loaded", u"broken", u"played", u"count"}),
              "");
    EXPECT_EQ(Integer(u"loaded"), 0);
    EXPECT_EQ(Integer(u"broken"), 1);
    EXPECT_EQ(Resource(u"b")->resourceKind, ZUN_RESOURCE_NOTHING);
    EXPECT_EQ(Integer(u"played"), 0);
    EXPECT_EQ(Integer(u"count"), 3000);
    const std::vector<std::int16_t> heard = FromFirstSound(Mix(server, 2 * kMixBuffer));
    ASSERT_GE(heard.size(), samples.size());
    EXPECT_TRUE(std::vector<std::int16_t>(heard.begin(), heard.begin() + samples.size()) ==
                samples);
}

// A group's volume scales every resource playing in it, keeping each one's own volume; the
// master volume is the server's.
TEST_F(ResourceSoundTest, GroupAndMasterVolumesReachThePlayingSounds) {
    const std::vector<std::int16_t> samples = Ramp(kFrames);
    Write("a.kfa", SoundFile(samples, "#rewind-point\r\n0\r\n"));
    EWaveMixingServer* server = InstallMemoryServer();
    ASSERT_EQ(Run(u"Resource one\n"
                  u"Resource zero\n"
                  u"one.LoadSound(\"a.kfa\")\n"
                  u"zero.LoadSound(\"a.kfa\")\n"
                  u"one.Play(-1, 1)\n"
                  u"set = one.SetTotalVolume(1, 0.5)\n"
                  u"bad = one.SetTotalVolume(4, 0.5)\n"
                  u"Real left\n"
                  u"Real right\n"
                  u"one.GetVolume(left, right)\n"
                  u"ownLeft = left * 100\n"
                  u"master = one.SetTotalVolume(-2147483648, 0.5)\n"
                  u"masterBack = one.GetTotalVolume(-2147483648) * 131070\n",
                  {u"set", u"bad", u"ownLeft", u"master", u"masterBack"}),
              "");
    EXPECT_EQ(Integer(u"set"), 0);
    EXPECT_EQ(Integer(u"bad"), 1);
    EXPECT_EQ(Integer(u"ownLeft"), 100) << "the own volume is kept";
    EXPECT_EQ(Integer(u"master"), 0);
    EXPECT_EQ(server->GetMasterVolume()[0], 32768u);
    EXPECT_EQ(server->GetMasterVolume()[1], 32768u);
    EXPECT_EQ(Integer(u"masterBack"), 65536);
    const DWORD full[2] = {0xFFFF, 0xFFFF};
    server->SetVolume(full);
    const std::vector<std::int16_t> heard = FromFirstSound(Mix(server, 2 * kMixBuffer));
    ASSERT_GT(heard.size(), std::size_t(kFrames));
    for (std::uint32_t i = 0; i < 2 * kFrames; i += 397)
        EXPECT_NEAR(heard[i], samples[i] / 2, 1) << i;
    EXPECT_EQ(ZUNResource::GetGlobalVolume(0), 1.0f) << "the other groups keep theirs";
    ZUNResource::SetGlobalVolume(1, 1.0f);
}

// Nothing played before: the first Play has the context's host table make the process's
// server, DirectSound on SDL's disk driver here, and the samples come out of the device.
TEST_F(ResourceSoundTest, TheFirstSoundPlayedMakesTheHostServer) {
    DestroyGlobalSoundServer();
    const std::vector<std::int16_t> samples = Ramp(kFrames);
    Write("a.kfa", SoundFile(samples, ""));
    std::vector<std::int16_t> played;
    {
        kmwtest::DiskAudio disk("script-resource");
        ASSERT_EQ(Run(u"Resource r\n"
                      u"r.LoadSound(\"a.kfa\")\n"
                      u"played = r.Play()\n",
                      {u"played"}),
                  "");
        EXPECT_EQ(Integer(u"played"), 0);
        EWaveMixingServer* server = GetGlobalSoundServer();
        ASSERT_NE(server, nullptr);
        EXPECT_NE(server->GetDirectSound(), nullptr) << "the DirectSound form";
        kmwtest::PumpMessages(3000, [&] { return !Resource(u"r")->IsSoundPlaying(); });
        context.reset();
        target.reset();
        DestroyGlobalSoundServer();
        played = disk.Samples();
    }
    const std::vector<std::int16_t> heard = FromFirstSound(played);
    ASSERT_GE(heard.size(), std::size_t(200));
    EXPECT_EQ(heard[0], samples[0]);
    EXPECT_EQ(heard[1], samples[1]);
}

// Left 1.0 and right 0.0 in a group at 1.0: the channel volume 100 of the piece goes out at
// half level, 100 * 32768 / 65535 = 50.
TEST_F(ResourceSoundTest, MidiPlaysAtTheAverageOfItsStereoVolume) {
    HostRenderMidiStreamsByHand(true);
    miditest::TrackWriter track;
    track.Event(0, {0xB0, 7, 100}).Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End(0);
    const miditest::Bytes file = miditest::MidiFile({track});
    Write("tune.mid", file);
    ASSERT_EQ(Run(u"Resource r\n"
                  u"loaded = r.LoadMidi(\"tune.mid\")\n"
                  u"r.SetVolume(1.0, 0.0)\n"
                  u"played = r.Play()\n"
                  u"Reference info\n"
                  u"info := r.GetInfo()\n",
                  {u"loaded", u"played"}),
              "");
    EXPECT_EQ(Integer(u"loaded"), 0);
    EXPECT_EQ(Integer(u"played"), 0);
    EMidiMusic* music = Resource(u"r")->GetMidiContent();
    ASSERT_NE(music, nullptr);
    ASSERT_EQ(HostRenderMidiStream(music->GetStream(), 4096, nullptr), MMSYSERR_NOERROR);
    DWORD messages[16];
    const UINT count = HostTakeMidiMessages(music->GetStream(), messages, 16);
    const std::vector<DWORD> sent(messages, messages + std::min<UINT>(count, 16));
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x3207B0u), sent.end());
    context.reset();
    target.reset();
    HostRenderMidiStreamsByHand(false);
}

} // namespace
} // namespace resourcetest
