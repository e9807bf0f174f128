// Save files natively: objects and titles written and read back, a whole context saved in the
// middle of a loop and finished in another context, the picture in front, what an independent
// reader and ImageMagick make of the bytes, and damaged or refused files.
#include "../LibraryTestSupport.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/thread/ZUNThread.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "support/PixmanImage.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace librarytest {
namespace {

const std::string kNotExpanded = "ファイルの展開に失敗しました。";
const std::string kCannotOpen = "セーブファイルを開けませんでした。";

const char16_t kProgram[] = u"Variable Hash<Integer> table\n"
                            u"Variable Array<Integer> list := {3, 4, 5}\n"
                            u"String name := \"セーブ 1\"\n"
                            u"Function void Fill()\n"
                            u" table[\"seven\"] := 7\n"
                            u" table[\"eight\"] := 8\n"
                            u"EndFunc\n"
                            u"Function void Count()\n"
                            u" Variable Integer i\n"
                            u" For i := 1 To 40\n"
                            u"  total := total + i * i\n"
                            u"  list.Push(i)\n"
                            u" Next\n"
                            u"EndFunc\n";

// What a result says: "0", "1" or the message.
std::string Answer(QORRESULT result) {
    return IsMessageResult(result) ? std::string(reinterpret_cast<const char*>(result))
                                   : std::to_string(result);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileSaveTest : public LibraryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Run(kProgram, {u"total"}), "");
        const ZUNFunctionLocation* fill = target->image.FindFunction(u"Fill");
        ASSERT_NE(fill, nullptr);
        EPtrArray none;
        ASSERT_EQ(context->CallFunction(fill->address, &none), nullptr);
    }

    std::string Dump(ZUNObject* object) {
        EStreamBuffer out;
        EXPECT_EQ(object->DumpObject(&out, 0, context.get()), nullptr);
        const EStreamBuffer::EView view = out.GetBuffer();
        return std::string(reinterpret_cast<const char*>(view.pointer), view.length);
    }
    ZUNObject* Followed(const char16_t* name) { return ZUNReference::Follow(Global(name)); }

    // A memory File holding the bytes, at `position`.
    static void Fill(ZUNFile& file, const std::string& bytes, std::uint64_t position = 0) {
        ASSERT_EQ(file.OpenMemory(0), QOR_SUCCESS);
        ASSERT_EQ(file.GetCurrentFile()->Write(bytes.data(), unsigned(bytes.size())),
                  bytes.size());
        file.SeekFile(std::int64_t(position), QOR_SEEK_BEGIN);
    }
    static std::string Bytes(ZUNFile& file) {
        const auto length = unsigned(file.GetFileLength());
        const void* bytes = file.LockMemory(0, length, 0);
        return bytes ? std::string(static_cast<const char*>(bytes), length) : std::string();
    }

    // A sprite whose picture is a smooth gradient, so that scaled pixels are near neighbours.
    static void Paint(ZUNSprite& sprite, std::int32_t width, std::int32_t height) {
        DAVImageInfo* image =
            static_cast<EAnimationSprite&>(sprite).CreateImage(1, width, height, 32, 0);
        ASSERT_NE(image, nullptr);
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                SetImagePixel(image, x, y,
                              0xFF000000u | std::uint32_t(x * 250 / width) << 16 |
                                  std::uint32_t(y * 250 / height) << 8 |
                                  std::uint32_t((x + y) * 120 / (width + height)));
    }
};

