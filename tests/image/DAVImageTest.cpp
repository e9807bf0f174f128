/*
 * Follows image buffers through DAVImage and DAVAnimation to see who frees them, and checks how an
 * animation turns frame numbers into images and times. Numbered supplies buffers whose pixels tell
 * their own position, and ReleaseCounter hangs a hook on a buffer so that its release can be
 * counted. The tests then create, attach, duplicate, delete or destroy, and compare the counts
 * with the ownership the object reports. A counter has to be alive when its buffer goes, so the
 * order of declarations and the inner blocks matter.
 */
#include "ImageBufferPtr.h"
#include "image/DAVImage.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Counts how often a buffer is freed; it must outlive the buffers it watches.
struct ReleaseCounter {
    // The buffer's list points at this member, so a counter must stay where it is once Watch has
    // run, and one counter can watch one buffer.
    DAVImageReleaseHook hook{};
    int releases = 0;

    ReleaseCounter() = default;
    explicit ReleaseCounter(DAVImageBuffer* buffer) { Watch(buffer); }
    // Puts the hook at the head of the buffer's list and keeps the hooks already there reachable
    // through Next.
    void Watch(DAVImageBuffer* buffer) {
        hook.Owner[0] = this;
        // The lambda captures nothing, so it finds its counter through Owner[0], which has to be
        // set before a release can happen.
        hook.Release = [](DAVImageInfo*, DAVImageReleaseHook* h) {
            ++static_cast<ReleaseCounter*>(h->Owner[0])->releases;
        };
        hook.Next = buffer->ReleaseHooks;
        buffer->ReleaseHooks = &hook;
    }
};

// Pixel (x, y) gets the value 16 * y + x, so (1, 1) holds 0x11. The values are distinct for widths
// up to 16. The caller has to pass the buffer on to an owner, such as a BufferPtr or an
// animation's list.
DAVImageBuffer* Numbered(std::int32_t width, std::int32_t height) {
    DAVImageBuffer* image = CreateImageBuffer(ImageKindRGB, width, height, 32, 0);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            SetImagePixel(image, x, y, static_cast<std::uint32_t>(16 * y + x));
    return image;
}

} // namespace

TEST(DAVImage, OwnershipDecidesWhatIsReleased) {
    ReleaseCounter outsideReleases;
    // Declared after its counter and so destroyed before it: the hook still finds a living counter
    // when the buffer is finally freed.
    imagetest::BufferPtr outside(Numbered(4, 3));
    outsideReleases.Watch(outside.get());
    {
        DAVImage image;
        EXPECT_STREQ(image.GetClassName(), "DAVImage");
        EXPECT_EQ(image.GetImageInfo(), nullptr);

        DAVImageInfo* created = image.CreateImage(ImageKindRGB, 5, 2, 24, 0);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(image.GetOwnership(), DAVImageCreated);
        // This counter dies before image does. That works because the attach below already frees
        // the created buffer, while the hook is still valid.
        ReleaseCounter createdReleases(AsImageBuffer(created));

        // Attaching releases the created buffer; the attached one is never released.
        EXPECT_EQ(image.AttachImage(outside.get()), QOR_SUCCESS);
        EXPECT_EQ(createdReleases.releases, 1);
        EXPECT_EQ(image.GetOwnership(), DAVImageAttached);

        const RECT edges{1, 1, 2, 2};
        EXPECT_EQ(image.DuplicateImage(outside.get(), &edges), QOR_SUCCESS);
        EXPECT_EQ(image.GetOwnership(), DAVImageDuplicated);
        // The duplicate shares the pixels of the outside buffer. A top of 1 moves the start by one
        // Pitch, a left of 1 by the 4 bytes of a 32-bit pixel.
        EXPECT_EQ(image.GetImageInfo()->Pixels, outside->Pixels + outside->Pitch + 4);
        EXPECT_EQ(image.DeleteImage(), QOR_SUCCESS);
        EXPECT_EQ(image.GetImageInfo(), nullptr);
        EXPECT_EQ(image.GetOwnership(), DAVImageAttached);

        // A failed duplicate leaves the object empty but usable: the attach two lines on succeeds.
        EXPECT_EQ(image.DuplicateImage(nullptr, nullptr), QOR_FAILURE);
        EXPECT_EQ(image.GetImageInfo(), nullptr);
        EXPECT_EQ(image.AttachImage(outside.get()), QOR_SUCCESS);
    }
    // Checked while the BufferPtr still holds the buffer, so any count here would come from the
    // image object.
    EXPECT_EQ(outsideReleases.releases, 0);
}

