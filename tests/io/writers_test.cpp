// Point-cloud and gray-image files: byte-exact goldens, error order, whole-or-nothing replacement,
// PCL's own tools as independent readers, images decoded back by libpng and libjpeg.
#include "device/QuarrinLaserSDK_RX11.h"
#include "io/QuarrinLaserSaveRestructionResult.h"
#include "comma_locale.h"
#include "image_decoders.h"
#include "models_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <sstream>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using image_decoders::readJpeg;
using image_decoders::readPng;

// One column of a profile: stored coordinates plus whether its mask entry is set. Invalid columns
// still carry values, so tests can show whether a writer drops, zeroes or prints them.
struct Column {
    float x, y, z;
    bool valid;
};

// A record built column by column; nPointNum is left at `pointNum` so tests can show it is not trusted.
std::unique_ptr<QuarrinLaserResultBuffers> profile(const std::vector<Column>& columns, int pointNum = -1)
{
    // The buffers take width then height, as grayProfile's (kGrayW, kGrayH) shows, so a profile is
    // one row with one column per entry.
    auto b = std::make_unique<QuarrinLaserResultBuffers>(static_cast<int>(columns.size()), 1);
    QuarrinLaserResult* r = b->getQuarrinLaserResult();
    int valid = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        r->pointx[i] = columns[i].x;
        r->pointy[i] = columns[i].y;
        r->pointz[i] = columns[i].z;
        r->mask[i] = columns[i].valid ? 1 : 0;
        valid += columns[i].valid ? 1 : 0;
    }
    // A negative pointNum means nPointNum holds the true count of valid columns; any other value
    // is stored as given, so it can disagree with the mask.
    r->nPointNum = pointNum < 0 ? valid : pointNum;
    return b;
}

// Width 4, columns 0 and 2 valid; nPointNum deliberately wrong.
std::unique_ptr<QuarrinLaserResultBuffers> smallProfile()
{
    // Two of the four columns are valid, but nPointNum says 7. The goldens expect 2 or 4 points,
    // so the writers must count from the mask, not from nPointNum.
    return profile({{1.5f, -2.25f, 100.0f, true}, {0, 0, 0, false}, {-0.125f, 3.0f, 250.75f, true}, {0, 0, 0, false}},
                   7);
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string instead
// of an error.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement, before any writer
    // opens the same path.
    std::ofstream(path, std::ios::binary) << text;
}

// Names are sorted, so the comparisons with expected lists do not depend on directory order; tests
// use this to show that no temporary or extra file was left behind.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Splits on newlines; a final newline does not add an empty last element, so a body of k lines
// counts as k.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Expected PCD header text, shared by every PCD golden; pcdHeader appends the per-file part after
// it.
const std::string kPcdHead = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n"
                             "TYPE F F F\nCOUNT 1 1 1\n";

// n goes into both WIDTH and POINTS with HEIGHT 1, so pcdHeader(2) ends with "WIDTH 2", "HEIGHT
// 1", the viewpoint, "POINTS 2", then "DATA ascii" with the point lines following directly.
std::string pcdHeader(int n)
{
    return kPcdHead + "WIDTH " + std::to_string(n) + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
           std::to_string(n) + "\nDATA ascii\n";
}

// Expected PLY header: a vertex element of n points followed by one camera element, whose record
// plyCamera supplies after the last point line.
std::string plyHeader(int n)
{
    return "ply\nformat ascii 1.0\ncomment PCL generated\nelement vertex " + std::to_string(n) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement camera 1\n"
           "property float view_px\nproperty float view_py\nproperty float view_pz\n"
           "property float x_axisx\nproperty float x_axisy\nproperty float x_axisz\n"
           "property float y_axisx\nproperty float y_axisy\nproperty float y_axisz\n"
           "property float z_axisx\nproperty float z_axisy\nproperty float z_axisz\n"
           "property float focal\nproperty float scalex\nproperty float scaley\n"
           "property float centerx\nproperty float centery\n"
           "property int viewportx\nproperty int viewporty\nproperty float k1\nproperty float k2\nend_header\n";
}

