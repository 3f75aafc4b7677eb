// INI parameter files of the stored settings: the file the SDK writes, the rules it reads by, and the
// export and import of a simulated RX11's stored block.
#include "device/QuarrinLaserConfiguration.h"
#include "comma_locale.h"
#include "models_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using Params = tagQuarrinLaserConfigurationParams;

// What SaveUserSettingData writes for an RX11 after ResetUserSettingData.
const char kRX11DefaultFile[] = "[ExposureTime]\n"
                                "time = 1.000000\n"
                                "\n"
                                "\n"
                                "[Filter]\n"
                                "outlierdetect = 0\n"
                                "outlierdetectwin = 2\n"
                                "outlierdetectthd = 2.000000\n"
                                "filter = 0\n"
                                "filterwin = 2\n"
                                "downsampling = 0\n"
                                "downsamplingrate = 2.000000\n"
                                "algomode = 0\n"
                                "\n"
                                "\n"
                                "[Hdr]\n"
                                "handhdr = 0\n"
                                "hdrtime1 = 1.000000\n"
                                "hdrtime2 = 5.000000\n"
                                "\n"
                                "\n"
                                "[Roi]\n"
                                "roi = 0\n"
                                "x = 0\n"
                                "y = 0\n"
                                "w = 1920\n"
                                "h = 1200\n"
                                "\n"
                                "\n"
                                "[ZaxisRange]\n"
                                "min = 140\n"
                                "max = 270\n";

// One "key = value" line together with its section; the helpers below edit vectors of these, and
// layout turns them into file text, opening a new section header whenever the section differs from
// the previous entry's, so each section's entries must stay next to each other.
struct Entry {
    std::string section;
    std::string key;
    std::string value;
};

// Same sections, keys, values and order as kRX11DefaultFile, so layout(rx11Defaults()) reproduces
// that text byte for byte; tests derive every file from this list by changing or removing entries.
std::vector<Entry> rx11Defaults()
{
    return {{"ExposureTime", "time", "1.000000"},    {"Filter", "outlierdetect", "0"},
            {"Filter", "outlierdetectwin", "2"},     {"Filter", "outlierdetectthd", "2.000000"},
            {"Filter", "filter", "0"},               {"Filter", "filterwin", "2"},
            {"Filter", "downsampling", "0"},         {"Filter", "downsamplingrate", "2.000000"},
            {"Filter", "algomode", "0"},             {"Hdr", "handhdr", "0"},
            {"Hdr", "hdrtime1", "1.000000"},         {"Hdr", "hdrtime2", "5.000000"},
            {"Roi", "roi", "0"},                     {"Roi", "x", "0"},
            {"Roi", "y", "0"},                       {"Roi", "w", "1920"},
            {"Roi", "h", "1200"},                    {"ZaxisRange", "min", "140"},
            {"ZaxisRange", "max", "270"}};
}

// Key names are unique across the sections.
std::vector<Entry> with(std::vector<Entry> entries, const std::vector<std::pair<std::string, std::string>>& values)
{
    // Each pair overwrites the value of the entry with that key; the entries are taken by copy, so
    // the caller's list is unchanged. Example: with(rx11Defaults(), {{"max", "260"}}) changes only
    // ZaxisRange's max.
    for (const auto& kv : values) {
        bool found = false;
        for (Entry& e : entries) {
            if (e.key == kv.first) {
                e.value = kv.second;
                found = true;
            }
        }
        // A key that matches no entry fails the test without stopping it, so a mistyped key in a
        // case table shows up instead of silently testing the defaults.
        EXPECT_TRUE(found) << kv.first;
    }
    return entries;
}

// Copies every entry except those with this key, giving a file that lacks one value while its
// section header stays.
std::vector<Entry> withoutKey(std::vector<Entry> entries, const std::string& key)
{
    std::vector<Entry> out;
    for (const Entry& e : entries)
        if (e.key != key) out.push_back(e);
    return out;
}

// Drops every entry of the section; since layout writes a header only for entries it meets, the
// header disappears too.
std::vector<Entry> withoutSection(std::vector<Entry> entries, const std::string& section)
{
    std::vector<Entry> out;
    for (const Entry& e : entries)
        if (e.section != section) out.push_back(e);
    return out;
}

// The written layout: "[name]", "key = value" lines, two empty lines between sections.
std::string layout(const std::vector<Entry>& entries, const std::string& eol = "\n")
{
    // Trace for {A,k1,1},{A,k2,2},{B,k3,3}: "[A]\nk1 = 1\nk2 = 2\n\n\n[B]\nk3 = 3\n"; with eol
    // "\r\n" every line end, the blank ones included, becomes CRLF.
    std::string out;
    std::string section;
    for (const Entry& e : entries) {
        if (e.section != section) {
            // The current section starts empty, so the two empty lines go only between sections,
            // never before the first header.
            if (!section.empty()) out += eol + eol;
            out += "[" + e.section + "]" + eol;
            section = e.section;
        }
        out += e.key + " = " + e.value + eol;
    }
    return out;
}

