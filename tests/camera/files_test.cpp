// Image files decoded back by independent readers: PNG by libpng, JPEG by libjpeg, BMP byte by byte.
#include "image_decoders.h"
#include "sim_fixture.h"

#include <cstdio>

namespace {

using namespace image_decoders;

// Builds a w by h image of one byte per pixel with value (x*5 + y*3) mod 256, so neighbouring
// pixels differ and a swapped row, column or channel shows in a comparison; for example pixel (2,
// 1) is 13.
std::vector<unsigned char> testImage(int w, int h) {
    std::vector<unsigned char> img(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[size_t(y * w + x)] = static_cast<unsigned char>((x * 5 + y * 3) % 256);
    return img;
}

// Only the media type, byte count and size are set, and every other field stays zero. The byte
// count is w*h because these images have no row padding.
CameraFrameHead headFor(int w, int h) {
    CameraFrameHead head{};
    head.mediaType = CAMERA_MEDIA_TYPE_MONO8;
    head.bytes = uint32_t(w * h);
    head.width = w;
    head.height = h;
    return head;
}

} // namespace

TEST_F(SimCamera, PngIsReadBackExactly) {
    // The same exact round trip is checked for a tiny odd-sized image and for a full 1920 by 1200
    // frame.
    for (auto size : {std::pair<int, int>{13, 7}, {1920, 1200}}) {
        const auto img = testImage(size.first, size.second);
        const auto head = headFor(size.first, size.second);
        const std::string file = path("image.png");
        ASSERT_EQ(CameraSaveImage(1, file.c_str(), img.data(), &head, CAMERA_FILE_PNG, 0), 0);
        std::vector<unsigned char> back;
        int w = 0, h = 0, format = -1;
        ASSERT_TRUE(readPng(file, &back, &w, &h, &format));
        EXPECT_EQ(w, size.first);
        EXPECT_EQ(h, size.second);
        EXPECT_EQ(format, int(PNG_FORMAT_GRAY));  // one 8-bit gray channel in the file
        // PNG is lossless, so the decoded bytes must equal the input byte for byte.
        EXPECT_EQ(back, img);
    }
}

TEST_F(SimCamera, BmpHasGrayPaletteAndPaddedBottomUpRows) {
    const int w = 13, h = 5;  // 13 bytes per row: 3 bytes of padding
    const auto img = testImage(w, h);
    const auto head = headFor(w, h);
    const std::string file = path("image.bmp");
    ASSERT_EQ(CameraSaveImage(7, file.c_str(), img.data(), &head, CAMERA_FILE_BMP, 0), 0);
    const auto b = fileBytes(file);
    // BMP rows are padded to a multiple of 4 bytes, so 13 rounds up to 16. The pixels start after
    // the 14-byte file header, the 40-byte info header and 256 four-byte palette entries, at
    // offset 1078, which makes the file 1078 + 16*5 = 1158 bytes.
    const uint32_t stride = 16, offset = 14 + 40 + 1024;
    ASSERT_EQ(b.size(), offset + stride * h);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // Header fields by offset: 2 is the file size, 10 the pixel offset, 14 the info header size,
    // 18 and 22 the width and height, 26 the planes, 28 the bits per pixel, 30 the compression (0
    // is none), 34 the pixel data size and 46 the colours used.
    EXPECT_EQ(le32(&b[2]), b.size());
    EXPECT_EQ(le32(&b[10]), offset);
    EXPECT_EQ(le32(&b[14]), 40u);
    EXPECT_EQ(le32(&b[18]), uint32_t(w));
    EXPECT_EQ(le32(&b[22]), uint32_t(h));  // positive: bottom-up
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(b[28] | b[29] << 8, 8);
    EXPECT_EQ(le32(&b[30]), 0u);
    EXPECT_EQ(le32(&b[34]), stride * h);
    EXPECT_EQ(le32(&b[46]), 256u);
    for (int i = 0; i < 256; ++i) {
        // Palette entries are stored as blue, green, red and a reserved byte, so gray level i must
        // map to (i, i, i, 0).
        const unsigned char* p = &b[54 + 4 * size_t(i)];
        ASSERT_TRUE(p[0] == i && p[1] == i && p[2] == i && p[3] == 0) << "palette entry " << i;
    }
    for (int y = 0; y < h; ++y) {
        // Image row y is stored at file row h-1-y; with h = 5, row 0 is the last row in the file.
        const unsigned char* row = &b[offset + stride * uint32_t(h - 1 - y)];
        EXPECT_EQ(std::vector<unsigned char>(row, row + w),
                  std::vector<unsigned char>(img.begin() + y * w, img.begin() + (y + 1) * w));
        // The three padding bytes after the 13 pixel bytes of each row must be zero.
        EXPECT_EQ(row[w] | row[w + 1] | row[w + 2], 0);
    }
}

TEST_F(SimCamera, JpegIsOneComponentWithinTwoGrayLevels) {
    const int w = 320, h = 200;
    std::vector<unsigned char> img(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[size_t(y * w + x)] = static_cast<unsigned char>(60 + x / 4 + y / 3);
    const auto head = headFor(w, h);
    const std::string file = path("image.jpg");
    ASSERT_EQ(CameraSaveImage(1, file.c_str(), img.data(), &head, CAMERA_FILE_JPG, 100), 0);
    std::vector<unsigned char> back;
    int bw = 0, bh = 0, components = 0;
    ASSERT_TRUE(readJpeg(file, &back, &bw, &bh, &components));
    EXPECT_EQ(components, 1);
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);
    int worst = 0;
    // Finds the largest absolute difference between any decoded pixel and its source pixel.
    for (size_t i = 0; i < img.size(); ++i) worst = std::max(worst, std::abs(int(back[i]) - int(img[i])));
    EXPECT_LE(worst, 2);
    // Lower quality: a smaller file.
    ASSERT_EQ(CameraSaveImage(1, path("low.jpg").c_str(), img.data(), &head, CAMERA_FILE_JPG, 20), 0);
    // The same image saved at quality 20 must give a smaller file than at quality 100.
    EXPECT_LT(std::filesystem::file_size(path("low.jpg")), std::filesystem::file_size(file));
}

TEST_F(SimCamera, CameraFrameSavesAsTheSdkDoes) {
    int h = open();
    std::vector<unsigned char> img;
    CameraFrameHead head{};
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    ASSERT_EQ(grab(h, &img, &head), 0);
    CameraFrameHead sdkHead = headFor(head.width, head.height);  // the SDK fills only these fields
    ASSERT_EQ(CameraSaveImage(h, path("frame.png").c_str(), img.data(), &sdkHead, CAMERA_FILE_PNG, 0), 0);
    std::vector<unsigned char> back;
    int w = 0, hh = 0, format = 0;
    ASSERT_TRUE(readPng(path("frame.png"), &back, &w, &hh, &format));
    // The saved frame must decode to exactly the pixels that were grabbed.
    EXPECT_EQ(back, img);
    CameraUnInit(h);
}

TEST_F(SimCamera, FailedSavesLeaveNoFile) {
    const auto img = testImage(16, 16);
    auto head = headFor(16, 16);
    // Each case pairs a path, file type and quality with the status the save must return.
    struct Case {
        std::string file;
        int type, quality, status;
    } cases[] = {
        {path("missing/x.png"), CAMERA_FILE_PNG, 0, CAMERA_STATUS_FILE_CREATE_FAILED},
        {path("missing/x.bmp"), CAMERA_FILE_BMP, 0, CAMERA_STATUS_FILE_CREATE_FAILED},
        {path("missing/x.jpg"), CAMERA_FILE_JPG, 100, CAMERA_STATUS_FILE_CREATE_FAILED},
        {dir_, CAMERA_FILE_PNG, 0, CAMERA_STATUS_FILE_CREATE_FAILED},  // a folder
        {path("x.tif"), 4, 0, CAMERA_STATUS_NOT_SUPPORTED},
        {path("x.jpg"), CAMERA_FILE_JPG, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {path("x.jpg"), CAMERA_FILE_JPG, 101, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {"", CAMERA_FILE_PNG, 0, CAMERA_STATUS_PARAMETER_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The trace names the file, so a failure message shows which case broke.
        EXPECT_EQ(CameraSaveImage(1, c.file.c_str(), img.data(), &head, c.type, c.quality), c.status);
    }
    EXPECT_EQ(CameraSaveImage(1, nullptr, img.data(), &head, CAMERA_FILE_PNG, 0), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(CameraSaveImage(1, path("x.png").c_str(), nullptr, &head, CAMERA_FILE_PNG, 0), CAMERA_STATUS_PARAMETER_INVALID);
    auto bad = head;
    bad.width = 0;
    EXPECT_EQ(CameraSaveImage(1, path("x.png").c_str(), img.data(), &bad, CAMERA_FILE_PNG, 0), CAMERA_STATUS_PARAMETER_INVALID);
    bad = head;
    // A byte count of 17 disagrees with 16*16 = 256, so the head is refused.
    bad.bytes = 17;
    EXPECT_EQ(CameraSaveImage(1, path("x.png").c_str(), img.data(), &bad, CAMERA_FILE_PNG, 0), CAMERA_STATUS_PARAMETER_INVALID);
    bad = head;
    // A media type other than the one headFor sets is refused as not supported.
    bad.mediaType = 0x02180014;
    EXPECT_EQ(CameraSaveImage(1, path("x.png").c_str(), img.data(), &bad, CAMERA_FILE_PNG, 0), CAMERA_STATUS_NOT_SUPPORTED);
    // Nothing but the state folder (not even a temporary) is in the test folder.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "state") << e.path();

    // A failed save over an existing file keeps the old file whole.
    ASSERT_EQ(CameraSaveImage(1, path("keep.png").c_str(), img.data(), &head, CAMERA_FILE_PNG, 0), 0);
    const auto before = fileBytes(path("keep.png"));
    // The JPEG quality 0 case, refused above, is reused here to make a save fail over an existing
    // file.
    EXPECT_EQ(CameraSaveImage(1, path("keep.png").c_str(), img.data(), &head, CAMERA_FILE_JPG, 0),
              CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(fileBytes(path("keep.png")), before);
}