// The camera record holds 21 values in header order: view point 0 0 0, the three axes as identity
// rows, focal, scales and centers 0, then viewportx = n, viewporty = 1, k1 = k2 = 0.
std::string plyCamera(int n) { return "0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 " + std::to_string(n) + " 1 0 0\n"; }

// Points of a PCL-written ASCII file: the lines after "DATA ascii" (PCD) or "end_header" (PLY), as floats.
std::vector<std::array<float, 3>> pointsOf(const std::string& text, const std::string& lastHeaderLine,
                                           size_t count)
{
    std::vector<std::array<float, 3>> pts;
    const auto all = lines(text);
    // The marker must match a whole line exactly. If it is absent, the result is empty, and the
    // size checks of the callers then fail.
    auto it = std::find(all.begin(), all.end(), lastHeaderLine);
    if (it == all.end()) return pts;
    // Reading stops after count points, so a PLY file's camera record after the vertices is not
    // taken as a point; PCD callers pass SIZE_MAX because nothing follows the points.
    for (++it; it != all.end() && pts.size() < count; ++it) {
        std::array<float, 3> p{};
        std::istringstream in(*it);
        in.imbue(std::locale::classic());
        std::string s;
        for (float& v : p) {
            in >> s;
            // Each coordinate is converted with strtof, so a token such as "1e-05" or "-0.125"
            // becomes the same float a C reader would get.
            v = std::strtof(s.c_str(), nullptr);
        }
        pts.push_back(p);
    }
    return pts;
}

bool toolAvailable(const std::string& tool)
{
    // Runs "command -v" through the shell; exit status 0 means the tool was found on PATH.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int runTool(const std::string& cmd)
{
    const int status = std::system((cmd + " >/dev/null 2>&1").c_str());
    // Output is discarded. A tool that did not exit normally (for example, killed by a signal)
    // gives -1, so it can never look like success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets a fresh folder with an empty "out" directory, so directory listings and emptiness
// checks see only what that test wrote.
class CloudWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.open("ql-writers"));
        dir = folder.root() + "/out";
        // create_directory returns true only when it created the directory, so a leftover "out"
        // stops the test here.
        ASSERT_TRUE(fs::create_directory(dir));
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    SimStateFolder folder;
    std::string dir;
    QuarrinLaserSDK_RX11 sensor; // not connected: point clouds need no camera
};

TEST_F(CloudWriterTest, CoordinatesAreWrittenAsPrintfGInTheCLocale)
{
    const std::vector<std::pair<float, std::string>> table = {
        {123.4567f, "123.457"}, {0.5f, "0.5"},   {-0.0001f, "-0.0001"}, {0.00001f, "1e-05"},
        {12345678.0f, "1.23457e+07"}, {0.0f, "0"}, {999999.0f, "999999"}, {1000000.0f, "1e+06"},
        {100.0f, "100"},     {-3.0f, "-3"},
    };
    std::vector<Column> columns;
    std::string expected;
    for (const auto& row : table) {
        // Every column is invalid, and the flag 1 save expects every row with its stored values,
        // so each table entry is printed whatever the mask says.
        columns.push_back({row.first, row.first, row.first, false});
        expected += row.second + "\t" + row.second + "\t" + row.second + "\n";
    }
    const auto record = profile(columns);

    ASSERT_EQ(sensor.Save3DCloud(path("c.txt"), record->getQuarrinLaserResult(), 1), 0);
    EXPECT_EQ(readText(path("c.txt")), expected);

    // A process locale with a decimal comma, C++ and C, changes nothing in any of the files.
    const int n = static_cast<int>(table.size());
    // The stacked writer prints invalid columns as zeros (as StackedScanShiftsEachProfileAlongY
    // expects), so these copies are marked valid to make their values appear.
    std::vector<Column> valid = columns;
    for (Column& c : valid) c.valid = true;
    QuarrinLaserRestructionResultBuffersToCloud::Results scan;
    // A single profile saved with a step of 0.0f keeps its y values, so the stacked PCD must match
    // the single-profile PCD byte for byte.
    scan.push_back(profile(valid)); // a recorded scan of one profile
    struct Written {
        const char* file;
        std::function<int(const std::string&)> write;
        std::string expected;
    } written[] = {
        {"comma.txt", [&](const std::string& p) { return sensor.Save3DCloud(p, record->getQuarrinLaserResult(), 1); },
         expected},
        {"comma.pcd", [&](const std::string& p) { return sensor.Save3DCloud(p, record->getQuarrinLaserResult(), 1); },
         pcdHeader(n) + expected},
        {"comma.ply", [&](const std::string& p) { return sensor.Save3DCloud(p, record->getQuarrinLaserResult(), 1); },
         plyHeader(n) + expected + plyCamera(n)},
        {"scan.pcd", [&](const std::string& p) { return QuarrinLaserRestructionResultBuffersToCloud::save(p, scan, 0.0f); },
         pcdHeader(n) + expected},
    };
    std::vector<int> results;
    {
        // Only the writes run under the comma locale; return codes and file contents are checked
        // after the block has restored the previous locale.
        CommaLocale comma;
        ASSERT_TRUE(comma.active()) << CommaLocale::missing();
        for (const Written& w : written) results.push_back(w.write(path(w.file)));
    }
    for (size_t k = 0; k < results.size(); ++k) {
        SCOPED_TRACE(written[k].file);
        ASSERT_EQ(results[k], 0);
        EXPECT_EQ(readText(path(written[k].file)), written[k].expected);
    }
}