// Binary mode keeps "\r\n" and other bytes exactly as given, and trunc replaces any earlier
// content; a failed ASSERT here only returns from this helper, not from the calling test.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// Binary mode so comparisons are byte for byte, CR characters included.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only the names, in directory order; tests compare with an empty or one-element list, so that
// order never matters.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    return names;
}

// The whole object representation of the block, so one comparison covers every field at once.
std::vector<unsigned char> bytesOf(const Params& p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&p);
    return std::vector<unsigned char>(b, b + sizeof(p));
}

// ---------------------------------------------------------------------------------------------------------
// The file format, without a sensor.

class IniFileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, writing through the string's buffer, and creates a fresh
    // folder; setup fails if no folder could be made.
    void SetUp() override
    {
        std::string pattern = "/tmp/ql-ini-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir = pattern;
    }
    // The error_code overload reports a failed removal into ec instead of throwing during
    // teardown.
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Loads the text into a block that starts as the RX11 default.
    int loadText(const std::string& text, Params& params)
    {
        // The parameter block is reset to the RX11 default before every load, so each case in a
        // loop starts from the same values; the return is load's status code.
        writeText(path("in.ini"), text);
        params = Params(1920, 1200, 140, 270);
        return config.load(params, path("in.ini"));
    }

    // One configuration object serves every save and load of a test.
    QuarrinLaserConfiguration config;
    std::string dir;
};

// Saving puts reals at six decimals, byte switches as 0 or 1, and integers in decimal with sign,
// each field set here to a value that tests one of those rules.
TEST_F(IniFileTest, WritesEveryKindOfFieldInItsFormat)
{
    Params p(1920, 1200, 140, 270);
    p.exposureTime = 12345.678;
    p.outlierDetect = 0x80; // any non-zero byte is on
    p.outlierWin = 7;
    p.outlierThd = 0.2f; // widened first: 0.200000, not the float's own shortest text
    p.filter = 2;
    p.filterWin = 5;
    p.downsampling = 2;
    p.downsamplingRate = 0.1f;
    p.algoMode = 1;
    p.hdr = 0xFF;
    p.hdrTime1 = 0.0000004; // rounds to zero at six digits
    // At six decimals this rounds up to 20.000000.
    p.hdrTime2 = 19.9999996;
    p.roiEnabled = 7;
    p.roiInfo[0] = 64;
    p.roiInfo[1] = -16;
    p.roiInfo[2] = 640;
    p.roiInfo[3] = 480;
    // Written as a difference because 2147483648 is not an int literal, so negating it would not
    // give INT_MIN as an int.
    p.zMin = -2147483647 - 1;
    p.zMax = 2147483647;
    ASSERT_EQ(config.save(p, path("out.ini")), 0);
    EXPECT_EQ(readText(path("out.ini")),
              layout(with(rx11Defaults(), {{"time", "12345.678000"},
                                           {"outlierdetect", "1"},
                                           {"outlierdetectwin", "7"},
                                           {"outlierdetectthd", "0.200000"},
                                           {"filter", "2"},
                                           {"filterwin", "5"},
                                           {"downsampling", "1"},
                                           {"downsamplingrate", "0.100000"},
                                           {"algomode", "1"},
                                           {"handhdr", "1"},
                                           {"hdrtime1", "0.000000"},
                                           {"hdrtime2", "20.000000"},
                                           {"roi", "1"},
                                           {"x", "64"},
                                           {"y", "-16"},
                                           {"w", "640"},
                                           {"h", "480"},
                                           {"min", "-2147483648"},
                                           {"max", "2147483647"}})));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.ini"}); // no temporary file left

    // Read back, the block is the same apart from what six digits cannot hold.
    Params back(1920, 1200, 140, 270);
    // The expected block is then brought to what the file can hold: switches become 1, times take
    // their rounded values.
    ASSERT_EQ(config.load(back, path("out.ini")), 0);
    // The chained assignment sets all four switches to 1, the value a non-zero switch reads back
    // as.
    p.outlierDetect = p.downsampling = p.hdr = p.roiEnabled = 1;
    p.hdrTime1 = 0.0;
    p.hdrTime2 = 20.0;
    EXPECT_EQ(bytesOf(back), bytesOf(p));
}

