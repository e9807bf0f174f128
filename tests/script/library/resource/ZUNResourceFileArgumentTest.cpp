// A script File handed to a Resource's loads: the File's open file is read from where the
// File stands; a closed File is taken as a name, as any other argument.
#include "ResourceTestSupport.h"
#include "codec/KFASoundFile.h"
#include "codec/MidiFileWriter.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/values/ZUNString.h"

namespace resourcetest {
namespace {

// bits24.bmp of the media loader's fixtures: 5 x 3, R = 50x, G = 100y, B = 200 + x.
constexpr std::int64_t kBits24At12 = 50 << 16 | 200 << 8 | 201;

class ResourceFileArgumentTest : public ResourceTest {
protected:
    ZUNFile* File(const std::u16string& name) {
        return DynamicCastToFile(ZUNReference::Follow(Global(name)));
    }
    std::string ReadFixture(const std::string& folderName, const std::string& name) {
        std::ifstream in(kmwtest::TestDataPath(folderName, name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(ResourceFileArgumentTest, LoadsReadTheOpenFileFromWhereTheFileStands) {
    const std::string bitmap = ReadFixture("media", "bits24.bmp");
    ASSERT_FALSE(bitmap.empty());
    // The image after a text line the File reads first.
    Write("picture.dat", "heading\r\n" + bitmap);
    std::vector<std::int16_t> samples(2 * 3000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(300 + i % 4000);
    codectest::KFASoundFileShape shape;
    shape.rate = kMixRate;
    Write("sound.kfa", codectest::KFASoundFile(shape, samples.data(), 3000));
    miditest::TrackWriter track;
    track.Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End(0);
    Write("tune.mid", miditest::MidiFile({track}));
    // A closed File reads no line: its name is the empty text, which opens nothing.
    ASSERT_EQ(
        Run(u"Resource image\n"
            u"Resource sound\n"
            u"Resource midi\n"
            u"Resource none\n"
            u"File f\n"
            u"File g\n"
            u"File h\n"
            u"File closed\n"
            u"Function void Load()\n"
            u" loadedImage = image.LoadImage(f)\n"
            u" pixel = image.GetPixel(1, 2)\n"
            u" loadedSound = sound.LoadSound(g, 0)\n"
            u" loadedMidi = midi.LoadMidi(h)\n"
            u" loadedNone = none.LoadImage(closed)\n"
            u" wrongMidi = none.LoadMidi(f)\n"
            u"EndFunc\n",
            {u"loadedImage", u"pixel", u"loadedSound", u"loadedMidi", u"loadedNone", u"wrongMidi"}),
        "");
    for (const auto& [global, name] :
         {std::pair{u"f", u"picture.dat"}, {u"g", u"sound.kfa"}, {u"h", u"tune.mid"}}) {
        ZUNFile* file = File(global);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->OpenFile(name, 0x12, context.get()), QOR_SUCCESS);
    }
    ZUNString heading;
    ASSERT_EQ(File(u"f")->ReadLine(&heading), QOR_SUCCESS);
    const ZUNFunctionLocation* load = target->image.FindFunction(u"Load");
    ASSERT_NE(load, nullptr);
    EPtrArray none;
    ASSERT_EQ(context->CallFunction(load->address, &none), nullptr);
    EXPECT_EQ(Integer(u"loadedImage"), 0) << "read after the line the script took";
    EXPECT_EQ(Integer(u"pixel"), kBits24At12);
    EXPECT_EQ(Integer(u"loadedSound"), 0);
    ASSERT_NE(Resource(u"sound")->GetSoundContent(), nullptr);
    EXPECT_EQ(Integer(u"loadedMidi"), 0);
    EXPECT_NE(Resource(u"midi")->GetMidiContent(), nullptr);
    EXPECT_EQ(Integer(u"loadedNone"), 1);
    EXPECT_EQ(Integer(u"wrongMidi"), 1) << "a File holding no MIDI music";
    EXPECT_EQ(Resource(u"none")->resourceKind, ZUN_RESOURCE_NOTHING);
    EXPECT_EQ(std::u16string(Resource(u"image")->resourceName.GetBuffer()
                                 ? Resource(u"image")->resourceName.GetBuffer()
                                 : u""),
              u"")
        << "a File gives the resource no name";
}

} // namespace
} // namespace resourcetest