// Flag 0 writes only the valid columns (2 points); flag 1 writes all 4, invalid ones as 0 0 0.
// Either way the header count follows the written lines, not nPointNum = 7.
TEST_F(CloudWriterTest, GoldenFilesOfOneProfile)
{
    const std::string valid = "1.5\t-2.25\t100\n-0.125\t3\t250.75\n";
    const std::string all = "1.5\t-2.25\t100\n0\t0\t0\n-0.125\t3\t250.75\n0\t0\t0\n";
    struct Case {
        const char* file;
        int flag;
        std::string expected;
    } cases[] = {
        {"p0.pcd", 0, pcdHeader(2) + valid},
        {"p1.pcd", 1, pcdHeader(4) + all},
        {"p0.ply", 0, plyHeader(2) + valid + plyCamera(2)},
        {"p1.ply", 1, plyHeader(4) + all + plyCamera(4)},
        {"p0.txt", 0, valid},
        {"p1.txt", 1, all},
        {"dotted.name.pcd", 0, pcdHeader(2) + valid},
        {"trailing.txt..", 0, valid}, // last non-empty piece decides
    };
    const auto record = smallProfile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The extension alone selects the format; the same record goes to every file.
        ASSERT_EQ(sensor.Save3DCloud(path(c.file), record->getQuarrinLaserResult(), c.flag), 0);
        EXPECT_EQ(readText(path(c.file)), c.expected);
    }
}

TEST_F(CloudWriterTest, CountsComeFromTheWrittenLines)
{
    // No valid column although nPointNum says otherwise: an empty cloud, not a header promising points.
    const auto none = profile({{1, 2, 3, false}, {4, 5, 6, false}}, 2);
    // nPointNum claims 2 but the mask has no valid column, so flag 0 must give a header of 0
    // points and no body.
    ASSERT_EQ(sensor.Save3DCloud(path("none.pcd"), none->getQuarrinLaserResult(), 0), 0);
    EXPECT_EQ(readText(path("none.pcd")), pcdHeader(0));
    ASSERT_EQ(sensor.Save3DCloud(path("none.ply"), none->getQuarrinLaserResult(), 0), 0);
    EXPECT_EQ(readText(path("none.ply")), plyHeader(0) + plyCamera(0));

    // Width 640 with only column 17 valid; flag 1 still writes all 640 columns.
    std::vector<Column> wide(640, {0, 0, 0, false});
    wide[17] = {1, 2, 3, true};
    const auto full = profile(wide);
    ASSERT_EQ(sensor.Save3DCloud(path("wide.ply"), full->getQuarrinLaserResult(), 1), 0);
    const std::string text = readText(path("wide.ply"));
    const std::string tail = "0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 640 1 0 0\n";
    ASSERT_GE(text.size(), tail.size());
    // The file must end with the camera record, whose viewportx carries the point count 640.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Header lines, then 640 point lines, then exactly one camera line.
    EXPECT_EQ(lines(text).size(), lines(plyHeader(640)).size() + 640 + 1);
}