// Each case writes the default file with one value replaced and checks the field it lands in:
// trailing text is ignored, exponents and signs read, hex prefixes do not, integer keys keep the
// integer part and switches become 1 for any non-zero integer.
TEST_F(IniFileTest, ReadsNumbersAsTheStandardConversionsDo)
{
    // The expected value and the field are both widened to double so one table covers int, byte,
    // float and double fields; every expected number here is exact in a double, so == is safe to
    // use.
    struct Case {
        const char* key;
        const char* text;
        double expected;
        std::function<double(const Params&)> field;
    };
    const auto exposure = [](const Params& p) { return p.exposureTime; };
    const auto outlierWin = [](const Params& p) { return double(p.outlierWin); };
    const auto outlierOn = [](const Params& p) { return double(p.outlierDetect); };
    const auto downsamplingOn = [](const Params& p) { return double(p.downsampling); };
    const auto hdrOn = [](const Params& p) { return double(p.hdr); };
    const auto roiOn = [](const Params& p) { return double(p.roiEnabled); };
    const auto threshold = [](const Params& p) { return double(p.outlierThd); };
    const auto x = [](const Params& p) { return double(p.roiInfo[0]); };
    const auto zMin = [](const Params& p) { return double(p.zMin); };
    const auto w = [](const Params& p) { return double(p.roiInfo[2]); };
    // The last case expects double(0.2f), not 0.2: the threshold is a float, and 0.2 rounded to
    // float then widened differs from the double 0.2.
    const Case cases[] = {
        {"time", "2.5", 2.5, exposure},
        {"time", "3.25 ms", 3.25, exposure}, // text after the number is ignored
        {"time", "1e1", 10.0, exposure},
        {"time", "-0.5", -0.5, exposure}, // a value the setter refuses still reads
        {"outlierdetectwin", "5.9", 5.0, outlierWin}, // an integer key takes the integer part
        {"outlierdetectwin", "-3", -3.0, outlierWin},
        {"x", "0x20", 0.0, x}, // decimal only
        {"min", "+120", 120.0, zMin},
        {"w", "2147483647", 2147483647.0, w},
        {"outlierdetect", "2", 1.0, outlierOn}, // non-zero is on
        {"outlierdetect", "-1", 1.0, outlierOn},
        {"outlierdetect", "0.9", 0.0, outlierOn}, // read as the integer 0
        {"downsampling", "3", 1.0, downsamplingOn},
        {"handhdr", "256", 1.0, hdrOn}, // not truncated to the byte's 0
        {"roi", "5", 1.0, roiOn},
        {"outlierdetectthd", "3.5abc", 3.5, threshold},
        {"outlierdetectthd", "0.2", double(0.2f), threshold},
    };
    for (const Case& c : cases) {
        // Labels any failure with the key and text of the case that produced it.
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        Params p;
        ASSERT_EQ(loadText(layout(with(rx11Defaults(), {{c.key, c.text}})), p), 0);
        EXPECT_EQ(c.field(p), c.expected);
        // Every successful load leaves the block marked with QL_CONFIG_TAG, checked for each case.
        EXPECT_EQ(p.tag, QL_CONFIG_TAG);
    }
}

TEST_F(IniFileTest, NamesIgnoreCaseAndLineEndsMayBeCRLF)
{
    Params p;
    // The ExposureTime section is removed and written again in front with a lower-case section
    // name and an upper-case key, so only case-insensitive matching can find the value.
    std::string text = layout(withoutSection(rx11Defaults(), "ExposureTime"));
    ASSERT_EQ(loadText("[exposuretime]\nTIME = 2.5\n" + text, p), 0);
    EXPECT_EQ(p.exposureTime, 2.5);

    // Every line ends in CRLF; an exposure of 1.0 also shows that the 2.5 from the previous load
    // did not carry over, since loadText resets the block.
    ASSERT_EQ(loadText(layout(with(rx11Defaults(), {{"max", "260"}}), "\r\n"), p), 0);
    EXPECT_EQ(p.zMax, 260);
    EXPECT_EQ(p.exposureTime, 1.0);

    // Sections in another order, comments, unknown keys and a UTF-8 signature change nothing.
    std::vector<Entry> entries = rx11Defaults();
    // Reversing the list reverses the sections and the keys inside each, but each section's
    // entries stay together, so layout still writes one header per section.
    std::vector<Entry> reordered(entries.rbegin(), entries.rend());
    reordered = with(reordered, {{"h", "608"}});
    // The three leading bytes are the UTF-8 byte order mark, then a ';' comment line and an
    // unknown section that must be skipped.
    ASSERT_EQ(loadText("\xEF\xBB\xBF; exported settings\n[Extra]\nkey = 1\n" + layout(reordered), p), 0);
    EXPECT_EQ(p.roiInfo[3], 608);
    EXPECT_EQ(p.zMin, 140);
}

