/*
 * Tests the result-buffer holder. Construction and init allocate one view record with its arrays,
 * all zeroed; a failing init leaves the holder empty. memcpyResult copies the whole allocated
 * capacity, while copyResult copies only the extent it is given. memsetResult restores an empty
 * full-size record, and a move hands the arrays over. Sources are filled over their full capacity
 * and then claim a smaller size, so a copy that follows the claimed size instead shows up as zeros
 * in the destination.
 */
#include "QuarrinLaserResultBuffers.h"

#include <gtest/gtest.h>

#include <new>
#include <numeric>

namespace {

// Each seed gives its own pattern. For seed 5 and i 2 this is pointx 7, pointy 3, pointz 12, mask
// 1, posx 7 and posy 3; the mask alternates 0 and 1 along the profile.
void fill(QuarrinLaserResult* r, int w, int h, int seed)
{
    for (int i = 0; i < w; ++i) {
        r->pointx[i] = static_cast<float>(seed + i);
        r->pointy[i] = static_cast<float>(seed - i);
        r->pointz[i] = static_cast<float>(seed * 2 + i);
        r->mask[i] = static_cast<unsigned char>((i + seed) & 1);
        r->posx[i] = i + seed;
        r->posy[i] = seed - i;
    }
    // Gray bytes wrap at 256 through the mask. For p 7 and seed 50 this is (49 + 50) & 0xFF = 99,
    // the value the missing-image test expects to survive.
    for (int p = 0; p < w * h; ++p) r->GraySrcMap[p] = static_cast<unsigned char>((p * 7 + seed) & 0xFF);
}

// The record of b, filled over its whole capacity but claiming a smaller region and the given numbers.
QuarrinLaserResult* narrowed(QuarrinLaserResultBuffers& b, int seed, int w, int h, int frame, int points)
{
    QuarrinLaserResult* r = b.getQuarrinLaserResult();
    // Fills using the holder's allocated size rather than the record's, so data also lies beyond
    // the narrowed width and height set next.
    fill(r, b.iWidth, b.iHeight, seed);
    r->iWidth = w;
    r->iHeight = h;
    r->nFrameNum = frame;
    r->nPointNum = points;
    return r;
}

TEST(ResultBuffers, DefaultObjectIsEmpty)
{
    QuarrinLaserResultBuffers b;
    EXPECT_EQ(b.iWidth, 0);
    EXPECT_EQ(b.iHeight, 0);
    EXPECT_EQ(b.getQuarrinLaserResult(), nullptr);
}

TEST(ResultBuffers, InitZeroesEverythingAndSetsTheView)
{
    // A zero-size init still yields a record; only the default constructor leaves the view null.
    QuarrinLaserResultBuffers zero(0, 0);
    ASSERT_NE(zero.getQuarrinLaserResult(), nullptr);
    EXPECT_EQ(zero.getQuarrinLaserResult()->iWidth, 0);
    EXPECT_EQ(zero.getQuarrinLaserResult()->iHeight, 0);

    QuarrinLaserResultBuffers b(64, 8);
    QuarrinLaserResult* r = b.getQuarrinLaserResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->iWidth, 64);
    EXPECT_EQ(r->iHeight, 8);
    EXPECT_EQ(r->nPointNum, 0);
    EXPECT_EQ(r->nFrameNum, 0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(r->pointx[i], 0.0f);
        EXPECT_EQ(r->mask[i], 0);
        EXPECT_EQ(r->posy[i], 0);
    }
    EXPECT_EQ(std::accumulate(r->GraySrcMap, r->GraySrcMap + 64 * 8, 0), 0);

    // A second init gives a new view record over new arrays.
    b.init(32, 4);
    EXPECT_EQ(b.getQuarrinLaserResult()->iWidth, 32);
    EXPECT_EQ(b.iWidth, 32);
}

TEST(ResultBuffers, NegativeSizeFailsWithAllocationErrorAndLeavesEmpty)
{
    QuarrinLaserResultBuffers b(4, 4);
    // -1 makes the allocation throw bad_alloc, and the holder is left empty (null view, width 0)
    // instead of keeping its 4x4 arrays.
    EXPECT_THROW(b.init(-1, 4), std::bad_alloc);
    EXPECT_EQ(b.getQuarrinLaserResult(), nullptr);
    EXPECT_EQ(b.iWidth, 0);
    b.init(2, 2); // usable again
    EXPECT_EQ(b.getQuarrinLaserResult()->iWidth, 2);
}

TEST(ResultBuffers, CopyOfANarrowResultTakesTheWholeCapacityAndKeepsItsWidth)
{
    QuarrinLaserResultBuffers src(1920, 1200), dst(1920, 1200);
    QuarrinLaserResult* s = narrowed(src, 5, 640, 256, 41, 600);

    // The destination takes the source's claimed 640x256, frame and point count, but its arrays
    // are copied over the full 1920x1200 capacity that both holders share here.
    dst.memcpyResult(dst.getQuarrinLaserResult(), s);
    QuarrinLaserResult* d = dst.getQuarrinLaserResult();
    EXPECT_EQ(d->iWidth, 640);
    EXPECT_EQ(d->iHeight, 256);
    EXPECT_EQ(d->nFrameNum, 41);
    EXPECT_EQ(d->nPointNum, 600);
    EXPECT_EQ(d->pointx[1919], s->pointx[1919]); // beyond 640: the whole capacity is copied
    EXPECT_EQ(d->posy[1919], s->posy[1919]);
    EXPECT_EQ(d->GraySrcMap[1920 * 1200 - 1], s->GraySrcMap[1920 * 1200 - 1]);
    EXPECT_NE(d->pointx, s->pointx); // deep copy
}