TEST_F(CloudWriterTest, RefusalsComeInOrderAndTouchNothing)
{
    const auto record = smallProfile();
    QuarrinLaserResult* r = record->getQuarrinLaserResult();
    // Copies share r's buffers; only the mask pointer or the width is changed, so each case breaks
    // one field.
    QuarrinLaserResult noMask = *r;
    noMask.mask = nullptr;
    QuarrinLaserResult negative = *r;
    negative.iWidth = -1;
    // A directory with a cloud file's name: opening it for writing fails, and it must stay empty
    // afterwards.
    fs::create_directory(path("folder.pcd"));
    // The cases fix the order of checks. The extension is checked first and case-sensitively
    // ("upper.PCD" is refused), then flag and arguments, then opening the file. A name with an
    // embedded NUL is refused, not cut short.
    struct Case {
        std::string file;
        QuarrinLaserResult* result;
        int flag;
        int status;
    } cases[] = {
        {path("upper.PCD"), r, 0, QL_ERR_FILE_EXTENSION},
        {path("nodot"), r, 0, QL_ERR_FILE_EXTENSION},
        {path("cloud.xyz"), r, 2, QL_ERR_FILE_EXTENSION}, // extension before flag
        {"", r, 0, QL_ERR_FILE_EXTENSION},
        {"...", r, 0, QL_ERR_FILE_EXTENSION},
        {path("cut.pcd") + std::string("\0.ply", 5), r, 0, QL_ERR_FILE_EXTENSION}, // would write cut.pcd
        {path("flag2.pcd"), r, 2, QL_ERR_ARGUMENT},
        {path("flagm1.ply"), r, -1, QL_ERR_ARGUMENT},
        {path("null.txt"), nullptr, 0, QL_ERR_ARGUMENT},
        {path("nomask.pcd"), &noMask, 1, QL_ERR_ARGUMENT},
        {path("negative.pcd"), &negative, 1, QL_ERR_ARGUMENT},
        {path("missing/flag2.pcd"), r, 2, QL_ERR_ARGUMENT}, // flag before the file is opened
        {path("missing/cloud.pcd"), r, 0, QL_ERR_FILE_OPEN},
        {path("folder.pcd"), r, 0, QL_ERR_FILE_OPEN},
    };
    // The snapshot is taken after folder.pcd exists, so equality afterwards means no refused call
    // created anything.
    const auto before = namesIn(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(sensor.Save3DCloud(c.file, c.result, c.flag), c.status);
    }
    EXPECT_EQ(namesIn(dir), before);
    EXPECT_TRUE(fs::is_empty(path("folder.pcd")));
}

TEST_F(CloudWriterTest, AnExistingFileIsReplacedWhole)
{
    std::vector<Column> many(50, {9.5f, 9.5f, 9.5f, true});
    const auto big = profile(many);
    const auto small = smallProfile();
    ASSERT_EQ(sensor.Save3DCloud(path("c.txt"), big->getQuarrinLaserResult(), 1), 0);
    // Saving 2 points over a 50-point file must leave no tail of the old content.
    ASSERT_EQ(sensor.Save3DCloud(path("c.txt"), small->getQuarrinLaserResult(), 0), 0);
    EXPECT_EQ(readText(path("c.txt")), "1.5\t-2.25\t100\n-0.125\t3\t250.75\n");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"c.txt"});
}