// Every case must give -125, from a missing section or key, a key under the wrong section, text
// that is not a number, an out-of-range integer or real, infinity, NaN, an empty file or non-text
// bytes.
TEST_F(IniFileTest, MissingOrUnreadableValuesAreIncomplete)
{
    // Bytes that are not INI text, with NULs inside; the size minus one keeps every byte up to the
    // terminating zero, which a plain C-string constructor would cut at the first NUL.
    static const char binary[] = "\x7f" "ELF\x02\x01\x01\0\0\0[\xff\xfe]=\x80\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"ZaxisRange section missing", layout(withoutSection(rx11Defaults(), "ZaxisRange"))},
        {"key h missing", layout(withoutKey(rx11Defaults(), "h"))},
        {"key in the wrong section", layout(withoutKey(rx11Defaults(), "x")) + "\n\n[Filter]\nx = 0\n"},
        {"the word default", layout(with(rx11Defaults(), {{"algomode", "default"}}))},
        {"text", layout(with(rx11Defaults(), {{"max", "abc"}}))},
        {"empty value", layout(with(rx11Defaults(), {{"time", ""}}))},
        {"int beyond 32 bits", layout(with(rx11Defaults(), {{"min", "99999999999"}}))},
        {"int just beyond 32 bits", layout(with(rx11Defaults(), {{"w", "2147483648"}}))},
        {"flag beyond 32 bits", layout(with(rx11Defaults(), {{"roi", "4294967296"}}))},
        {"real beyond a double", layout(with(rx11Defaults(), {{"hdrtime2", "1e400"}}))},
        {"real beyond a float", layout(with(rx11Defaults(), {{"downsamplingrate", "1e39"}}))},
        {"infinity", layout(with(rx11Defaults(), {{"time", "inf"}}))},
        {"not a number", layout(with(rx11Defaults(), {{"outlierdetectthd", "nan"}}))},
        {"empty file", ""},
        {"binary bytes", std::string(binary, sizeof binary - 1)},
    };
    // A fresh block per case; the result is only compared, so one case's failure does not stop the
    // others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        EXPECT_EQ(loadText(c.text, p), -125);
    }
}

// -124 is the code for a file that cannot be read at all, as opposed to -125 for one that reads
// but lacks valid values.
TEST_F(IniFileTest, FilesThatCannotBeReadAre124)
{
    Params p(1920, 1200, 140, 270);
    EXPECT_EQ(config.load(p, path("missing.ini")), -124);
    fs::create_directory(path("folder.ini")); // opens, but the library cannot read it
    EXPECT_EQ(config.load(p, path("folder.ini")), -124);
}

// ---------------------------------------------------------------------------------------------------------
// Export and import through the sensor model.

class IniModelTest : public models_test::ModelsTest {
protected:
    // Each test gets a fresh "files" folder under the fixture's root; create_directory returns
    // false if the folder already exists, so a leftover fails setup.
    void SetUp() override
    {
        ModelsTest::SetUp();
        files = folder.root() + "/files";
        ASSERT_TRUE(fs::create_directory(files));
    }

    // Connects the simulated RX11, selects capture mode 1 and resets the stored settings, so each
    // test starts from the values kRX11DefaultFile shows.
    void connectRX11()
    {
        ASSERT_EQ(connect(models_test::kRX11), 0);
        ASSERT_EQ(laser->SetCaptureMode(1), 0);
        ASSERT_EQ(laser->ResetUserSettingData(), 0);
    }

    // The stored block; ends the connection.
    std::vector<unsigned char> storedBlock()
    {
        EXPECT_EQ(laser->DeviceUnInit(), 0);
        return readUserData(models_test::kRX11, 832, 104);
    }

    // Returns 0.0 if the getter leaves the value untouched; a failed getter is reported but does
    // not stop the test.
    double exposure()
    {
        double value = 0.0;
        EXPECT_EQ(laser->GetExposureTime(value), 0);
        return value;
    }

    std::string files;
};

// Also checks that the save leaves no other file, such as a temporary one, in the folder.
TEST_F(IniModelTest, DefaultSettingsFileByteForByte)
{
    connectRX11();
    ASSERT_EQ(laser->SaveUserSettingData(files + "/settings.ini"), 0);
    EXPECT_EQ(readText(files + "/settings.ini"), kRX11DefaultFile);
    EXPECT_EQ(namesIn(files), std::vector<std::string>{"settings.ini"});
}

// In capture mode 3 the model reports an exposure of 50, yet the file holds 1.000000, so the save
// takes its values from the stored block rather than from the current exposure.
TEST_F(IniModelTest, FullFrameViewSavesTheStoredBlockNotItsOwnExposure)
{
    connectRX11();
    ASSERT_EQ(laser->SetCaptureMode(3), 0);
    ASSERT_EQ(exposure(), 50.0);
    ASSERT_EQ(laser->SaveUserSettingData(files + "/full-frame.ini"), 0);
    EXPECT_EQ(readText(files + "/full-frame.ini"), kRX11DefaultFile);
}

