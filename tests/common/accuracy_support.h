// Accuracy of the SDK's extraction chains against the simulated sensors' truth: a sequence of frames taken
// through the SDK as its model runs them, the chain's own sub-pixel rows recovered by running the production
// pipeline on the same frames (and checked to give the SDK's profile bit for bit), figures of merit per
// sequence, deliberate defects applied to the chain's output, and a plain per-column centroid measured beside
// the chains on the same frames.
#ifndef QUARRIN_ACCURACY_SUPPORT_H
#define QUARRIN_ACCURACY_SUPPORT_H

#include "QuarrinLaser.h"
#include "algo/QuarrinLaserALGO.h"
#include "device/QuarrinLaserPipeline.h"
#include "SimulatedCameraControl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace accuracy {

const char* const kSensor[3] = {"R07A1XJ0001", "R07A1XK0001", "R07A1XL0001"};
const char* const kModelName[3] = {"RX11", "RX12", "RX13"};
const SensorModel kKind[3] = {SensorModel::RX11, SensorModel::RX12, SensorModel::RX13};

// Gauge block heights of the simulated sensors' gauge scene, mm, left to right (the scene's description).
const double kGaugeHeights[3][3] = {{10.0, 20.0, 40.0}, {25.0, 50.0, 100.0}, {100.0, 200.0, 400.0}};

// Truth flags (the camera layer's meaning of SimCameraGetFrameTruthFlags).
constexpr unsigned char kAmbiguous = 0x3F;

struct Sequence {
    int model = 0;      // 0 RX11, 1 RX12, 2 RX13
    int mode = 0;       // algorithm mode
    int scene = 1;
    int frames = 4;
    int step = 1;       // scene steps from one recorded frame to the next; 1: consecutive frames
    int start = 0;      // scene steps before the first frame
    tagROIInfo roi{0, 400, 1920, 400};
    bool effectsGiven = false;
    SimCameraEffects effects{};
    bool calibrationErrorGiven = false;
    SimCameraCalibrationError calibrationError{};
    bool reference = false; // also measure the plain reference centroid
    bool keepImages = false; // keep each frame's image
};

struct Frame {
    // The chain's output: sub-pixel line points in full-sensor pixels (distorted), one per region column.
    std::vector<tagQuarrinLaserPoint2d> pts;
    std::vector<unsigned char> mask;
    // The sensor's truth of the frame.
    std::vector<double> row, x, y, z;
    std::vector<unsigned char> valid, flags;
    // Rows of the other lines and reflections in each column (SIM_CAMERA_TRUTH_OTHER_LINES per column, NaN: none).
    std::vector<double> others;
    // Geometry at the true point: Z per image row and X per image column (signed, mm).
    std::vector<double> zPerRow, xPerColumn;
    // The plain reference centroid on the same frame.
    std::vector<tagQuarrinLaserPoint2d> refPts;
    std::vector<unsigned char> refMask;
    // The clean-frame centroid (row in the region), when the sequence asks for the reference.
    std::vector<double> cleanRows;
    std::vector<unsigned char> cleanMask;
    // The profile the SDK published.
    std::vector<float> sdkY, sdkZ;
    std::vector<int> sdkPosX, sdkPosY;
    std::vector<unsigned char> sdkMask;
    int frameNumber = -1;
    std::vector<unsigned char> image; // the camera's frame, when the sequence keeps them
};

struct Recording {
    Sequence seq;
    tagCalibrationInfo calibration{};
    int zMin = 0, zMax = 0;
    std::vector<Frame> frames;
    int mismatches = 0;      // columns where the re-run chain's profile differs from the SDK's
    int imageMismatches = 0; // pixels where the published image differs from the camera's frame
    std::string error;
};