// Each object with each title, with and without a picture in front, saved behind other bytes:
// the title and the object read back alike, and the title leaves the File where it was.
TEST_F(FileSaveTest, ObjectsAndTitlesReadBackAsTheyWereWritten) {
    ZUNSprite sprite;
    Paint(sprite, 40, 30);
    ZUNString title(u"見出し");
    const char16_t* objects[] = {u"table", u"list", u"name"};
    for (const char16_t* objectName : objects) {
        for (ZUNObject* given : {static_cast<ZUNObject*>(&title), static_cast<ZUNObject*>(nullptr)})
            for (bool picture : {false, true}) {
                SCOPED_TRACE(testing::Message() << EString(objectName).GetBuffer() << " title "
                                                << (given != nullptr) << " picture " << picture);
                ZUNObject* object = Followed(objectName);
                ASSERT_NE(object, nullptr);
                const std::string want = Dump(object);
                ASSERT_FALSE(want.empty());
                ZUNFile file;
                Fill(file, "before", 6);
                if (picture)
                    ASSERT_EQ(file.WriteThumbnailImage(&sprite, 12, 9), QOR_SUCCESS);
                ASSERT_EQ(Answer(file.WriteObjectFile(object, given, context.get())), "0");

                file.SeekFile(6, QOR_SEEK_BEGIN);
                ZUNObject* read = nullptr;
                ASSERT_EQ(Answer(file.ReadContextTitle(&read, context.get())), "0");
                EXPECT_EQ(file.GetFilePosition(), 6u);
                if (given) {
                    ASSERT_NE(read, nullptr);
                    EXPECT_EQ(Dump(read), Dump(given));
                    delete read;
                } else {
                    EXPECT_EQ(read, nullptr) << "the null marker gives no object";
                }
                ASSERT_EQ(Answer(file.ReadContextObject(&read, context.get())), "0");
                ASSERT_NE(read, nullptr);
                EXPECT_EQ(Dump(read), want);
                EXPECT_EQ(file.GetFilePosition(), 6u);
                delete read;
                // The fuzz target's seeds: the save files without the bytes before them.
                if (const char* seeds = std::getenv("KMW_SAVE_FILE_SEEDS"))
                    std::ofstream(std::string(seeds) + "/" + EString(objectName).GetBuffer() +
                                      (given ? "-titled" : "") + (picture ? "-picture" : ""),
                                  std::ios::binary)
                        << Bytes(file).substr(6);
            }
    }
}

// Stopped in the middle of its loop, a context saved into a file and restored into a new
// context over the same program ends where an uninterrupted run ends.
TEST_F(FileSaveTest, AContextSavedMidLoopFinishesLikeAnUninterruptedRun) {
    const ZUNFunctionLocation* count = target->image.FindFunction(u"Count");
    ASSERT_NE(count, nullptr);
    EPtrArray none;
    ASSERT_EQ(context->CallFunction(count->address, &none), nullptr);
    const std::int64_t want = compilertest::IntegerGlobal(target->image, u"total");
    const std::string wantList = Dump(Followed(u"list"));
    ASSERT_EQ(want, 22140);

    ASSERT_EQ(Run(kProgram, {u"total"}), "");
    count = target->image.FindFunction(u"Count");
    ASSERT_NE(count, nullptr);
    context->position = count->address;
    context->FlagCurrentFrame();
    context->SetState(ZUN_STATE_RUNNING);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(context->Step(), nullptr);
    ASSERT_EQ(context->state.load(), ZUN_STATE_RUNNING);
    const std::int64_t partial = compilertest::IntegerGlobal(target->image, u"total");
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, want) << "stopped inside the loop";

    ZUNFile file;
    ZUNString title(u"途中");
    Fill(file, "");
    ASSERT_EQ(Answer(file.WriteContextFile(&title, context.get())), "0");
    const std::string saved = Bytes(file);
    // The saving context goes first: its stack's place in the image is the loaded stack's.
    context = std::make_unique<ZUNContext>();
    context->environment = &environment;
    ASSERT_EQ(context->Initialize(&target->image, false), nullptr);

    ZUNFile reading;
    Fill(reading, saved);
    ZUNObject* readTitle = nullptr;
    ASSERT_EQ(Answer(reading.ReadContextTitle(&readTitle, context.get())), "0");
    ASSERT_NE(readTitle, nullptr);
    EXPECT_EQ(Dump(readTitle), Dump(&title));
    delete readTitle;
    ASSERT_EQ(Answer(reading.RestoreContext(context.get())), "0");
    EXPECT_EQ(reading.GetCurrentFile(), nullptr) << "the File is closed by the restore";
    ASSERT_EQ(context->Execute(context->state.load()), nullptr);
    EXPECT_EQ(compilertest::IntegerGlobal(target->image, u"total"), want);
    EXPECT_EQ(Dump(Followed(u"list")), wantList);
}