// Every setting is changed and stored, then the block is captured; after reconnecting, the
// settings are saved, reset (an exposure of 1.0 proves the reset) and loaded back, and the getters
// and the stored block must match the values before the reset.
TEST_F(IniModelTest, SavedSettingsComeBackAfterAReset)
{
    connectRX11();
    ASSERT_EQ(laser->SetExposureTime(3.5), 0);
    ASSERT_EQ(laser->SetOutlierDetect(5, 3.25f, true), 0);
    ASSERT_EQ(laser->SetFilter2(4, true), 0);
    ASSERT_EQ(laser->SetDownsampling(0.5f, true), 0);
    ASSERT_EQ(laser->SetAlgoMode(1), 0);
    ASSERT_EQ(laser->SetHDR(1.5, 6.0, true), 0);
    ASSERT_EQ(laser->SetROI(64, 16, 640, 480, true), 0);
    ASSERT_EQ(laser->SetZaxisRange(150, 250), 0);
    const std::vector<unsigned char> saved = storedBlock();

    ASSERT_EQ(connect(models_test::kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    const std::string file = files + "/settings.ini";
    ASSERT_EQ(laser->SaveUserSettingData(file), 0);
    ASSERT_EQ(laser->ResetUserSettingData(), 0);
    ASSERT_EQ(exposure(), 1.0);

    ASSERT_EQ(laser->LoadUserSettingData(file), 0);
    EXPECT_EQ(exposure(), 3.5);
    double t1 = 0.0, t2 = 0.0;
    EXPECT_EQ(laser->GetHDR(t1, t2), 0);
    EXPECT_EQ(t1, 1.5);
    EXPECT_EQ(t2, 6.0);
    int x = -1, y = -1, w = 0, h = 0;
    EXPECT_EQ(laser->GetROI(x, y, w, h), 0);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({64, 16, 640, 480}));
    int zMin = 0, zMax = 0;
    EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
    EXPECT_EQ(zMin, 150);
    EXPECT_EQ(zMax, 250);
    // Equal blocks show that loading also writes the settings back into the camera's memory.
    EXPECT_EQ(storedBlock(), saved);
}

// The block with exposure 3.0 is stored and captured, and for each refused load neither an
// exposure set nor a memory save may be issued, the exposure stays 3.0, and at the end the stored
// block is unchanged.
TEST_F(IniModelTest, ARefusedFileChangesNothing)
{
    connectRX11();
    ASSERT_EQ(laser->SetExposureTime(3.0), 0);
    const std::vector<unsigned char> before = storedBlock();
    ASSERT_EQ(connect(models_test::kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);

    // Values differing from both the stored settings and the defaults, so any part of a refused
    // file that got applied would show.
    const std::vector<Entry> changed = with(rx11Defaults(), {{"time", "7.000000"}, {"handhdr", "1"}});
    struct Case {
        const char* what;
        std::string name;
        std::string text; // not written when empty
        int expected;
    };
    const Case cases[] = {
        {"ZaxisRange section missing", "no-z.ini", layout(withoutSection(changed, "ZaxisRange")), -125},
        {"last value not a number", "bad-max.ini", layout(with(changed, {{"max", "abc"}})), -125},
        {"the word default", "default.ini", layout(with(changed, {{"min", "default"}})), -125},
        {"no such file", "missing.ini", "", -124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The missing-file case has empty text, so nothing is written and the load must return
        // -124.
        if (!c.text.empty()) writeText(files + "/" + c.name, c.text);
        // Clearing the log makes callsNamed see only the calls made by this load.
        SimCameraClearCallLog();
        EXPECT_EQ(laser->LoadUserSettingData(files + "/" + c.name), c.expected);
        EXPECT_TRUE(callsNamed("CameraSetExposureTime").empty());
        EXPECT_TRUE(callsNamed("CameraSaveUserData").empty());
        EXPECT_EQ(exposure(), 3.0);
    }
    EXPECT_EQ(storedBlock(), before);
}

// A file is taken whole or not at all: a value the connected model does not take, also one of a switched-off
// feature, is refused like a value that does not read as a number, before the model or the camera changes.
TEST_F(IniModelTest, ValuesTheModelRefusesRefuseTheWholeFile)
{
    connectRX11();
    ASSERT_EQ(laser->SetExposureTime(3.0), 0);
    const std::vector<unsigned char> before = storedBlock();
    ASSERT_EQ(connect(models_test::kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);

    // Every other value changed and fitting, so that anything applied before the refusal would show.
    const std::vector<Entry> changed = with(rx11Defaults(), {{"time", "4.5"},
                                                             {"outlierdetect", "1"},
                                                             {"outlierdetectwin", "5"},
                                                             {"outlierdetectthd", "3.0"},
                                                             {"filter", "1"},
                                                             {"filterwin", "4"},
                                                             {"downsampling", "1"},
                                                             {"downsamplingrate", "0.5"},
                                                             {"algomode", "1"},
                                                             {"handhdr", "1"},
                                                             {"hdrtime1", "1.5"},
                                                             {"hdrtime2", "6.0"},
                                                             {"roi", "1"},
                                                             {"x", "64"},
                                                             {"w", "640"},
                                                             {"h", "480"},
                                                             {"min", "150"},
                                                             {"max", "250"}});
    // Each case overrides a few values of the fitting file; all must give -125, covering
    // out-of-range or misordered Z limits, exposure, windows, rate, mode, HDR times, region
    // alignment and size, and values given for a feature that is off.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"Z minimum above the maximum", {{"min", "300"}, {"max", "240"}}},
        {"Z minimum below the model's limit", {{"min", "49"}}},
        {"Z maximum above the model's limit", {{"max", "1201"}}},
        {"exposure", {{"time", "20.5"}}},
        {"outlier window", {{"outlierdetectwin", "8"}}},
        {"outlier threshold, outlier filter off", {{"outlierdetect", "0"}, {"outlierdetectthd", "0.5"}}},
        {"filter window", {{"filterwin", "1"}}},
        {"filter 2's window below 2", {{"filter", "2"}, {"filterwin", "1"}}},
        {"filter 2's window above 7", {{"filter", "2"}, {"filterwin", "8"}}},
        {"rate above the RX11's", {{"downsamplingrate", "5.0"}}},
        {"rate, downsampling off", {{"downsampling", "0"}, {"downsamplingrate", "0.05"}}},
        {"algorithm mode", {{"algomode", "2"}}},
        {"two exposures out of order", {{"hdrtime1", "6.0"}, {"hdrtime2", "1.5"}}},
        {"two exposures, mode off", {{"handhdr", "0"}, {"hdrtime2", "25.0"}}},
        {"region x not a multiple of 32", {{"x", "16"}}},
        {"region past the frame", {{"x", "1344"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        writeText(files + "/refused.ini", layout(with(changed, c.second)));
        SimCameraClearCallLog();
        EXPECT_EQ(laser->LoadUserSettingData(files + "/refused.ini"), -125);
        // Checked before exposure() runs, because that getter may itself make camera calls that
        // would land in the log.
        EXPECT_EQ(callLogText(), ""); // neither the camera's settings nor its memory touched
        EXPECT_EQ(exposure(), 3.0);
        int zMin = 0, zMax = 0;
        EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
        // The Z range is still the default 140 and 270, so none of the file's range reached the
        // model.
        EXPECT_EQ(std::vector<int>({zMin, zMax}), std::vector<int>({140, 270}));
    }
    EXPECT_EQ(storedBlock(), before);

    // The same values fitting: the whole file is applied and stored.
    ASSERT_EQ(connect(models_test::kRX11), 0);
    ASSERT_EQ(laser->SetCaptureMode(1), 0);
    // The same file without any overriding case is accepted whole.
    writeText(files + "/fits.ini", layout(changed));
    ASSERT_EQ(laser->LoadUserSettingData(files + "/fits.ini"), 0);
    EXPECT_EQ(exposure(), 4.5);
    int x = -1, y = -1, w = 0, h = 0;
    EXPECT_EQ(laser->GetROI(x, y, w, h), 0);
    // y stays 0 because the fitting file does not change it.
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({64, 0, 640, 480}));
    ASSERT_EQ(laser->SaveUserSettingData(files + "/back.ini"), 0);
    // Saving again gives the same file, except that reals come back at six decimals; the integer
    // and switch texts already were in the written form.
    EXPECT_EQ(readText(files + "/back.ini"),
              layout(with(changed, {{"time", "4.500000"},
                                    {"outlierdetectthd", "3.000000"},
                                    {"downsamplingrate", "0.500000"},
                                    {"hdrtime1", "1.500000"},
                                    {"hdrtime2", "6.000000"}})));
}

// A fitting file whose apply fails at a camera call: all or nothing, the model, the camera and the stored block
// are as before the load, whichever call failed.
TEST_F(IniModelTest, ACameraFailureDuringTheApplyLeavesEverythingAsBefore)
{
    // Setting the HDR times with the mode on and then off leaves the times 2.0 and 8.0 in the
    // model while HDR is off, a state the file's times must not overwrite after a failed load.
    connectRX11();
    ASSERT_EQ(laser->SetExposureTime(3.0), 0);
    ASSERT_EQ(laser->SetHDR(2.0, 8.0, true), 0);
    ASSERT_EQ(laser->SetHDR(2.0, 8.0, false), 0);
    ASSERT_EQ(laser->SetROI(0, 256, 1920, 512, true), 0);
    ASSERT_EQ(laser->SetZaxisRange(160, 260), 0);
    const std::string file = files + "/settings.ini";
    writeText(file, layout(with(rx11Defaults(), {{"time", "4.5"},
                                                 {"outlierdetect", "1"},
                                                 {"filter", "2"},
                                                 {"filterwin", "4"},
                                                 {"algomode", "1"},
                                                 {"handhdr", "1"},
                                                 {"hdrtime1", "1.5"},
                                                 {"hdrtime2", "6.0"},
                                                 {"roi", "1"},
                                                 {"x", "64"},
                                                 {"w", "640"},
                                                 {"h", "480"},
                                                 {"min", "150"},
                                                 {"max", "250"}})));
    // Saves and reads the settings file; the comparison with before shows the stored block is
    // unchanged.
    const auto stored = [&] {
        EXPECT_EQ(laser->SaveUserSettingData(files + "/stored.ini"), 0);
        return readText(files + "/stored.ini");
    };
    // Storing the model's settings shows every one of them, also those without a getter.
    const auto modelSettings = [&] {
        // The range passed is the one already in effect, so this call stores the model's current
        // settings without changing them.
        EXPECT_EQ(laser->SetZaxisRange(160, 260), 0);
        return stored();
    };
    const std::string before = stored();

    // Each of these camera calls is made to fail in turn during the load, which must return the
    // camera's status and leave exposure, HDR times, region, Z range, stored block and image size
    // as they were.
    for (const char* call : {"CameraSetExposureTime", "CameraLoadUserData", "CameraSetImageResolutionEx",
                             "CameraSaveUserData"}) {
        SCOPED_TRACE(call);
        ASSERT_EQ(SimCameraFailCall(call, CAMERA_STATUS_COMM_ERROR, 1), 0);
        EXPECT_EQ(laser->LoadUserSettingData(file), CAMERA_STATUS_COMM_ERROR);
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(exposure(), 3.0);
        double t1 = 0.0, t2 = 0.0;
        EXPECT_EQ(laser->GetHDR(t1, t2), 0);
        EXPECT_EQ(std::vector<double>({t1, t2}), std::vector<double>({2.0, 8.0}));
        int x = -1, y = -1, w = 0, h = 0;
        EXPECT_EQ(laser->GetROI(x, y, w, h), 0);
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 256, 1920, 512}));
        int zMin = 0, zMax = 0;
        EXPECT_EQ(laser->GetZaxisRange(zMin, zMax), 0);
        EXPECT_EQ(std::vector<int>({zMin, zMax}), std::vector<int>({160, 260}));
        // The camera is back at the region too: a capture delivers the model's image size.
        QuarrinLaserResult result{};
        // A capture shows whether the camera itself is back at the 1920 by 512 region, not just
        // the model's record of it.
        EXPECT_EQ(laser->SingleRestruction(&result, 0), 0);
        EXPECT_EQ(std::vector<int>({result.iWidth, result.iHeight}), std::vector<int>({1920, 512}));
        EXPECT_EQ(modelSettings(), before);
    }
    // After the loop the same file loads, so the failures came from the armed calls, not from the
    // file.
    ASSERT_EQ(laser->LoadUserSettingData(file), 0); // nothing wrong with the file itself
    EXPECT_EQ(exposure(), 4.5);
}

// Loading is refused with -116 in modes 2 and 3, with the model's settings unchanged, and succeeds
// in modes 0 and 1.
TEST_F(IniModelTest, LoadOnlyInTheIdleAndSoftwareModes)
{
    connectRX11();
    const std::string file = files + "/settings.ini";
    writeText(file, layout(with(rx11Defaults(), {{"time", "2.000000"}, {"handhdr", "1"}})));
    // Storing the model's settings and saving them shows whether any of the file reached the model.
    const auto modelSettings = [&] {
        EXPECT_EQ(laser->SetZaxisRange(140, 270), 0);
        EXPECT_EQ(laser->SaveUserSettingData(files + "/check.ini"), 0);
        return readText(files + "/check.ini");
    };
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
        // Read before the load so the comparison after it shows whether anything from the file
        // reached the model.
        const std::string before = modelSettings();
        EXPECT_EQ(laser->LoadUserSettingData(file), -116);
        EXPECT_EQ(modelSettings(), before);
    }
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(laser->SetCaptureMode(mode), 0);
        // Resetting first makes the exposure of 2.0 come from this load, not from the previous
        // mode's one.
        ASSERT_EQ(laser->ResetUserSettingData(), 0);
        EXPECT_EQ(laser->LoadUserSettingData(file), 0);
        EXPECT_EQ(exposure(), 2.0);
    }
}