// Plain per-column centroid: rows blurred with the taps 1/4 1/2 1/4, the brightest row of the column, and the
// weights (pixel minus threshold) over 7 rows each side of it; the threshold is a quarter of that maximum, at
// least 20 gray, and a column whose maximum stays below 40 has no point.
inline void referenceCentroid(const unsigned char* img, const tagROIInfo& roi,
                              std::vector<tagQuarrinLaserPoint2d>* pts, std::vector<unsigned char>* mask)
{
    const int w = roi.w, h = roi.h;
    pts->assign(static_cast<size_t>(w), tagQuarrinLaserPoint2d());
    mask->assign(static_cast<size_t>(w), 0);
    std::vector<double> col(static_cast<size_t>(h));
    for (int c = 0; c < w; ++c) {
        int best = 0;
        for (int r = 0; r < h; ++r) {
            const int up = img[static_cast<size_t>(std::max(0, r - 1)) * w + c];
            const int dn = img[static_cast<size_t>(std::min(h - 1, r + 1)) * w + c];
            col[static_cast<size_t>(r)] = 0.25 * up + 0.5 * img[static_cast<size_t>(r) * w + c] + 0.25 * dn;
            if (col[static_cast<size_t>(r)] > col[static_cast<size_t>(best)]) best = r;
        }
        const double peak = col[static_cast<size_t>(best)];
        if (peak < 40.0) continue;
        const double thr = std::max(20.0, 0.25 * peak);
        double s = 0.0, m = 0.0;
        for (int r = std::max(0, best - 7); r <= std::min(h - 1, best + 7); ++r) {
            const double wgt = col[static_cast<size_t>(r)] - thr;
            if (wgt <= 0.0) continue;
            s += wgt;
            m += wgt * r;
        }
        if (s <= 0.0) continue;
        (*pts)[static_cast<size_t>(c)] = tagQuarrinLaserPoint2d(c + roi.x, m / s + roi.y);
        (*mask)[static_cast<size_t>(c)] = 1;
    }
}

// Centroid of a clean frame (no noise, no speckle) per column: the brightest row, the background as the median
// of the rows 15 to 30 away from it on either side, the rows around the brightest down to a gray above that
// background (at most 25 rows away), weighted by pixel minus background. With nothing on the image but the
// line's own light it measures the light's centre without a threshold's bias.
inline void cleanCentroid(const unsigned char* img, const tagROIInfo& roi, std::vector<double>* rows,
                          std::vector<unsigned char>* mask)
{
    const int w = roi.w, h = roi.h;
    rows->assign(static_cast<size_t>(w), 0.0);
    mask->assign(static_cast<size_t>(w), 0);
    std::vector<int> col(static_cast<size_t>(h)), around;
    for (int c = 0; c < w; ++c) {
        int best = 0;
        for (int r = 0; r < h; ++r) {
            col[static_cast<size_t>(r)] = img[static_cast<size_t>(r) * w + c];
            if (col[static_cast<size_t>(r)] > col[static_cast<size_t>(best)]) best = r;
        }
        if (best < 30 || best >= h - 30) continue;
        around.clear();
        for (int d = 15; d <= 30; ++d) {
            around.push_back(col[static_cast<size_t>(best - d)]);
            around.push_back(col[static_cast<size_t>(best + d)]);
        }
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        const int bg = around[around.size() / 2];
        if (col[static_cast<size_t>(best)] < bg + 20) continue;
        int lo = best, hi = best;
        while (best - lo < 25 && col[static_cast<size_t>(lo - 1)] > bg + 1) --lo;
        while (hi - best < 25 && col[static_cast<size_t>(hi + 1)] > bg + 1) ++hi;
        double s = 0.0, m = 0.0;
        for (int r = lo; r <= hi; ++r) {
            const double wgt = col[static_cast<size_t>(r)] - bg;
            s += wgt;
            m += wgt * r;
        }
        (*rows)[static_cast<size_t>(c)] = m / s;
        (*mask)[static_cast<size_t>(c)] = 1;
    }
}

inline int deviceIndex(QUARRINLASER::QuarrinLaser& sdk, const std::string& name)
{
    QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
    int n = 0;
    if (sdk.GetDeviceList(list, &n) != 0) return -1;
    for (int i = 0; i < n; ++i)
        if (name == std::string(list[i].CameraName, strnlen(list[i].CameraName, sizeof(list[i].CameraName)))) return i;
    return -1;
}