// A file-size limit makes the writes fail part-way even for root, whom permission bits do not stop.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored, so writing past the limit makes the write fail instead of ending the
    // process. Only the soft limit is lowered; if setrlimit refuses, ok() reports false.
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &l) == 0;
    }
    // The old limit and signal handler are restored on scope exit, so later tests and file checks
    // run without the cap.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(CloudWriterTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    const std::string old = "old content\n";
    writeText(path("c.pcd"), old);
    // Each line "123.456\t-98.765\t432.1\n" is 22 bytes, so 5000 points make about 110000 bytes,
    // well past the 16 KiB cap.
    std::vector<Column> many(5000, {123.456f, -98.765f, 432.1f, true});
    const auto big = profile(many);
    int status = 0;
    {
        FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.ok());
        status = sensor.Save3DCloud(path("c.pcd"), big->getQuarrinLaserResult(), 1);
    }
    // A write that fails part-way is reported as a file-open error.
    EXPECT_EQ(status, QL_ERR_FILE_OPEN);
    EXPECT_EQ(readText(path("c.pcd")), old);
    // Only the original file remains: whatever the writer wrote to before failing is gone.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"c.pcd"});
}

// ---- stacked scan ----

using Results = QuarrinLaserRestructionResultBuffersToCloud::Results;

Results threeProfiles()
{
    Results scan;
    // Column 0's z is 10 + k, so the three profiles differ even before the y shift.
    for (int k = 0; k < 3; ++k)
        scan.push_back(profile({{1.5f, 2.25f, 10.0f + k, true},
                                {7.0f, 8.0f, 9.0f, false}, // stored values of an invalid column never show
                                {-4.0f, -0.75f, 20.0f, true},
                                {0, 0, 0, false}}));
    return scan;
}

TEST_F(CloudWriterTest, StackedScanShiftsEachProfileAlongY)
{
    // Profile k's y gains k × 0.5: column 0 goes 2.25, 2.75, 3.25 and column 2 goes -0.75, -0.25,
    // 0.25. Column 1's stored 7 8 9 is printed as zeros, giving 3 × 4 = 12 lines.
    const std::string body = "1.5\t2.25\t10\n0\t0\t0\n-4\t-0.75\t20\n0\t0\t0\n"
                             "1.5\t2.75\t11\n0\t0\t0\n-4\t-0.25\t20\n0\t0\t0\n"
                             "1.5\t3.25\t12\n0\t0\t0\n-4\t0.25\t20\n0\t0\t0\n";
    const Results scan = threeProfiles();
    ASSERT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(path("s.txt"), scan, 0.5f), 0);
    EXPECT_EQ(readText(path("s.txt")), body);
    ASSERT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(path("s.pcd"), scan, 0.5f), 0);
    EXPECT_EQ(readText(path("s.pcd")), pcdHeader(12) + body);
    ASSERT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(path("s.ply"), scan, 0.5f), 0);
    EXPECT_EQ(readText(path("s.ply")), plyHeader(12) + body + plyCamera(12));

    // Profiles of different widths: the count is the lines written, not results times the last width.
    Results mixed = threeProfiles();
    // The width-1 profile is the fourth (k = 3), so its y is 1 + 3 × 0.5 = 2.5. The header must
    // say 13 (12 + 1); results times the last width would give 4.
    mixed.push_back(profile({{1, 1, 1, true}}));
    ASSERT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(path("m.pcd"), mixed, 0.5f), 0);
    EXPECT_EQ(readText(path("m.pcd")), pcdHeader(13) + body + "1\t2.5\t1\n");

    const Results empty;
    // An empty scan still writes a file, with a count of 0 and no body.
    ASSERT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(path("e.pcd"), empty, 0.5f), 0);
    EXPECT_EQ(readText(path("e.pcd")), pcdHeader(0));
    ASSERT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(path("e.ply"), empty, 0.5f), 0);
    EXPECT_EQ(readText(path("e.ply")), plyHeader(0) + plyCamera(0));
}

