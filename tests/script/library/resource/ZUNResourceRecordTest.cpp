// A Resource kept with a saved context: a sound that does not loop resumes at the saved
// sample, content comes back only through the loading context's files, and a record whose
// name length it cannot hold is refused with the resource left empty.
#include "ResourceTestSupport.h"
#include "codec/KFASoundFile.h"
#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"

namespace resourcetest {
namespace {

// Left runs from 300 to 9299 and right from -300 to -9299, starting over every 9000 frames.
// Neither is ever 0, so the first nonzero sample in a mix marks where the sound begins.
std::vector<std::int16_t> Ramp(std::uint32_t frames) {
    std::vector<std::int16_t> samples(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[2 * i] = std::int16_t(300 + i % 9000);
        // i is unsigned, so the subtraction wraps: for i = 1 it gives 2^32 - 301, which the cast
        // to 16 bits turns back into -301.
        samples[2 * i + 1] = std::int16_t(-300 - i % 9000);
    }
    return samples;
}

class ResourceRecordTest : public ResourceTest {};

// The sound is played once in group 2, saved part way, loaded back into the same context and mixed
// again. What is heard then must begin at the saved frame.
TEST_F(ResourceRecordTest, ASavedSoundThatDoesNotLoopResumesAtTheSavedSample) {
    const std::vector<std::int16_t> samples = Ramp(100000);
    codectest::KFASoundFileShape shape;
    shape.rate = kMixRate;
    Write("long.kfa", codectest::KFASoundFile(shape, samples.data(), 100000));
    EWaveMixingServer* server = InstallMemoryServer();
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadSound(\"long.kfa\", 0)\n"
                  u"played = r.Play(-2, 2)\n",
                  {u"played"}),
              "");
    ASSERT_EQ(Integer(u"played"), 0);
    // Moves the play position off 0; without this a resumed sound could not be told from one
    // started again.
    Mix(server, kMixBuffer);
    EMemoryFile saved;
    ASSERT_EQ(saved.Create(0), QOR_SUCCESS);
    const char* message = context->SaveContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    ZUNResource* before = Resource(u"r");
    // Copied out before LoadContext runs; afterwards r is looked up anew and the old pointer is no
    // longer used.
    const std::int32_t at = before->playFrom;
    EXPECT_GT(at, 0);
    EXPECT_EQ(before->playLoop, 0);

    saved.Seek(0, QOR_SEEK_BEGIN);
    message = context->LoadContext(&saved);
    ASSERT_EQ(message, nullptr) << message;
    ZUNResource* after = Resource(u"r");
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->IsSoundPlaying());
    EXPECT_EQ(after->playingGroup.load(), 2);
    std::vector<std::int16_t> heard = Mix(server, 2 * kMixBuffer);
    std::size_t first = 0;
    // Steps over the leading silence a whole stereo frame at a time, so first stays on a left
    // sample.
    while (first + 1 < heard.size() && heard[first] == 0)
        first += 2;
    ASSERT_LT(first + 1, heard.size());
    // playFrom counts frames and the vector holds two samples for each. Were it 4000, index 8000
    // would give 4300 on the left and -4300 on the right.
    EXPECT_EQ(heard[first], samples[2 * at]);
    EXPECT_EQ(heard[first + 1], samples[2 * at + 1]);
}

// The record as the Part's table spells it: kind, group, threshold, rewind, from, to, loop,
// the two volumes, the name's length and its UTF-16 text, then the sound reference's record.
std::string Record(std::int32_t kind, std::int32_t nameLength, const std::u16string& name,
                   const std::string& tail) {
    // Copies the four bytes as they lie in memory, so -1 becomes four bytes of 0xFF.
    auto word = [](std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); };
    const float volume = 1.0f;
    std::string volumes(reinterpret_cast<const char*>(&volume), 4);
    // Ten fields of four bytes put the name at offset 40. The length is an argument apart from the
    // name, so a case can claim one that does not match its text.
    std::string out = word(std::uint32_t(kind)) + word(std::uint32_t(-1)) + word(0) +
                      word(std::uint32_t(-1)) + word(0) + word(std::uint32_t(-1)) + word(0) +
                      volumes + volumes + word(std::uint32_t(nameLength));
    out += std::string(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    return out + tail;
}

// A record saved by a real resource supplies the reference at the end of the handmade ones, so
// those differ from a good record only in the name or its length.
TEST_F(ResourceRecordTest, RecordsThatCannotHoldTheirNameOrLeaveTheBaseAreRefused) {
    CopyFixture("media", "bits32.bmp");
    ASSERT_EQ(Run(u"Resource r\n"
                  u"r.LoadImage(\"bits32.bmp\")\n"),
              "");
    // A reference record of the runtime's, as the loaded resource writes it.
    ZUNResource* loaded = Resource(u"r");
    EMemoryFile good;
    ASSERT_EQ(good.Create(0), QOR_SUCCESS);
    ASSERT_EQ(loaded->Save(&good, context.get()), nullptr);
    const std::string goodBytes(reinterpret_cast<const char*>(good.GetBuffer()), good.GetLength());
    // Skips the 40 bytes of fixed fields and the ten UTF-16 units of "bits32.bmp", 60 bytes in
    // all; the rest is the reference's record.
    const std::string reference = goodBytes.substr(40 + 2 * 10);
    // The lengths 13 and 11 match their names exactly, so those two records can fail only for
    // where the name points. The last case ends at byte 30, inside the first volume.
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
    } const cases[] = {
        {"the saved record", goodBytes, true},
        {"the same by hand", Record(1, 10, u"bits32.bmp", reference), true},
        {"a negative name length", Record(1, -1, u"", reference), false},
        {"a name longer than the record", Record(1, 4000, u"bits32.bmp", reference), false},
        {"a name outside the base", Record(1, 13, u"../bits32.bmp", reference), false},
        {"an absolute name", Record(1, 11, u"/etc/passwd", reference), false},
        {"cut short", goodBytes.substr(0, 30), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        file.Write(c.bytes.data(), unsigned(c.bytes.size()));
        file.Seek(0, QOR_SEEK_BEGIN);
        // A new resource for each record, so its kind can come from this Load alone.
        ZUNResource resource;
        const char* message = resource.Load(&file, context.get());
        EXPECT_EQ(message == nullptr, c.loads);
        EXPECT_EQ(resource.resourceKind, c.loads ? ZUN_RESOURCE_IMAGE : ZUN_RESOURCE_NOTHING);
    }
}

TEST_F(ResourceRecordTest, TheDumpNamesTheContentKind) {
    CopyFixture("media", "bits32.bmp");
    ASSERT_EQ(Run(u"Resource r\n"
                  u"Resource e\n"
                  u"r.LoadImage(\"bits32.bmp\")\n"),
              "");
    // Only the first entry spells out std::pair; the list takes its element type from it.
    for (const auto& [name, text] : {std::pair{u"r", std::string("Image : bits32.bmp")},
                                     {u"e", std::string("[no-resource]")}}) {
        EStreamBuffer dump;
        ASSERT_EQ(Resource(name)->DumpObject(&dump, 0, context.get()), nullptr);
        std::string bytes(dump.GetLength(), '\0');
        dump.Read(bytes.data(), unsigned(bytes.size()));
        // The comparison covers the whole dump, so neither a closing zero nor a line end may
        // follow the text.
        EXPECT_EQ(bytes, text);
    }
}

} // namespace
} // namespace resourcetest