// Relative names, resolved in the test's folder: "" and "..." are taken as they are.
class WorkingFolder {
public:
    // Changes the process working folder and restores it in the destructor, so relative names
    // resolve in the test's folder even when an assertion leaves the test early; current_path
    // throws if the folder does not exist.
    explicit WorkingFolder(const std::string& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Only names ending in lower-case ".ini" pass: each refused name gives -113 on save without
// creating a file, and on load even when a readable file of that name exists, so the refusal is by
// name rather than content.
TEST_F(IniModelTest, FileNamesMustEndInLowerCaseIni)
{
    connectRX11();
    WorkingFolder inFiles(files);
    const std::string refused[] = {"profile.INI", "", "...", "noext", "a.ini.bak"};
    for (const std::string& path : refused) {
        SCOPED_TRACE("\"" + path + "\"");
        EXPECT_EQ(laser->SaveUserSettingData(path), -113);
        // The empty name and "..." are not written as files here; their loads are checked after
        // the loop, together with the check that no "..." file was created.
        if (path.empty() || path == "...") continue;
        EXPECT_FALSE(fs::exists(path));
        writeText(path, kRX11DefaultFile); // a readable file all the same
        EXPECT_EQ(laser->LoadUserSettingData(path), -113);
    }
    EXPECT_EQ(laser->LoadUserSettingData(""), -113);
    EXPECT_EQ(laser->LoadUserSettingData("..."), -113);
    EXPECT_FALSE(fs::exists("..."));

    // Dots elsewhere in the path, in a folder name or before the extension, do not stop a save and
    // load.
    fs::create_directory("dir.v2");
    for (const char* path : {"dir.v2/profile.night.ini", "profile.ini."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(laser->SaveUserSettingData(path), 0);
        EXPECT_EQ(readText(path), kRX11DefaultFile);
        EXPECT_EQ(laser->LoadUserSettingData(path), 0);
    }
}

// Folder and file names in non-ASCII UTF-8 must work for both save and load.
TEST_F(IniModelTest, ChinesePathSavesAndLoads)
{
    connectRX11();
    const std::string folderName = "\xE5\x8F\x82\xE6\x95\xB0"; // 参数
    ASSERT_TRUE(fs::create_directory(files + "/" + folderName));
    const std::string file = files + "/" + folderName + "/" + folderName + ".ini";
    ASSERT_EQ(laser->SetExposureTime(2.25), 0);
    ASSERT_EQ(laser->SaveUserSettingData(file), 0);
    ASSERT_EQ(laser->ResetUserSettingData(), 0);
    EXPECT_EQ(laser->LoadUserSettingData(file), 0);
    EXPECT_EQ(exposure(), 2.25);
}

// Saving returns -112 when the target cannot be written, creating neither the missing folder nor
// anything in place of the directory, and otherwise replaces an existing file completely.
TEST_F(IniModelTest, SaveReplacesAWholeFileOrNone)
{
    connectRX11();
    // A folder that does not exist, and a folder in the file's place.
    EXPECT_EQ(laser->SaveUserSettingData(files + "/missing/settings.ini"), -112);
    EXPECT_FALSE(fs::exists(files + "/missing"));
    ASSERT_TRUE(fs::create_directory(files + "/taken.ini"));
    EXPECT_EQ(laser->SaveUserSettingData(files + "/taken.ini"), -112);
    EXPECT_TRUE(fs::is_directory(files + "/taken.ini"));
    fs::remove(files + "/taken.ini");

    const std::string file = files + "/settings.ini";
    const std::string old = "[ExposureTime]\ntime = 9.000000\n";
    writeText(file, old);
    ASSERT_EQ(laser->SaveUserSettingData(file), 0);
    EXPECT_EQ(readText(file), kRX11DefaultFile);

    // A write that fails part-way (file size limit; permissions would not stop root).
    writeText(file, old);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that exceeding the limit makes the write fail instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int r = laser->SaveUserSettingData(file);
    // The limit and the signal handler are restored before any check, so a failing expectation
    // cannot leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, -112);
    // The old content is intact and no other file remains, so a failed write leaves neither a
    // truncated file nor a temporary one.
    EXPECT_EQ(readText(file), old);
    EXPECT_EQ(namesIn(files), std::vector<std::string>{"settings.ini"});
}

// When the camera's memory cannot be read, its status is returned and no file is written.
TEST_F(IniModelTest, CameraReadFailureWritesNoFile)
{
    connectRX11();
    ASSERT_EQ(SimCameraFailCall("CameraLoadUserData", CAMERA_STATUS_IO_ERROR, 1), 0);
    EXPECT_EQ(laser->SaveUserSettingData(files + "/settings.ini"), CAMERA_STATUS_IO_ERROR);
    EXPECT_TRUE(namesIn(files).empty());
}

// A decimal comma in the process locale, C++ and C: the file is written and read as in the C locale.
TEST_F(IniModelTest, NumbersIgnoreTheProcessLocale)
{
    connectRX11();
    writeText(files + "/in.ini", layout(with(rx11Defaults(), {{"time", "2.5"}})));
    int saved = -1, loaded = -1;
    {
        CommaLocale comma;
        // Fails with a message from missing() when the comma locale cannot be made active.
        ASSERT_TRUE(comma.active()) << CommaLocale::missing();
        saved = laser->SaveUserSettingData(files + "/settings.ini");
        loaded = laser->LoadUserSettingData(files + "/in.ini");
    }
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(readText(files + "/settings.ini"), kRX11DefaultFile);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(exposure(), 2.5);
}

} // namespace