// 3-D points of a set of image points with the given calibration (no filters, no clip).
inline std::vector<tagQuarrinLaserPoint3d> pointsOf(const tagROIInfo& roi, const tagCalibrationInfo& cal,
                                                    std::vector<tagQuarrinLaserPoint2d> pts)
{
    QuarrinLaserALGO algo(&roi);
    algo.undistortPoints2(&cal, pts);
    std::unique_ptr<bool[]> on(new bool[static_cast<size_t>(roi.w)]);
    std::fill(on.get(), on.get() + roi.w, true);
    std::vector<tagQuarrinLaserPoint3d> out;
    algo.Cal3DPoint1(on.get(), &cal, pts, out);
    return out;
}

// Takes a sequence through the SDK: connect, the model's own set-up for the algorithm mode, single
// reconstructions in capture mode 1. False with `error` set when a step fails.
inline bool record(const Sequence& seq, Recording* out)
{
    out->seq = seq;
    out->frames.clear();
    out->mismatches = 0;
    out->imageMismatches = 0;
    const std::string name = kSensor[seq.model];
    const tagROIInfo roi = seq.roi;
    auto fail = [&](const std::string& what, int code) {
        out->error = what + " returned " + std::to_string(code);
        return false;
    };
    int rc = SimCameraSetScene(name.c_str(), seq.scene);
    if (rc != 0) return fail("SimCameraSetScene", rc);
    rc = SimCameraSetEffects(name.c_str(), seq.effectsGiven ? &seq.effects : nullptr);
    if (rc != 0) return fail("SimCameraSetEffects", rc);
    rc = SimCameraSetCalibrationError(name.c_str(), seq.calibrationErrorGiven ? &seq.calibrationError : nullptr);
    if (rc != 0) return fail("SimCameraSetCalibrationError", rc);
    QUARRINLASER::QuarrinLaser sdk;
    const int index = deviceIndex(sdk, name);
    if (index < 0) return fail("device lookup", index);
    if ((rc = sdk.DeviceConnect(index)) != 0) return fail("DeviceConnect", rc);
    struct Closer {
        QUARRINLASER::QuarrinLaser& s;
        ~Closer() { s.DeviceUnInit(); }
    } closer{sdk};
    if ((rc = sdk.SetProjectLight(1)) != 0) return fail("SetProjectLight", rc);
    if ((rc = sdk.SetAlgoMode(seq.mode)) != 0) return fail("SetAlgoMode", rc);
    if ((rc = sdk.SetROI(roi.x, roi.y, roi.w, roi.h, true)) != 0) return fail("SetROI", rc);
    if ((rc = sdk.SetCaptureMode(1)) != 0) return fail("SetCaptureMode", rc);
    std::vector<double> para;
    if ((rc = sdk.GetPara(para)) != 0 || para.size() != 17) return fail("GetPara", rc);
    tagCalibrationInfo& cal = out->calibration;
    std::copy(para.begin(), para.begin() + 9, cal.cameraMatrix);
    std::copy(para.begin() + 9, para.begin() + 14, cal.distCoeffs);
    std::copy(para.begin() + 14, para.end(), cal.laserPlane);
    QuarrinLaserALGO algo(&roi);
    double rt[12];
    algo.CalRT(cal.laserPlane, rt);
    std::copy(rt, rt + 9, cal.Ra);
    std::copy(rt + 9, rt + 12, cal.Ta);
    if ((rc = sdk.GetZaxisRange(out->zMin, out->zMax)) != 0) return fail("GetZaxisRange", rc);
    if (seq.start > 0 && (rc = SimCameraAdvanceScene(name.c_str(), static_cast<uint32_t>(seq.start))) != 0)
        return fail("SimCameraAdvanceScene", rc);

    // The production pipeline on a QuarrinLaserALGO of its own: it sees the same frames in the same order,
    // so the frame-to-frame preparation of RX12 mode 1 keeps step with the SDK's.
    QuarrinLaserPipeline pipe;
    pipe.resize(roi.w, roi.h);
    QuarrinLaserSettings settings;
    settings.algoMode = seq.mode;
    settings.zMin = out->zMin;
    settings.zMax = out->zMax;
    const size_t w = static_cast<size_t>(roi.w), pixels = w * static_cast<size_t>(roi.h);
    std::vector<unsigned char> image(pixels), work(pixels);
    for (int f = 0; f < seq.frames; ++f) {
        if (f > 0 && seq.step > 1 &&
            (rc = SimCameraAdvanceScene(name.c_str(), static_cast<uint32_t>(seq.step - 1))) != 0)
            return fail("SimCameraAdvanceScene", rc);
        QuarrinLaserResult r{};
        if ((rc = sdk.SingleRestruction(&r, 0)) != 0) return fail("SingleRestruction", rc);
        Frame fr;
        fr.row.assign(w, 0.0);
        fr.x.assign(w, 0.0);
        fr.y.assign(w, 0.0);
        fr.z.assign(w, 0.0);
        fr.valid.assign(w, 0);
        fr.flags.assign(w, 0);
        int columns = 0, width = 0, height = 0;
        if ((rc = SimCameraGetFrameTruth(name.c_str(), roi.w, fr.row.data(), fr.x.data(), fr.y.data(), fr.z.data(),
                                         fr.valid.data(), &columns, nullptr)) != 0 ||
            columns != roi.w)
            return fail("SimCameraGetFrameTruth", rc);
        if ((rc = SimCameraGetFrameTruthFlags(name.c_str(), roi.w, fr.flags.data(), &columns)) != 0)
            return fail("SimCameraGetFrameTruthFlags", rc);
        fr.others.assign(w * SIM_CAMERA_TRUTH_OTHER_LINES, 0.0);
        if ((rc = SimCameraGetFrameTruthOtherLines(name.c_str(), roi.w, fr.others.data(), &columns)) != 0)
            return fail("SimCameraGetFrameTruthOtherLines", rc);
        if ((rc = SimCameraGetLastFrame(name.c_str(), static_cast<int>(pixels), image.data(), &width, &height,
                                        nullptr)) != 0 ||
            width != roi.w || height != roi.h)
            return fail("SimCameraGetLastFrame", rc);
        if (seq.reference) {
            referenceCentroid(image.data(), roi, &fr.refPts, &fr.refMask);
            cleanCentroid(image.data(), roi, &fr.cleanRows, &fr.cleanMask);
        }
        if (seq.keepImages) fr.image = image;
        work = image;
        pipe.extract(algo, kKind[seq.model], seq.mode, work.data());
        // The published image is the frame as the chain leaves it (RX12 mode 0 fuses it).
        for (size_t k = 0; k < pixels; ++k) out->imageMismatches += r.GraySrcMap[k] != work[k];
        fr.pts = pipe.pts;
        fr.pts.resize(w);
        fr.mask.assign(pipe.mask.get(), pipe.mask.get() + w);
        pipe.profile(algo, cal, kKind[seq.model], settings);
        fr.sdkY.assign(r.pointy, r.pointy + w);
        fr.sdkZ.assign(r.pointz, r.pointz + w);
        fr.sdkPosX.assign(r.posx, r.posx + w);
        fr.sdkPosY.assign(r.posy, r.posy + w);
        fr.sdkMask.assign(r.mask, r.mask + w);
        fr.frameNumber = r.nFrameNum;
        for (size_t i = 0; i < w; ++i)
            out->mismatches += pipe.valid[i] != r.mask[i] || pipe.x[i] != r.pointx[i] || pipe.y[i] != r.pointy[i] ||
                               pipe.z[i] != r.pointz[i] || pipe.posx[i] != r.posx[i] || pipe.posy[i] != r.posy[i];
        // Geometry around the true point, for errors in image units.
        std::vector<tagQuarrinLaserPoint2d> up, dn, lf, rg;
        for (size_t i = 0; i < w; ++i) {
            const double u = static_cast<double>(i) + roi.x, v = fr.row[i] + roi.y;
            up.emplace_back(u, v - 0.5);
            dn.emplace_back(u, v + 0.5);
            lf.emplace_back(u - 0.5, v);
            rg.emplace_back(u + 0.5, v);
        }
        const auto a = pointsOf(roi, cal, up), b = pointsOf(roi, cal, dn), c = pointsOf(roi, cal, lf),
                   d = pointsOf(roi, cal, rg);
        fr.zPerRow.assign(w, 0.0);
        fr.xPerColumn.assign(w, 0.0);
        for (size_t i = 0; i < w; ++i) {
            fr.zPerRow[i] = b[i].z - a[i].z;
            fr.xPerColumn[i] = d[i].x - c[i].x;
        }
        out->frames.push_back(std::move(fr));
    }
    return true;
}