TEST_F(CloudWriterTest, StackedScanRefusesBrokenEntriesAndMissingFolders)
{
    Results withNull = threeProfiles();
    withNull.insert(withNull.begin() + 1, nullptr);
    Results tooWide = threeProfiles();
    // The width claims 5 columns while the buffers were built for 4.
    tooWide[2]->getQuarrinLaserResult()->iWidth = 5; // more columns than the buffers hold
    Results unallocated = threeProfiles();
    unallocated.push_back(std::make_unique<QuarrinLaserResultBuffers>());
    const Results good = threeProfiles();
    struct Case {
        const char* name;
        const Results& scan;
        std::string file;
        int status;
    } cases[] = {
        {"null entry", withNull, path("a.pcd"), QL_ERR_ARGUMENT},
        {"width beyond buffers", tooWide, path("b.ply"), QL_ERR_ARGUMENT},
        {"no buffers", unallocated, path("c.txt"), QL_ERR_ARGUMENT},
        {"missing folder", good, path("missing/d.pcd"), QL_ERR_FILE_OPEN},
        {"no cloud format", good, path("e.xyz"), QL_ERR_FILE_EXTENSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(c.file, c.scan, 1.0f), c.status);
    }
    // No case leaves any file, including the ones that fail at opening or on the extension.
    EXPECT_TRUE(fs::is_empty(dir));
}

// ---- PCL reads what we write ----

// Irregular values across magnitudes, every third column invalid.
std::unique_ptr<QuarrinLaserResultBuffers> variedProfile(int width)
{
    std::vector<Column> columns;
    for (int i = 0; i < width; ++i) {
        const float t = static_cast<float>(i);
        // Column i is invalid when i % 3 == 0, so a width of 60 has 20 invalid and 40 valid
        // columns; these are the 40 and 60 point counts of the PCL cases.
        columns.push_back({t * 0.37f - 12.0f, 1e-5f * t * t, 1000.0f + t * 13.1f, i % 3 != 0});
    }
    return profile(columns);
}

void expectSamePoints(const std::vector<std::array<float, 3>>& ours, const std::vector<std::array<float, 3>>& pcl)
{
    ASSERT_EQ(pcl.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // Exact float equality: PCL must read our text to the same floats we do.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(pcl[i][k], ours[i][k]) << "point " << i << " field " << k;
    }
}

TEST_F(CloudWriterTest, PclConvertsOurPcdToPly)
{
    // Skipped, not failed, where the PCL tools are not installed.
    if (!toolAvailable("pcl_pcd2ply")) GTEST_SKIP() << "pcl_pcd2ply not found (package pcl-tools)";
    const auto record = variedProfile(60);
    const Results scan = threeProfiles();
    struct Case {
        const char* name;
        // A plain function pointer; the captureless lambdas below convert to it. Each ignores the
        // argument its writer does not use.
        int (*save)(const std::string&, const QuarrinLaserResult*, const Results&);
        size_t points;
    } cases[] = {
        {"profile flag 0",
         [](const std::string& f, const QuarrinLaserResult* r, const Results&) {
             return QuarrinLaserRestructionResultToCloud::save(f, r, 0);
         },
         40},
        {"profile flag 1",
         [](const std::string& f, const QuarrinLaserResult* r, const Results&) {
             return QuarrinLaserRestructionResultToCloud::save(f, r, 1);
         },
         60},
        {"stacked",
         [](const std::string& f, const QuarrinLaserResult*, const Results& s) {
             return QuarrinLaserRestructionResultBuffersToCloud::save(f, s, 0.5f);
         },
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = path("in.pcd"), out = path("out.ply");
        // Every case writes over the same in.pcd and out.ply.
        ASSERT_EQ(c.save(in, record->getQuarrinLaserResult(), scan), 0);
        const auto ours = pointsOf(readText(in), "DATA ascii", SIZE_MAX);
        EXPECT_EQ(ours.size(), c.points);
        // Paths are single-quoted for the shell. The output is parsed as text, so the conversion
        // must give an ASCII file.
        ASSERT_EQ(runTool("pcl_pcd2ply -format 0 -use_camera 0 '" + in + "' '" + out + "'"), 0);
        // Only c.points lines after end_header are read, so PCL's own trailing records are not
        // taken as points.
        expectSamePoints(ours, pointsOf(readText(out), "end_header", c.points));
    }
}

TEST_F(CloudWriterTest, PclConvertsOurPlyToPcd)
{
    if (!toolAvailable("pcl_ply2pcd")) GTEST_SKIP() << "pcl_ply2pcd not found (package pcl-tools)";
    const auto record = variedProfile(60);
    const Results scan = threeProfiles();
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        const std::string in = path("in.ply"), out = path("out.pcd");
        ASSERT_EQ(QuarrinLaserRestructionResultToCloud::save(in, record->getQuarrinLaserResult(), flag), 0);
        // The count stops before our camera record: 40 points for flag 0, 60 for flag 1.
        const auto ours = pointsOf(readText(in), "end_header", flag == 1 ? 60 : 40);
        ASSERT_EQ(runTool("pcl_ply2pcd -format 0 '" + in + "' '" + out + "'"), 0);
        expectSamePoints(ours, pointsOf(readText(out), "DATA ascii", SIZE_MAX));
    }
    const std::string in = path("scan.ply"), out = path("scan.pcd");
    ASSERT_EQ(QuarrinLaserRestructionResultBuffersToCloud::save(in, scan, 0.5f), 0);
    ASSERT_EQ(runTool("pcl_ply2pcd -format 0 '" + in + "' '" + out + "'"), 0);
    expectSamePoints(pointsOf(readText(in), "end_header", 12), pointsOf(readText(out), "DATA ascii", SIZE_MAX));
}