TEST(DAVImage, CreateImageLikeCopiesFormatPaletteAndRowsOfItsOwnImage) {
    DAVImage image;
    DAVImageInfo* palette = image.CreateImage(ImageFlagIndexed | ImageKindRGB, 3, 2, 8, 0);
    ASSERT_NE(palette, nullptr);
    // Flipped before the pixels are set, so that the coordinates below already refer to the
    // flipped rows.
    FlipImageBufferVertically(palette);
    palette->Palette[7] = 0x123456;
    SetImagePixel(palette, 2, 0, 7);
    SetImagePixel(palette, 0, 1, 9);

    // The copy is made before the object lets its own image go.
    DAVImageInfo* copy = image.CreateImageLike(palette, 0);
    ASSERT_NE(copy, nullptr);
    // The object has let the source go by now, so palette may only be compared as an address and
    // not be read.
    EXPECT_NE(copy, palette);
    EXPECT_EQ(image.GetOwnership(), DAVImageCreated);
    EXPECT_EQ(copy->Format, ImageFlagIndexed | ImageKindRGB);
    EXPECT_EQ(copy->BitsPerPixel, 8u);
    EXPECT_LT(copy->Pitch, 0) << "flipped like its source";
    EXPECT_EQ(copy->Palette[7], 0x123456u);
    EXPECT_EQ(GetImagePixel(copy, 2, 0), 7u);
    EXPECT_EQ(GetImagePixel(copy, 0, 1), 9u);
    EXPECT_EQ(GetImagePixel(copy, 1, 1), 0u);
}

// Ten frames over 1000 units put time 250 at frame 250 * 10 / 1000 = 2, and frame 3 at time 300.
// Without frames or without a total time the answers are 0.
TEST(DAVAnimation, FramesWrapAndTimesScaleIn64Bits) {
    DAVAnimation animation;
    EXPECT_TRUE(animation.IsKindOf("DAVImage"));
    EXPECT_STREQ(animation.GetClassName(), "DAVAnimation");
    EXPECT_EQ(animation.GetFrameImageIndex(5), 0u);
    EXPECT_EQ(animation.FrameToTime(3), 0u);

    for (std::uint32_t index : {4u, 6u, 8u})
        ASSERT_EQ(animation.AddFrame(index), QOR_SUCCESS);
    // Frame numbers wrap at the three frames added: 7 % 3 is 1, the frame that shows image 6.
    EXPECT_EQ(animation.GetFrameImageIndex(7), 6u);
    EXPECT_EQ(animation.GetFrameImageIndex(2), 8u);

    for (std::uint32_t index = 3; index < 10; ++index)
        animation.AddFrame(index);
    EXPECT_EQ(animation.TimeToFrame(250), 0u) << "no total time";
    animation.SetTotalTime(1000);
    struct Case {
        // The last case has the product 4000000000 * 10, which does not fit in 32 bits. Its frame
        // number is not wrapped to the frame count either.
        std::uint32_t time, frame;
    } cases[] = {{250, 2}, {999, 9}, {0, 0}, {4000000000u, 40000000u}};
    for (const Case& c : cases)
        EXPECT_EQ(animation.TimeToFrame(c.time), c.frame) << c.time;
    EXPECT_EQ(animation.FrameToTime(3), 300u);
    animation.SetTotalTime(4000000000u);
    EXPECT_EQ(animation.FrameToTime(5), 2000000000u);
}

TEST(DAVAnimation, CurrentFrameAttachesItsImageAndKeepsTheOldOneOnFailure) {
    DAVAnimation animation;
    DAVImageBuffer* first = Numbered(2, 2);
    DAVImageBuffer* second = Numbered(3, 1);
    ASSERT_EQ(animation.AddImage(first), QOR_SUCCESS);
    ASSERT_EQ(animation.AddImage(second), QOR_SUCCESS);
    animation.AddFrame(1);
    animation.AddFrame(0);
    animation.AddFrame(5);

    EXPECT_EQ(animation.SetCurrentFrame(0), QOR_SUCCESS);
    EXPECT_EQ(animation.GetImageInfo(), second);
    EXPECT_EQ(animation.GetOwnership(), DAVImageAttached);
    // Frame 4 wraps to frame 1 of three, which names image 0.
    EXPECT_EQ(animation.SetCurrentFrame(4), QOR_SUCCESS);
    EXPECT_EQ(animation.GetImageInfo(), first);
    EXPECT_EQ(animation.SetCurrentFrame(2), QOR_FAILURE) << "image 5 is past the list";
    // The frame number moves to 2 although its image could not be attached, so number and image no
    // longer match after a failure.
    EXPECT_EQ(animation.GetCurrentFrame(), 2u);
    EXPECT_EQ(animation.GetImageInfo(), first);
    EXPECT_EQ(animation.GetImage(2), nullptr);
}