// What a defect does to the chain's output (the points and their flags of one frame) and to the calibration
// the geometry runs with, the scenes that can show it (none given: every scene), and the figure it must
// break wherever it shows (the start of its entry in `violations`; none given: any).
struct Defect {
    const char* name;
    std::function<void(std::vector<tagQuarrinLaserPoint2d>&, std::vector<unsigned char>&)> points;
    std::function<void(tagCalibrationInfo&)> calibration;
    std::function<bool(int scene)> shownBy;
    const char* breaks;
};

// On the shiny part the chains' own errors (points on reflections, row RMS 1 to 4 px) swamp a defect of a
// fraction of a pixel.
inline bool notShiny(int scene) { return scene != 6; }

inline const std::vector<Defect>& defects()
{
    static const std::vector<Defect> list = {
        {"row bias +0.25 px",
         [](std::vector<tagQuarrinLaserPoint2d>& p, std::vector<unsigned char>& m) {
             for (size_t i = 0; i < p.size(); ++i)
                 if (m[i]) p[i].y += 0.25;
         },
         nullptr, nullptr, "row bias"},
        {"rows rounded to whole pixels",
         [](std::vector<tagQuarrinLaserPoint2d>& p, std::vector<unsigned char>& m) {
             for (size_t i = 0; i < p.size(); ++i)
                 if (m[i]) p[i].y = std::floor(p[i].y + 0.5);
         },
         nullptr, notShiny, nullptr},
        {"4 % of columns thrown 20 px",
         [](std::vector<tagQuarrinLaserPoint2d>& p, std::vector<unsigned char>& m) {
             int k = 0;
             for (size_t i = 0; i < p.size(); ++i)
                 if (m[i] && k++ % 25 == 0) p[i].y += 20.0;
         },
         nullptr, nullptr, "gross errors"},
        {"column bias +0.5 px",
         [](std::vector<tagQuarrinLaserPoint2d>& p, std::vector<unsigned char>& m) {
             for (size_t i = 0; i < p.size(); ++i)
                 if (m[i]) p[i].x += 0.5;
         },
         nullptr, nullptr, "X bias"},
        {"0.5 px bias on every 7th column",
         [](std::vector<tagQuarrinLaserPoint2d>& p, std::vector<unsigned char>& m) {
             for (size_t i = 0; i < p.size(); i += 7)
                 if (m[i]) p[i].y += 0.5;
         },
         nullptr, nullptr, "row bias"},
        {"run end points swapped",
         // Each run of neighbouring points read from its other end: a column gets the row of its mirror column.
         [](std::vector<tagQuarrinLaserPoint2d>& p, std::vector<unsigned char>& m) {
             for (size_t i = 0; i < p.size();) {
                 if (!m[i]) {
                     ++i;
                     continue;
                 }
                 size_t j = i;
                 while (j < p.size() && m[j]) ++j;
                 for (size_t a = i, b = j - 1; a < b; ++a, --b) std::swap(p[a].y, p[b].y);
                 i = j;
             }
         },
         // The strips break the level line into short runs, which read backwards move by a fraction of a pixel.
         nullptr, [](int scene) { return scene != 5; }, nullptr},
        {"p1 and p2 with flipped signs", nullptr,
         [](tagCalibrationInfo& c) {
             c.distCoeffs[2] = -c.distCoeffs[2];
             c.distCoeffs[3] = -c.distCoeffs[3];
         },
         notShiny, nullptr},
        {"Ra transposed", nullptr,
         [](tagCalibrationInfo& c) {
             std::swap(c.Ra[1], c.Ra[3]);
             std::swap(c.Ra[2], c.Ra[6]);
             std::swap(c.Ra[5], c.Ra[7]);
         },
         nullptr, "Z bias"},
    };
    return list;
}