// ---- gray images ----

uint32_t le32(const std::string& b, size_t off)
{
    // Reads a little-endian 32-bit value at byte offset off.
    return image_decoders::le32(reinterpret_cast<const unsigned char*>(b.data()) + off);
}

// A gradient that is neither square nor symmetric, so swapped sizes or flipped rows show.
constexpr int kGrayW = 40, kGrayH = 24;
std::unique_ptr<QuarrinLaserResultBuffers> grayProfile()
{
    auto b = std::make_unique<QuarrinLaserResultBuffers>(kGrayW, kGrayH);
    unsigned char* g = b->getQuarrinLaserResult()->GraySrcMap;
    for (int y = 0; y < kGrayH; ++y)
        for (int x = 0; x < kGrayW; ++x) g[y * kGrayW + x] = static_cast<unsigned char>(20 + 4 * x + 3 * y);
    return b;
}

class GrayMapTest : public models_test::ModelsTest {
protected:
    std::string path(const std::string& name) const { return folder.root() + "/" + name; }
};

TEST_F(GrayMapTest, ImagesGoThroughTheModelsCamera)
{
    // Another handle open first, so the model's handle is not the first one given out.
    int other = -1;
    // Opening another camera first means a model that used a fixed or first handle would fail the
    // next check.
    ASSERT_EQ(CameraInitEx2(models_test::kRX12, &other), 0);
    ASSERT_EQ(connect(models_test::kRX11), 0);
    const auto plays = callsNamed("CameraPlay");
    ASSERT_FALSE(plays.empty());
    // The handle of the last CameraPlay call counts as the model's own; every save must use it.
    const std::string handle = plays.back().args.at(0);
    EXPECT_NE(handle, std::to_string(other));
    const auto record = grayProfile();
    const std::vector<unsigned char> gray(record->getQuarrinLaserResult()->GraySrcMap,
                                          record->getQuarrinLaserResult()->GraySrcMap + kGrayW * kGrayH);
    struct Case {
        const char* file;
        int type, quality;
    } cases[] = {{"g.png", CAMERA_FILE_PNG, 0}, {"g.jpg", CAMERA_FILE_JPG, 100}, {"g.bmp", CAMERA_FILE_BMP, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The log is cleared before each save, so exactly one CameraSaveImage call belongs to it.
        SimCameraClearCallLog();
        ASSERT_EQ(laser->SaveGrayMap(path(c.file), record->getQuarrinLaserResult()), 0);
        const auto saves = callsNamed("CameraSaveImage");
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0].args.at(0), handle);
        EXPECT_EQ(saves[0].args.at(1), path(c.file));
        EXPECT_EQ(saves[0].num(2), c.type);
        EXPECT_EQ(saves[0].num(3), c.quality);
    }

    std::vector<unsigned char> back;
    int w = 0, h = 0;
    ASSERT_TRUE(readPng(path("g.png"), &back, &w, &h));
    EXPECT_EQ(w, kGrayW);
    EXPECT_EQ(h, kGrayH);
    // PNG is lossless, so the decoded pixels must equal the source exactly.
    EXPECT_EQ(back, gray);

    ASSERT_TRUE(readJpeg(path("g.jpg"), &back, &w, &h));
    ASSERT_EQ(w, kGrayW);
    ASSERT_EQ(h, kGrayH);
    int worst = 0;
    // JPEG is lossy even at quality 100; each pixel may differ from the source by at most 2
    // levels.
    for (size_t i = 0; i < gray.size(); ++i) worst = std::max(worst, std::abs(int(back[i]) - int(gray[i])));
    EXPECT_LE(worst, 2);

    const std::string bmp = readText(path("g.bmp"));
    // 54 bytes cover the 14-byte BMP file header and the 40-byte info header, whose width and
    // height sit at offsets 18 and 22.
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 18), uint32_t(kGrayW));
    EXPECT_EQ(le32(bmp, 22), uint32_t(kGrayH));
    // The extra camera is released, since it is not a handle the fixture opened.
    CameraUnInit(other);
}