TEST(DAVAnimation, ReplacingOperationsDropEverythingAndReleaseTheList) {
    DAVAnimation animation;
    DAVImageBuffer* listed = Numbered(2, 2);
    ReleaseCounter listedReleases(listed);
    animation.AddImage(listed);
    animation.AddFrame(0);
    animation.SetCurrentFrame(0);
    animation.SetTotalTime(500);
    animation.SetHotSpot(3, 4);
    animation.SetResolution(7200);
    animation.GetReferenceFile() = u"base.hko";

    // With images present a duplicate replaces only the current image.
    ReleaseCounter outsideReleases;
    imagetest::BufferPtr outside(Numbered(4, 4));
    outsideReleases.Watch(outside.get());
    // The list still owns its one image. The duplicate is held beside it by the object, and the
    // playing time stays.
    EXPECT_EQ(animation.DuplicateImage(outside.get(), nullptr), QOR_SUCCESS);
    EXPECT_EQ(animation.GetOwnership(), DAVImageDuplicated);
    EXPECT_EQ(animation.GetImageCount(), 1u);
    EXPECT_EQ(animation.GetTotalTime(), 500u);

    // A copy of the current image is made before the list goes.
    animation.SetCurrentFrame(0);
    DAVImageInfo* copy = animation.CreateImageLike(listed, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(listedReleases.releases, 1);
    // Pixel (1, 1) of listed was 0x11. Finding it in the copy shows that the pixels were taken
    // over before listed was freed.
    EXPECT_EQ(GetImagePixel(copy, 1, 1), 0x11u);
    EXPECT_EQ(animation.GetImageCount(), 1u);
    EXPECT_EQ(animation.GetImage(0), copy);
    EXPECT_EQ(animation.GetFrameCount(), 1u);
    EXPECT_EQ(animation.GetImageInfo(), copy);
    // The list owns the copy and the current image only borrows it, which keeps it from being
    // freed twice.
    EXPECT_EQ(animation.GetOwnership(), DAVImageAttached);
    EXPECT_EQ(animation.GetTotalTime(), 0u);
    EXPECT_EQ(animation.GetHotSpot().x, 0);
    EXPECT_EQ(animation.GetResolution(), 0);
    EXPECT_EQ(animation.GetReferenceFile().GetLength(), 0u);

    ReleaseCounter copyReleases(AsImageBuffer(copy));
    DAVImageInfo* created = animation.CreateImage(ImageKindGrey, 3, 3, 8, 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(copyReleases.releases, 1);
    EXPECT_EQ(animation.GetImage(0), created);

    // Without images a duplicate becomes the only image and frame.
    animation.DeleteImage();
    EXPECT_EQ(animation.GetImageCount(), 0u);
    EXPECT_EQ(animation.DuplicateImage(outside.get(), nullptr), QOR_SUCCESS);
    EXPECT_EQ(animation.GetImageCount(), 1u);
    EXPECT_EQ(animation.GetFrameCount(), 1u);
    // Attached and not Duplicated, since here the duplicate itself sits in the list. Its pixels
    // still belong to outside, whose count stays 0 after the delete.
    EXPECT_EQ(animation.GetOwnership(), DAVImageAttached);
    EXPECT_EQ(animation.GetImageInfo()->Pixels, outside->Pixels);
    animation.DeleteImage();
    EXPECT_EQ(outsideReleases.releases, 0);
}

TEST(DAVAnimation, DestructionReleasesEveryListedImage) {
    DAVImageBuffer* a = Numbered(1, 1);
    DAVImageBuffer* b = Numbered(1, 1);
    ReleaseCounter aReleases(a), bReleases(b);
    {
        DAVAnimation animation;
        animation.AddImage(a);
        animation.AddImage(b);
        animation.AddFrame(1);
        // Makes b the current image as well as a listed one. It must still be released exactly
        // once.
        animation.SetCurrentFrame(0);
    }
    EXPECT_EQ(aReleases.releases, 1);
    EXPECT_EQ(bReleases.releases, 1);
}
