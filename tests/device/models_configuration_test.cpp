// The stored settings block and the calibration block rules, without a camera.
#include "device/QuarrinLaserConfiguration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

// Copies the object's raw bytes, padding included, so the test sees the stored block byte for
// byte.
std::vector<unsigned char> bytesOf(const tagQuarrinLaserConfigurationParams& p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&p);
    return std::vector<unsigned char>(b, b + sizeof(p));
}

// Reads a T at a byte offset through memcpy, so unaligned offsets and type punning do no harm.
template <class T>
T at(const std::vector<unsigned char>& b, size_t off)
{
    T v;
    std::memcpy(&v, &b[off], sizeof(T));
    return v;
}

TEST(ModelsConfiguration, DefaultBlockBytes)
{
    // A default block for a 1920 x 1200 image and a Z range of 500 to 3000: 104 bytes, each field
    // at a fixed offset.
    const std::vector<unsigned char> b = bytesOf(tagQuarrinLaserConfigurationParams(1920, 1200, 500, 3000));
    ASSERT_EQ(b.size(), 104u);
    EXPECT_EQ(at<int32_t>(b, 0), 10006);
    EXPECT_EQ(at<double>(b, 8), 1.0);
    EXPECT_EQ(b[16], 0);
    EXPECT_EQ(at<int32_t>(b, 20), 2);
    EXPECT_EQ(at<float>(b, 24), 2.0f);
    EXPECT_EQ(at<int32_t>(b, 28), 0);
    EXPECT_EQ(at<int32_t>(b, 32), 2);
    EXPECT_EQ(b[36], 0);
    EXPECT_EQ(at<float>(b, 40), 2.0f);
    EXPECT_EQ(b[44], 0);
    EXPECT_EQ(at<int32_t>(b, 48), 0);
    EXPECT_EQ(at<int32_t>(b, 52), 0);
    EXPECT_EQ(at<int32_t>(b, 56), 1920);
    EXPECT_EQ(at<int32_t>(b, 60), 1200);
    EXPECT_EQ(at<int32_t>(b, 64), 500);
    EXPECT_EQ(at<int32_t>(b, 68), 3000);
    EXPECT_EQ(b[72], 0);
    EXPECT_EQ(at<double>(b, 80), 1.0);
    EXPECT_EQ(at<double>(b, 88), 5.0);
    EXPECT_EQ(at<int32_t>(b, 96), 0);
    // The gaps between fields, such as bytes 4 to 7 before the double at 8, must be zero so that
    // equal settings give equal blocks.
    for (size_t off : {4, 5, 6, 7, 17, 18, 19, 37, 38, 39, 45, 46, 47, 73, 74, 75, 76, 77, 78, 79, 100, 101, 102, 103})
        EXPECT_EQ(b[off], 0) << "reserved byte " << off;
}

TEST(ModelsConfiguration, CalibrationValidity)
{
    struct Case {
        double value; // placed at index 7 of an otherwise zero image
        bool valid;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The cases mark the accepted band: finite values whose magnitude lies from 1e-9 to 999999.
    // The 0.0 case leaves the whole image zero, and that fails, while zeros beside one value in
    // the band pass.
    const Case cases[] = {
        {0.0, false},        {1e-9, true},          {-1e-9, true},          {9.9e-10, false},
        {999999.0, true},    {-999999.0, true},     {999999.0001, false},   {1e6, false},
        {inf, false},        {-inf, false},         {std::nan(""), false},
    };
    // The same cases are run with 100 and with 104 values checked.
    for (int n : {100, 104}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << n << " values, " << c.value);
            std::vector<double> image(static_cast<size_t>(n), 0.0);
            image[7] = c.value;
            EXPECT_EQ(QuarrinLaserCalibration::isValid(reinterpret_cast<unsigned char*>(image.data()), n), c.valid);
        }
    }
    // Every value counts, also the last one of the 104 (the date area).
    std::vector<double> image(104, 0.0);
    image[0] = 1000.0;
    // A NaN at index 103 spoils the image only when all 104 values are checked.
    image[103] = std::nan("");
    EXPECT_FALSE(QuarrinLaserCalibration::isValid(reinterpret_cast<unsigned char*>(image.data()), 104));
    EXPECT_TRUE(QuarrinLaserCalibration::isValid(reinterpret_cast<unsigned char*>(image.data()), 100));
}

TEST(ModelsConfiguration, BuiltCalibrationBlockPassesItsOwnTest)
{
    std::vector<double> values(17);
    // Values -750, -650 up to 850: i = 0 gives 100 - 850, and i = 16 gives 1700 - 850.
    for (int i = 0; i < 17; ++i) values[static_cast<size_t>(i)] = 100.0 * (i + 1) - 850.0;
    const std::vector<unsigned char> block = QuarrinLaserCalibration::build(values);
    // 17 doubles fill bytes 0 to 135, zeros follow up to 800, and the date text starts at 800.
    ASSERT_EQ(block.size(), 832u);
    EXPECT_EQ(QuarrinLaserCalibration::values(block.data()), values);
    EXPECT_EQ(std::vector<unsigned char>(block.begin() + 136, block.begin() + 800),
              std::vector<unsigned char>(664, 0));
    // The date is read as NUL-terminated text from offset 800.
    const std::string date(reinterpret_cast<const char*>(&block[800]));
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << date;
    // The date text read as doubles is tiny: the whole 832 bytes still pass as a backup.
    EXPECT_TRUE(QuarrinLaserCalibration::isValid(block.data(), 104));
}

} // namespace