struct Figures {
    int eligible = 0;   // columns with a clean truth (valid, not ambiguous)
    int found = 0;      // of them, columns with a point
    int spurious = 0;   // points where the sensor shows no line at all
    int points = 0;     // points on columns with a line, flagged or not
    int gross = 0;      // of them, points more than kGrossRows from every line of their column
    double grossShare = 0.0; // gross / points
    // Columns whose truth is flagged as ambiguous, on their own: how many, the share found, |row error| p95 (px).
    int flagged = 0, flaggedFound = 0;
    double flaggedShare = 0.0, flaggedP95 = 0.0;
    double share = 0.0; // found / eligible
    double bias = 0.0, rms = 0.0, p95 = 0.0, over1 = 0.0; // row error, px; over1: share of |error| > 1 px
    double zBias[3] = {0, 0, 0};  // Z error in rows, mean over each third of the columns
    double xBias[3] = {0, 0, 0};  // X error in columns, likewise
    double zRms = 0.0;            // Z error in rows
    double dzMedian = 0.0, dzP95 = 0.0; // |Z error|, mm
};

// A point this far (image rows) from every line of its column, the truth's and the other lines and reflections
// alike, measures nothing the sensor shows: a gross error.
constexpr double kGrossRows = 2.0;

inline bool grossError(const Frame& fr, size_t i, double row)
{
    if (std::fabs(row - fr.row[i]) <= kGrossRows) return false;
    for (int k = 0; k < SIM_CAMERA_TRUTH_OTHER_LINES; ++k) {
        const double o = fr.others[i * SIM_CAMERA_TRUTH_OTHER_LINES + static_cast<size_t>(k)];
        if (std::fabs(row - o) <= kGrossRows) return false; // NaN compares false
    }
    return true;
}