TEST_F(GrayMapTest, OtherExtensionsAndCameraFailures)
{
    const auto record = grayProfile();
    QuarrinLaserResult* r = record->getQuarrinLaserResult();
    QuarrinLaserResult noImage = *r;
    noImage.GraySrcMap = nullptr;

    SimCameraClearCallLog();
    // Extensions are matched exactly and case-sensitively: ".jpeg", ".PNG", ".tif" and a bare name
    // are refused.
    for (const char* name : {"g.jpeg", "g.PNG", "g.tif", "g"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QuarrinLaserRestructionResultToGray::save(1, path(name), r), QL_ERR_FILE_EXTENSION);
    }
    EXPECT_EQ(QuarrinLaserRestructionResultToGray::save(1, path("cut.bmp") + std::string("\0.png", 5), r),
              QL_ERR_FILE_EXTENSION);
    EXPECT_EQ(QuarrinLaserRestructionResultToGray::save(1, path("n.png"), nullptr), QL_ERR_ARGUMENT);
    EXPECT_EQ(QuarrinLaserRestructionResultToGray::save(1, path("n.png"), &noImage), QL_ERR_ARGUMENT);
    // None of these refusals reached the camera layer.
    EXPECT_TRUE(callsNamed("CameraSaveImage").empty());

    // Without a connected sensor the model hands its closed handle (-1) on; the answer is the camera layer's.
    QuarrinLaserSDK_RX11 unconnected;
    // Describes the same 40 × 24 single-channel image that the unconnected model's save gets, so a
    // direct call can be compared with it.
    CameraFrameHead head{};
    head.mediaType = CAMERA_MEDIA_TYPE_MONO8;
    head.width = kGrayW;
    head.height = kGrayH;
    EXPECT_EQ(unconnected.SaveGrayMap(path("unconnected.png"), r),
              CameraSaveImage(-1, path("direct.png").c_str(), r->GraySrcMap, &head, CAMERA_FILE_PNG, 0));
    // One injected IO error; the next save shows the camera layer's failure code passed back
    // unchanged.
    ASSERT_EQ(SimCameraFailCall("CameraSaveImage", CAMERA_STATUS_IO_ERROR, 1), 0);
    EXPECT_EQ(unconnected.SaveGrayMap(path("failed.png"), r), CAMERA_STATUS_IO_ERROR);
    // After that one failure, a missing folder gives the camera layer's file-create error, so the
    // injected failure hit only one call.
    EXPECT_EQ(unconnected.SaveGrayMap(path("missing/g.bmp"), r), CAMERA_STATUS_FILE_CREATE_FAILED);

    auto names = namesIn(folder.root());
    // Only PNG names are kept; failed.png must not exist, while direct.png and unconnected.png
    // must.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.find(".png") == std::string::npos; }),
                names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"direct.png", "unconnected.png"}));
}

} // namespace