// The one record copy: exactly the extent asked for, the numbers from the source, nothing beyond.
TEST(ResultBuffers, CopyResultTakesTheExtentAskedForAndTheSourcesNumbers)
{
    // Each case gives the extent passed to copyResult and how many profile entries and image bytes
    // must arrive; everything beyond them stays zero. Height 0 copies only the profile, a negative
    // width copies nothing, and a negative height still copies the columns.
    struct Case {
        const char* name;
        int width, height;
        int copiedColumns, copiedPixels;
    } cases[] = {
        {"region", 5, 3, 5, 15},
        {"profile only", 5, 0, 5, 0},
        {"nothing", 0, 3, 0, 0},
        {"negative width", -2, 3, 0, 0},
        {"negative height", 5, -1, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuarrinLaserResultBuffers src(8, 4), dst(8, 4);
        // The source claims 6x2, frame 77 and 3 points over an 8x4 capacity; the destination takes
        // these numbers whatever extent is asked.
        QuarrinLaserResult* s = narrowed(src, 9, 6, 2, 77, 3);
        QuarrinLaserResult* d = dst.getQuarrinLaserResult();

        // For "region" 5x3, 15 image bytes are copied although the source claims only 6x2 = 12
        // pixels: the extent argument, not the record's size, bounds the copy.
        QuarrinLaserResultBuffers::copyResult(*d, *s, c.width, c.height);
        EXPECT_EQ(d->iWidth, 6);
        EXPECT_EQ(d->iHeight, 2);
        EXPECT_EQ(d->nFrameNum, 77);
        EXPECT_EQ(d->nPointNum, 3);
        for (int i = 0; i < 8; ++i) {
            const bool copied = i < c.copiedColumns;
            EXPECT_EQ(d->pointx[i], copied ? s->pointx[i] : 0.0f) << i;
            EXPECT_EQ(d->pointy[i], copied ? s->pointy[i] : 0.0f) << i;
            EXPECT_EQ(d->pointz[i], copied ? s->pointz[i] : 0.0f) << i;
            EXPECT_EQ(d->mask[i], copied ? s->mask[i] : 0) << i;
            EXPECT_EQ(d->posx[i], copied ? s->posx[i] : 0) << i;
            EXPECT_EQ(d->posy[i], copied ? s->posy[i] : 0) << i;
        }
        for (int p = 0; p < 32; ++p) EXPECT_EQ(d->GraySrcMap[p], p < c.copiedPixels ? s->GraySrcMap[p] : 0) << p;
    }
}

TEST(ResultBuffers, CopyResultSkipsAMissingSourceArrayAndMayCopyOntoItself)
{
    QuarrinLaserResultBuffers src(4, 2), dst(4, 2);
    QuarrinLaserResult* d = dst.getQuarrinLaserResult();
    fill(src.getQuarrinLaserResult(), 4, 2, 3);
    fill(d, 4, 2, 50);
    QuarrinLaserResult noImage = *src.getQuarrinLaserResult();
    // With a null image pointer in the source, copyResult copies the profile and leaves the
    // destination's image as it was.
    noImage.GraySrcMap = nullptr;
    QuarrinLaserResultBuffers::copyResult(*d, noImage, 4, 2);
    EXPECT_EQ(d->pointz[3], noImage.pointz[3]);
    EXPECT_EQ(d->GraySrcMap[7], static_cast<unsigned char>((7 * 7 + 50) & 0xFF)); // kept as it was

    QuarrinLaserResultBuffers::copyResult(*d, *d, 4, 2);
    EXPECT_EQ(d->posx[2], noImage.posx[2]);
    EXPECT_EQ(d->iWidth, 4);
}

TEST(ResultBuffers, MemsetGivesAnEmptyFullSizeRecord)
{
    QuarrinLaserResultBuffers b(1920, 1200);
    QuarrinLaserResult* r = b.getQuarrinLaserResult();
    fill(r, 1920, 1200, 3);
    r->iWidth = 100;
    r->nPointNum = 5;
    r->nFrameNum = 9;
    // Zeroes data and numbers and sets width and height back to the holder's 1920x1200, undoing
    // the narrowed width of 100.
    b.memsetResult();
    EXPECT_EQ(r->iWidth, 1920);
    EXPECT_EQ(r->iHeight, 1200);
    EXPECT_EQ(r->nPointNum, 0);
    EXPECT_EQ(r->nFrameNum, 0);
    EXPECT_EQ(r->pointz[1000], 0.0f);
    EXPECT_EQ(r->GraySrcMap[12345], 0);
}

TEST(ResultBuffers, MoveTransfersOwnership)
{
    QuarrinLaserResultBuffers a(8, 2);
    QuarrinLaserResult* view = a.getQuarrinLaserResult();
    // The move constructor hands over the same view record and leaves the source empty with width
    // 0.
    QuarrinLaserResultBuffers b(std::move(a));
    EXPECT_EQ(b.getQuarrinLaserResult(), view);
    EXPECT_EQ(a.getQuarrinLaserResult(), nullptr);
    EXPECT_EQ(a.iWidth, 0);
    EXPECT_EQ(b.iWidth, 8);
}

} // namespace