// Figures of the chain's output (or the reference centroid's), with a defect applied when one is given.
inline Figures evaluate(const Recording& rec, const Defect* defect = nullptr, bool reference = false)
{
    Figures f;
    const tagROIInfo roi = rec.seq.roi;
    const size_t w = static_cast<size_t>(roi.w);
    tagCalibrationInfo cal = rec.calibration;
    if (defect && defect->calibration) defect->calibration(cal);
    QuarrinLaserALGO algo(&roi);
    QuarrinLaserPipeline pipe;
    pipe.resize(roi.w, roi.h);
    QuarrinLaserSettings settings;
    settings.algoMode = rec.seq.mode;
    settings.zMin = rec.zMin;
    settings.zMax = rec.zMax;
    std::vector<double> rowErr, dz, zErr, flaggedErr;
    double zSum[3] = {0, 0, 0}, xSum[3] = {0, 0, 0};
    int thirdCount[3] = {0, 0, 0};
    for (const Frame& fr : rec.frames) {
        std::vector<tagQuarrinLaserPoint2d> pts = reference ? fr.refPts : fr.pts;
        std::vector<unsigned char> mask = reference ? fr.refMask : fr.mask;
        if (defect && defect->points) defect->points(pts, mask);
        pipe.pts = pts;
        for (size_t i = 0; i < w; ++i) pipe.mask[i] = mask[i] != 0;
        pipe.profile(algo, cal, kKind[rec.seq.model], settings);
        for (size_t i = 0; i < w; ++i) {
            if (!fr.valid[i]) {
                f.spurious += pipe.valid[i] != 0 && fr.flags[i] == 0;
                continue;
            }
            // Columns whose true point the SDK's geometry cannot give (its undistorted column falls outside the
            // image) are not the chain's to find.
            if (!(std::fabs(fr.zPerRow[i]) > 0.0) || !(std::fabs(fr.xPerColumn[i]) > 0.0)) continue;
            const double row = pts[i].y - roi.y;
            if (pipe.valid[i]) {
                ++f.points;
                f.gross += grossError(fr, i, row);
            }
            if (fr.flags[i] & kAmbiguous) {
                ++f.flagged;
                if (!pipe.valid[i]) continue;
                ++f.flaggedFound;
                flaggedErr.push_back(std::fabs(row - fr.row[i]));
                continue;
            }
            ++f.eligible;
            if (!pipe.valid[i]) continue;
            ++f.found;
            const double e = (pts[i].y - roi.y) - fr.row[i];
            rowErr.push_back(e);
            const double ez = (pipe.z[i] - fr.z[i]) / fr.zPerRow[i];
            const double ex = (pipe.x[i] - fr.x[i]) / fr.xPerColumn[i];
            zErr.push_back(ez);
            dz.push_back(std::fabs(pipe.z[i] - fr.z[i]));
            const int third = static_cast<int>(3 * i / w);
            zSum[third] += ez;
            xSum[third] += ex;
            ++thirdCount[third];
        }
    }
    f.share = f.eligible ? static_cast<double>(f.found) / f.eligible : 0.0;
    f.grossShare = f.points ? static_cast<double>(f.gross) / f.points : 0.0;
    f.flaggedShare = f.flagged ? static_cast<double>(f.flaggedFound) / f.flagged : 0.0;
    if (!flaggedErr.empty()) {
        std::sort(flaggedErr.begin(), flaggedErr.end());
        f.flaggedP95 = flaggedErr[flaggedErr.size() * 95 / 100];
    }
    if (!rowErr.empty()) {
        double s = 0.0, s2 = 0.0;
        int over = 0;
        std::vector<double> mag;
        for (double e : rowErr) {
            s += e;
            s2 += e * e;
            over += std::fabs(e) > 1.0;
            mag.push_back(std::fabs(e));
        }
        const double n = static_cast<double>(rowErr.size());
        f.bias = s / n;
        f.rms = std::sqrt(s2 / n);
        f.over1 = over / n;
        std::sort(mag.begin(), mag.end());
        f.p95 = mag[mag.size() * 95 / 100];
        double z2 = 0.0;
        for (double e : zErr) z2 += e * e;
        f.zRms = std::sqrt(z2 / n);
        std::sort(dz.begin(), dz.end());
        f.dzMedian = dz[dz.size() / 2];
        f.dzP95 = dz[dz.size() * 95 / 100];
    }
    for (int k = 0; k < 3; ++k) {
        // A third with too few points says nothing about a bias.
        f.zBias[k] = thirdCount[k] >= 100 ? zSum[k] / thirdCount[k] : 0.0;
        f.xBias[k] = thirdCount[k] >= 100 ? xSum[k] / thirdCount[k] : 0.0;
    }
    return f;
}