// The bytes as an independent reader sees them, and the picture as ImageMagick opens it,
// beside pixman's bilinear scaling of the same picture.
TEST_F(FileSaveTest, AnIndependentReaderAndImageMagickReadTheFile) {
    ZUNSprite sprite;
    const std::int32_t sourceWidth = 64, sourceHeight = 48, width = 23, height = 17;
    Paint(sprite, sourceWidth, sourceHeight);
    ZUNString title(u"t");
    ZUNFile file;
    Fill(file, "");
    ASSERT_EQ(file.WriteThumbnailImage(&sprite, width, height), QOR_SUCCESS);
    ASSERT_EQ(Answer(file.WriteObjectFile(Followed(u"table"), &title, context.get())), "0");
    const std::string bytes = Bytes(file);
    const std::string path = folder.Path() + "/save.bin";
    std::ofstream(path, std::ios::binary) << bytes;

    EMemoryFile plain;
    ASSERT_EQ(plain.Create(0), QOR_SUCCESS);
    ASSERT_EQ(context->WriteObject(&plain, Followed(u"table")), nullptr);
    const std::uint32_t bmpLength = 54 + width * height * 4;
    const std::string listing = kmwtest::CommandOutput(
        "python3 '" KMW_SAVE_FILE_READER "' '" + path + "' 2>&1");
    const std::string head = "thumbnail 23 17 " + std::to_string(bmpLength) +
                             "\ncontainer ffffffff pelvan context file\ntitle ";
    ASSERT_EQ(listing.substr(0, head.size()), head) << listing;
    EXPECT_NE(listing.find("\nobject "), std::string::npos) << listing;
    EXPECT_NE(listing.find(" expands to " + std::to_string(plain.GetLength()) + "\n"),
              std::string::npos)
        << listing;

    // The picture alone, as ImageMagick reads it (top row first).
    const std::string bmp = folder.Path() + "/thumbnail.bmp";
    std::ofstream(bmp, std::ios::binary) << bytes.substr(0, bmpLength);
    EXPECT_EQ(kmwtest::CommandOutput("identify -format '%w %h' '" + bmp + "' 2>&1"), "23 17");
    const std::string rgb = folder.Path() + "/thumbnail.rgb";
    kmwtest::CommandOutput("convert '" + bmp + "' -depth 8 'rgb:" + rgb + "' 2>&1");
    const std::string pixels = ReadBytes(rgb);
    ASSERT_EQ(pixels.size(), std::size_t(width * height * 3));

    DAVImageInfo* picture = static_cast<EAnimationSprite&>(sprite).GetImageInfo();
    std::vector<std::uint32_t> expected(std::size_t(width * height));
    kmwtest::PixmanImage from = kmwtest::WrapForPixman(picture, false);
    kmwtest::PixmanImage to(pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height,
                                                     expected.data(), width * 4));
    // pixman maps destination pixel centres back through the inverse scale.
    const pixman_fixed_t du = pixman_double_to_fixed(sourceWidth / (width + 0.5));
    const pixman_fixed_t dv = pixman_double_to_fixed(sourceHeight / (height + 0.5));
    pixman_transform_t transform = {{
        {du, 0, 0x8000 - du / 2},
        {0, dv, 0x8000 - dv / 2},
        {0, 0, pixman_fixed_1},
    }};
    pixman_image_set_transform(from.get(), &transform);
    pixman_image_set_filter(from.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0, 0, 0,
                             width, height);
    int widest = 0, distinct = 0;
    for (std::int32_t i = 0; i < width * height; ++i) {
        const std::uint32_t theirs = expected[std::size_t(i)];
        for (int channel = 0; channel < 3; ++channel) {
            const int ours = std::uint8_t(pixels[std::size_t(i * 3 + channel)]);
            const int reference = int(theirs >> (16 - 8 * channel) & 0xFF);
            widest = std::max(widest, std::abs(ours - reference));
        }
        distinct += i > 0 && theirs != expected[std::size_t(i - 1)];
    }
    EXPECT_GT(distinct, width * height / 2) << "the picture is not uniform";
    EXPECT_LE(widest, 1);
}

