/*
 * Writes reconstruction results to disk: one profile, or a stack of buffered profiles, as an ASCII
 * point cloud, and a profile's gray image through the camera layer. The cloud format comes from
 * the path's extension via kCloudFormats. writeCloud then opens an AtomicTextFile and writes the
 * header, the body lambda and the footer in that order before committing. Each cloud writer counts
 * its points before writing anything, because the PCD and PLY headers carry the count up front.
 */
#include "io/QuarrinLaserSaveRestructionResult.h"

#include "io/AtomicTextFile.h"
#include "CameraApi.h"
#include "io/PathExtension.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

namespace {

enum class CloudFormat { Pcd, Ply, Txt };

// Which point-cloud format a file's extension names; every cloud writer chooses through this table.
const struct {
    const char* extension;
    CloudFormat format;
} kCloudFormats[] = {{"pcd", CloudFormat::Pcd}, {"ply", CloudFormat::Ply}, {"txt", CloudFormat::Txt}};

// On false, format is left unset; both callers return before reading it.
bool cloudFormatOf(const std::string& filePath, CloudFormat& format)
{
    const std::string ext = pathExtension(filePath);
    for (const auto& entry : kCloudFormats) {
        if (ext == entry.extension) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

// Default float notation at precision 6 is printf's %g, which is what PCL's own ASCII files hold.
void writePoint(std::ostream& os, float x, float y, float z)
{
    os << static_cast<double>(x) << '\t' << static_cast<double>(y) << '\t' << static_cast<double>(z) << '\n';
}

// The count goes into the header before any point is written, so it must equal the number of lines
// the body produces. Txt files get no header.
void writeHeader(std::ostream& os, CloudFormat format, long long n)
{
    if (format == CloudFormat::Pcd) {
        os << "# .PCD v0.7 - Point Cloud Data file format\n"
              "VERSION 0.7\n"
              "FIELDS x y z\n"
              "SIZE 4 4 4\n"
              "TYPE F F F\n"
              "COUNT 1 1 1\n"
              "WIDTH "
           << n << "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " << n << "\nDATA ascii\n";
    } else if (format == CloudFormat::Ply) {
        os << "ply\nformat ascii 1.0\ncomment PCL generated\nelement vertex " << n
           << "\nproperty float x\nproperty float y\nproperty float z\nelement camera 1\n";
        static const char* const cameraFloats[] = {"view_px", "view_py", "view_pz", "x_axisx", "x_axisy",
                                                   "x_axisz", "y_axisx", "y_axisy", "y_axisz", "z_axisx",
                                                   "z_axisy", "z_axisz", "focal",   "scalex",  "scaley",
                                                   "centerx", "centery"};
        // Seventeen float properties here, then two ints and two floats below: 21 values, matched
        // one for one by the row writeFooter prints.
        for (const char* name : cameraFloats) os << "property float " << name << '\n';
        os << "property int viewportx\nproperty int viewporty\nproperty float k1\nproperty float k2\nend_header\n";
    }
}

void writeFooter(std::ostream& os, CloudFormat format, long long n)
{
    // The single camera element row comes after all vertex lines; n lands in viewportx and 1 in
    // viewporty.
    if (format == CloudFormat::Ply) os << "0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 " << n << " 1 0 0\n";
}

template <typename Body>
int writeCloud(const std::string& filePath, CloudFormat format, long long n, Body body)
{
    AtomicTextFile file(filePath);
    // Open and commit failures both return QL_ERR_FILE_OPEN.
    if (!file.open()) return QL_ERR_FILE_OPEN;
    std::ostream& os = file.stream();
    os.precision(6);
    writeHeader(os, format, n);
    body(os);
    writeFooter(os, format, n);
    return file.commit() ? QL_SUCCESS : QL_ERR_FILE_OPEN;
}

bool hasPoints(const QuarrinLaserResult* r)
{
    // Only the arrays the cloud writers read are checked; the width is not compared with any array
    // length here.
    return r && r->pointx && r->pointy && r->pointz && r->mask && r->iWidth >= 0;
}

int saveOne(const std::string& filePath, const QuarrinLaserResult* result, const int& flag, CloudFormat format)
{
    if (!hasPoints(result) || (flag != 0 && flag != 1)) return QL_ERR_ARGUMENT;
    // For example width 4 with mask {1,0,0,1}: flag 0 gives n 2 and writes columns 0 and 3; flag 1
    // gives n 4 and writes the stored coordinates of all four.
    const int width = result->iWidth;
    // Counted from the mask, not taken from nPointNum, so the header always matches the lines below it.
    const long long n = flag == 1 ? width : std::count_if(result->mask, result->mask + width, [](unsigned char m) {
        return m != 0;
    });
    return writeCloud(filePath, format, n, [&](std::ostream& os) {
        for (int i = 0; i < width; ++i) {
            if (flag == 1 || result->mask[i]) writePoint(os, result->pointx[i], result->pointy[i], result->pointz[i]);
        }
    });
}

int saveStacked(const std::string& filePath, const QuarrinLaserRestructionResultBuffersToCloud::Results& results,
                const float& dis, CloudFormat format)
{
    // A first pass checks every entry before the file is opened, so a bad entry fails without
    // touching the file. n sums the widths because every column writes a line. An empty list
    // writes a header with zero points.
    long long n = 0;
    for (const auto& buffers : results) {
        const QuarrinLaserResult* r = buffers ? buffers->getQuarrinLaserResult() : nullptr;
        // A record wider than its own buffers would read past the arrays.
        if (!hasPoints(r) || r->iWidth > buffers->iWidth) return QL_ERR_ARGUMENT;
        n += r->iWidth;
    }
    return writeCloud(filePath, format, n, [&](std::ostream& os) {
        float offset = 0.0f;
        for (const auto& buffers : results) {
            const QuarrinLaserResult* r = buffers->getQuarrinLaserResult();
            for (int i = 0; i < r->iWidth; ++i) {
                // Columns without a point are written as literal zeros and take no offset. With
                // dis 0.5 the offsets run 0, 0.5, 1.0 for results 0, 1, 2.
                if (r->mask[i])
                    writePoint(os, r->pointx[i], offset + r->pointy[i], r->pointz[i]);
                else
                    os << "0\t0\t0\n";
            }
            offset += dis;
        }
    });
}

} // namespace

int QuarrinLaserRestructionResultToCloud::save(const std::string& filePath, const QuarrinLaserResult* result,
                                               const int& flag)
{
    CloudFormat format;
    if (!cloudFormatOf(filePath, format)) return QL_ERR_FILE_EXTENSION;
    return saveOne(filePath, result, flag, format);
}

int QuarrinLaserRestructionResultBuffersToCloud::save(const std::string& filePath, const Results& results,
                                                      const float& dis)
{
    CloudFormat format;
    if (!cloudFormatOf(filePath, format)) return QL_ERR_FILE_EXTENSION;
    return saveStacked(filePath, results, dis, format);
}

int QuarrinLaserRestructionResultToGray::save(const int& hCamera, const std::string& filePath,
                                              const QuarrinLaserResult* result)
{
    // The extension is checked before the record, so an unknown extension returns
    // QL_ERR_FILE_EXTENSION even for a null record.
    const std::string ext = pathExtension(filePath);
    int fileType = 0;
    int quality = 0;
    if (ext == "bmp") {
        fileType = CAMERA_FILE_BMP;
    } else if (ext == "png") {
        fileType = CAMERA_FILE_PNG;
    } else if (ext == "jpg") {
        fileType = CAMERA_FILE_JPG;
        quality = 100;
    } else {
        return QL_ERR_FILE_EXTENSION;
    }
    if (!result || !result->GraySrcMap || result->iWidth < 0 || result->iHeight < 0) return QL_ERR_ARGUMENT;
    const uint64_t bytes = uint64_t(result->iWidth) * uint64_t(result->iHeight);
    // head.bytes is 32-bit; a 65536 by 65536 image, 2^32 bytes, is already one byte too many.
    if (bytes > UINT32_MAX) return QL_ERR_ARGUMENT;
    // Encoding a full image takes a while; the copy keeps the caller's record read for one memcpy only.
    const std::vector<unsigned char> image(result->GraySrcMap, result->GraySrcMap + bytes);
    CameraFrameHead head{};
    head.mediaType = CAMERA_MEDIA_TYPE_MONO8;
    head.bytes = static_cast<uint32_t>(bytes);
    head.width = result->iWidth;
    head.height = result->iHeight;
    return CameraSaveImage(hCamera, filePath.c_str(), image.data(), &head, fileType, quality);
}