// Figures of a case as measured on the frames of its sequence (which repeat exactly: scenes, motion and
// seeds are fixed): the limits are drawn from them.
struct Measured {
    double share;  // found / eligible
    double bias;   // mean row error, px
    double rms;    // row error, px
    double over1;  // share of row errors beyond 1 px
    double gross;  // share of gross errors among all points
    double zBias;  // largest |mean Z error| of a third of the columns, rows
    double xBias;  // largest |mean X error| of a third, columns
};

struct Limits {
    double minShare;        // found / eligible
    double biasLo, biasHi;  // mean row error, px
    double maxRms;          // row error, px
    double maxOver1;        // share of row errors beyond 1 px
    double maxGross;        // share of gross errors among all points
    double maxZBias;        // |mean Z error| in rows, each third of the columns
    double maxXBias;        // |mean X error| in columns, each third
};

// Limits around measured figures. The margins keep a renderer change that moves the line by a few
// hundredths of a pixel from failing the chains, and are small enough that each deliberate defect of the
// table breaks them clearly: 2 points of share, +-0.025 px of bias (a tenth of a pixel on a quarter of the
// columns), 10 % + 0.01 px of RMS, 1 point of errors over 1 px, half a point of gross errors, 0.08 of the Z and
// X biases.
inline Limits limitsFrom(const Measured& m)
{
    return {m.share - 0.02, m.bias - 0.025, m.bias + 0.025, 1.1 * m.rms + 0.01, m.over1 + 0.01, m.gross + 0.005,
            m.zBias + 0.08, m.xBias + 0.08};
}