// Files that cannot be written or read answer their messages, make nothing and leave the
// File where it stood.
TEST_F(FileSaveTest, RefusedAndDamagedFilesAnswerTheirMessages) {
    ZUNString title(u"t");
    ZUNObject* object = Followed(u"table");
    // Without the create bit the container cannot start on an empty file; with it, it can.
    for (int flags : {0x06, 0x05}) {
        SCOPED_TRACE(flags);
        const std::string path = folder.Path() + "/flags-" + std::to_string(flags);
        std::ofstream(path, std::ios::binary).flush();
        ZUNFile file;
        ASSERT_EQ(file.OpenFile(EWideString(path.c_str()).GetBuffer(), flags, nullptr),
                  QOR_SUCCESS);
        const std::string answer = Answer(file.WriteObjectFile(object, &title, context.get()));
        file.CloseAll();
        if (flags == 0x06) {
            EXPECT_EQ(answer, kCannotOpen);
        } else {
            EXPECT_EQ(answer, "0");
            EXPECT_GT(ReadBytes(path).size(), 64u);
        }
    }

    ZUNFile file;
    Fill(file, "");
    ASSERT_EQ(Answer(file.WriteObjectFile(object, &title, context.get())), "0");
    const std::string whole = Bytes(file);
    const std::string titleDump = Dump(&title);
    // Every cut: the title reads only when its record is whole, the object never; each
    // answers the message of where the cut lies, makes nothing, and the position comes back.
    const std::size_t dataRecord = whole.find("object  ");
    ASSERT_NE(dataRecord, std::string::npos);
    const auto expectedObjectAnswer = [&](std::size_t cut) -> std::string {
        if (cut < 64)
            return "1";
        if (cut < dataRecord + 16)
            return "セーブファイルにデータレコードが見つかりませんでした。";
        return kNotExpanded;
    };
    const auto expectedTitleAnswer = [&](std::size_t cut) -> std::string {
        if (cut < 64)
            return "1";
        if (cut < 80)
            return "セーブファイルに見出しレコードが見つかりませんでした。";
        return cut < dataRecord ? "見出しの読み込みに失敗しました。" : "0";
    };
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        ZUNFile damaged;
        Fill(damaged, "ab" + whole.substr(0, cut), 2);
        ZUNObject* read = nullptr;
        const std::string titleAnswer = Answer(damaged.ReadContextTitle(&read, context.get()));
        EXPECT_EQ(titleAnswer, expectedTitleAnswer(cut));
        EXPECT_EQ(damaged.GetFilePosition(), 2u);
        if (titleAnswer == "0") {
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(Dump(read), titleDump);
            delete read;
        } else {
            EXPECT_EQ(read, nullptr);
        }
        read = reinterpret_cast<ZUNObject*>(1);
        const std::string objectAnswer = Answer(damaged.ReadContextObject(&read, context.get()));
        EXPECT_EQ(objectAnswer, expectedObjectAnswer(cut));
        EXPECT_EQ(read, nullptr);
        EXPECT_EQ(damaged.GetFilePosition(), 2u);
    }
    // Damaged coded bytes: whatever they decode to, a failure makes nothing.
    const std::size_t codedAt = whole.find("object  ") + 20;
    for (std::size_t at = codedAt; at < whole.size(); ++at) {
        SCOPED_TRACE(at);
        std::string damagedBytes = whole;
        damagedBytes[at] = char(damagedBytes[at] ^ 0x5A);
        ZUNFile damaged;
        Fill(damaged, damagedBytes);
        ZUNObject* read = nullptr;
        if (damaged.ReadContextObject(&read, context.get()) != QOR_SUCCESS)
            EXPECT_EQ(read, nullptr);
        delete read;
        EXPECT_EQ(damaged.GetFilePosition(), 0u);
    }

    // A length past the limit is refused before anything is decoded.
    const std::size_t lengthAt = whole.find("object  ") + 16;
    ASSERT_NE(lengthAt, std::string::npos + 16);
    std::string huge = whole;
    const std::uint32_t claimed = ZUNFile::g_SaveDataLimit + 1;
    std::memcpy(huge.data() + lengthAt, &claimed, 4);
    ZUNFile refused;
    Fill(refused, huge);
    ZUNObject* read = nullptr;
    EXPECT_EQ(Answer(refused.ReadContextObject(&read, context.get())), kNotExpanded);
    EXPECT_EQ(read, nullptr);

    // No container at all, and a closed File.
    ZUNFile text;
    Fill(text, "just some text that is no save file at all, long enough to be read");
    EXPECT_EQ(Answer(text.ReadContextObject(&read, context.get())), "1");
    EXPECT_EQ(text.GetFilePosition(), 0u);
    ZUNFile closed;
    EXPECT_EQ(Answer(closed.ReadContextTitle(&read, context.get())), "1");
    EXPECT_EQ(Answer(closed.WriteObjectFile(object, nullptr, context.get())), "1");
}