// The limits a set of figures breaks; empty when it passes.
inline std::vector<std::string> violations(const Figures& f, const Limits& l)
{
    std::vector<std::string> out;
    auto add = [&](bool bad, const std::string& what) {
        if (bad) out.push_back(what);
    };
    add(!(f.share >= l.minShare), "share found " + std::to_string(f.share));
    add(!(f.bias >= l.biasLo && f.bias <= l.biasHi), "row bias " + std::to_string(f.bias));
    add(!(f.rms <= l.maxRms), "row RMS " + std::to_string(f.rms));
    add(!(f.over1 <= l.maxOver1), "row errors over 1 px " + std::to_string(f.over1));
    add(!(f.grossShare <= l.maxGross), "gross errors " + std::to_string(f.grossShare));
    for (int k = 0; k < 3; ++k) {
        add(!(std::fabs(f.zBias[k]) <= l.maxZBias), "Z bias of third " + std::to_string(k) + " " + std::to_string(f.zBias[k]));
        add(!(std::fabs(f.xBias[k]) <= l.maxXBias), "X bias of third " + std::to_string(k) + " " + std::to_string(f.xBias[k]));
    }
    return out;
}

// How far a set of figures lies beyond its limits, in units of each limit's margin (the largest over all
// figures; at most 0 when it passes): a defect should fail by a clear part of the margin, not by a hair.
inline double excess(const Figures& f, const Limits& l, const Measured& m)
{
    double e = -1e9;
    auto take = [&](double over, double margin) { e = std::max(e, over / margin); };
    take(l.minShare - f.share, m.share - l.minShare);
    take(std::max(l.biasLo - f.bias, f.bias - l.biasHi), l.biasHi - m.bias);
    take(f.rms - l.maxRms, l.maxRms - m.rms);
    take(f.over1 - l.maxOver1, l.maxOver1 - m.over1);
    take(f.grossShare - l.maxGross, l.maxGross - m.gross);
    for (int k = 0; k < 3; ++k) {
        take(std::fabs(f.zBias[k]) - l.maxZBias, l.maxZBias - m.zBias);
        take(std::fabs(f.xBias[k]) - l.maxXBias, l.maxXBias - m.xBias);
    }
    return e;
}

// Step heights of the gauge scene measured on the SDK's own profile: flat stretches of neighbouring points
// and their median Z, stretches at one level (within `jump`) pooled by their column counts, and the floor (the
// farthest level) minus each of the other levels, ascending. Needs only the published points.
inline std::vector<double> gaugeHeights(const std::vector<float>& z, const std::vector<unsigned char>& mask, double jump)
{
    std::vector<std::pair<double, int>> stretches; // (median Z, columns)
    size_t i = 0;
    const size_t n = z.size();
    while (i < n) {
        if (!mask[i]) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < n && mask[j] && std::fabs(z[j] - z[j - 1]) < jump) ++j;
        if (j - i >= 40) {
            // The middle of the stretch: its ends may carry a corner or a reflection.
            std::vector<double> inner(z.begin() + static_cast<long>(i + (j - i) / 10),
                                      z.begin() + static_cast<long>(j - (j - i) / 10));
            std::sort(inner.begin(), inner.end());
            stretches.push_back({inner[inner.size() / 2], static_cast<int>(j - i)});
        }
        i = j;
    }
    std::sort(stretches.begin(), stretches.end());
    std::vector<double> levels;
    for (size_t k = 0; k < stretches.size();) {
        double sum = 0.0;
        int count = 0;
        size_t e = k;
        for (; e < stretches.size() && stretches[e].first - stretches[k].first < jump; ++e) {
            sum += stretches[e].first * stretches[e].second;
            count += stretches[e].second;
        }
        levels.push_back(sum / count);
        k = e;
    }
    if (levels.empty()) return {};
    const double floorZ = levels.back();
    std::vector<double> heights;
    for (size_t k = 0; k + 1 < levels.size(); ++k) heights.push_back(floorZ - levels[k]);
    std::sort(heights.begin(), heights.end());
    return heights;
}

} // namespace accuracy

#endif