// On a script Thread's worker neither the save nor the restore of a context runs.
TEST_F(FileSaveTest, ContextsAreNeitherSavedNorRestoredOnAThreadsWorker) {
    ZUNThread worker(context.get());
    ZUNFile file;
    Fill(file, "");
    std::string saveAnswer, restoreAnswer;
    std::uint64_t written = 1;
    std::thread([&] {
        // What a worker does as it starts.
        SetCurrentScriptThread(&worker);
        saveAnswer = Answer(file.WriteContextFile(nullptr, context.get()));
        written = file.GetFileLength();
        restoreAnswer = Answer(file.RestoreContext(context.get()));
        SetCurrentScriptThread(nullptr);
    }).join();
    EXPECT_EQ(saveAnswer, "1");
    EXPECT_EQ(restoreAnswer, "1");
    EXPECT_EQ(written, 0u) << "nothing was written";
}

// A picture whose BMP would not fit the length word, and sizes that make no picture.
TEST_F(FileSaveTest, PicturesThatCannotBeWrittenAnswerOne) {
    ZUNSprite sprite;
    ZUNFile file;
    Fill(file, "");
    EXPECT_EQ(file.WriteThumbnailImage(&sprite, 4, 4), QOR_FAILURE) << "no picture";
    Paint(sprite, 8, 8);
    EXPECT_EQ(file.WriteThumbnailImage(nullptr, 4, 4), QOR_FAILURE);
    EXPECT_EQ(file.WriteThumbnailImage(&sprite, 65536, 16384), QOR_FAILURE);
    EXPECT_EQ(file.WriteThumbnailImage(&sprite, -1, 4), QOR_FAILURE);
    EXPECT_EQ(file.GetFileLength(), 0u);
    ASSERT_EQ(file.WriteThumbnailImage(&sprite, 0, 0), QOR_SUCCESS);
    EXPECT_EQ(file.GetFileLength(), 54u + 8 * 8 * 4) << "its own size";
}

} // namespace
} // namespace librarytest
