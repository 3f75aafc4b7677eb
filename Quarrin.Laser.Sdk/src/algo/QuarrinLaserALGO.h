// Line extraction, sensor geometry and profile filters. Computation on caller buffers only:
// no device access, no threads, no locks.
//
// Threads: one object serves a model's capture thread and its reconstruction thread at once (continuous
// mode with two exposures). MergeImg and CalFuse, which the capture side runs, write only their arguments
// and read only the region. Every other image operation keeps working buffers in the object: those belong
// to the one thread that runs the reconstruction pipeline, and two pipelines must not overlap on one
// object. SetROIInfo only while neither runs.
#ifndef QUARRIN_LASER_ALGO_H
#define QUARRIN_LASER_ALGO_H

#include "QuarrinLaserDefine.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qlalgo {
struct ColumnShape;
}

class QuarrinLaserALGO {
public:
    explicit QuarrinLaserALGO(const tagROIInfo* roi);
    ~QuarrinLaserALGO();

    void SetROIInfo(const tagROIInfo* roi);
    const tagROIInfo& GetROIInfo() const { return roi_; }

    // ---- image preparation, line centres, run screening, labelling ----

    // Image preparation. Images are roi w x h bytes, row-major; flag images one int per pixel.
    // k must be odd, positive and no larger than the image's smaller side; otherwise dst is left untouched.
    void GaussianBlur(const uint8_t* src, uint8_t* dst, const int& k);
    void Otsu2(const int& t, uint8_t* dst, const uint8_t* src);
    void Otsu2(uint8_t* dst, int* flags, const uint8_t* src, int rows, int cols, int offset);
    // The pipeline's pair of GaussianBlur (k = 3) and the image form of Otsu2: the blur adds the blurred
    // image's byte counts to hist (256 entries, zeroed by the caller) while each row is in the cache, and
    // Otsu2Counted thresholds the region image src with them. flags may be null: no flag image is written.
    // dst may be src: the threshold in place.
    void GaussianBlur3Counted(const uint8_t* src, uint8_t* dst, int64_t* hist);
    void Otsu2Counted(uint8_t* dst, int* flags, const uint8_t* src, const int64_t* hist, int offset);
    int Otsu2(const uint8_t* values, int offset, int n);
    void im2bw(const uint8_t* src, uint8_t* dst, int* flags);
    void Otsu3(uint8_t* dst, int* flags, uint8_t* src, int rows, int cols, int unused);
    // The pipeline's chain of RX12 in algorithm mode 1 up to the run screening: GaussianBlur (k = 3) of img,
    // CalcImageBuffer (on) into prepared and Otsu3 into thresholded (no flag image), with the preparation,
    // the glare scan and the column extremes done on each blurred row while it is in the cache. Same images
    // and reference frame as the three calls. blurred and prepared may be null: those images are then not
    // kept (the blurred rows go straight into the next reference frame, the preparation into thresholded).
    void PrepareOtsu3Fused(const uint8_t* img, uint8_t* blurred, uint8_t* prepared, uint8_t* thresholded);
    void MergeImg(const uint8_t* first, const uint8_t* second, uint8_t* dst);
    void CalFuse(uint8_t* img);
    void CalcImageBuffer(const uint8_t* src, uint8_t* dst, const bool& on);
    double BinarySearch_updataET(const uint8_t* img, const double& shortest, const double& longest,
                                 const int& target, const double& current);

    // Line centres by column tracking.
    void Cal2DPoint1(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts,
                     const int& threshold);
    void Cal2DPoint2(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts,
                     const int& threshold);
    // The pipeline's chain of RX11 in algorithm mode 0: GaussianBlur (k = 3) of img into blurred and
    // Cal2DPoint2 on blurred, with the column extremes taken from each blurred row while it is in the cache.
    // Same mask, pts and blurred image as the two calls.
    void Cal2DPoint2Fused(bool* mask, const uint8_t* img, uint8_t* blurred, std::vector<tagQuarrinLaserPoint2d>& pts,
                          int threshold);
    void Cal2DPoint3(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts);
    // The pipeline's chain of RX12 in algorithm mode 0: GaussianBlur (k = 3) of img into blurred, Cal2DPoint3
    // on blurred and CalFuse of img, with the blur, the column extremes and the fusion done row by row while
    // each row is in the cache. Same mask, pts, blurred image and fused img as the three calls.
    void Cal2DPoint3Fused(bool* mask, uint8_t* img, uint8_t* blurred, std::vector<tagQuarrinLaserPoint2d>& pts);
    void CalLineCenter(const int& column, const std::vector<int>& rows, const std::vector<int>& values,
                       tagQuarrinLaserPoint2d& point, const int& rowOffset);
    void CalLineCenter_new(int column, int firstRow, int n, const int* values, tagQuarrinLaserPoint2d& point);
    void findpeaks(std::vector<int> data, std::vector<int>& locs, std::vector<int>& pks);
    float Subpixel(float x, float y, const uint8_t* img);

    // Run screening.
    void coarsefilter(int* runCount, int* labels, uint8_t* thresholded, std::vector<std::vector<int>>& vecMaxPoint,
                      std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols);
    void coarsefilter2(int* runCount, int* labels, uint8_t* thresholded, std::vector<std::vector<int>>& vecMaxPoint,
                       std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols);
    void finefilter(uint8_t* screened, const uint8_t* thresholded, const int* labels, const int* runCount,
                    std::vector<std::vector<int>>& vecMaxPoint, std::vector<std::vector<int>>& vecMaxIndex, int rows,
                    int cols);
    void CalLineCenter2(bool* mask, const uint8_t* screened, std::vector<tagQuarrinLaserPoint2d>& pts, int, int,
                        int rows, int cols);
    // The pipeline's run screening: coarsefilter (coarsefilter2 when variant2), finefilter and
    // CalLineCenter2 in one, with the same mask, pts, trimmed image, run counts and peak lists, but with
    // no label image and no screened image (nothing reads them afterwards).
    void screenRuns(bool* mask, uint8_t* thresholded, int* runCount, std::vector<std::vector<int>>& vecMaxPoint,
                    std::vector<std::vector<int>>& vecMaxIndex, std::vector<tagQuarrinLaserPoint2d>& pts, int rows,
                    int cols, bool variant2);

    // Connected components (0/1 images in, labels from 2 out).
    void TwoPass(int* label, int* area, int* minX, int* minY, int* maxX, int* maxY, int rows, int cols);
    void icvprCcaBySeedFill2(unsigned char* image);
    void thresholdLabel2(const unsigned char* image, std::vector<int>& out, int minCount);
    void Deletearea(unsigned char* src, unsigned char* dst, int* area, int* label, int rows, int cols);
    void LabelArea(const int* label, const unsigned char* src, const int* area, unsigned char* dst, int minArea,
                   int* a, int* b, int* c, int* d, int rows, int cols);
    void getLabelArea2(const unsigned char* labels, const unsigned char* src, std::vector<int> keep,
                       unsigned char* dst);

    // ---- end of image preparation, line centres, run screening, labelling ----


    // ---- undistortion, laser-plane intersection, pose, profile filters, downsampling ----

    // Replaces every point (valid or not) by its undistorted pixel position.
    void undistortPoints2(const tagCalibrationInfo* calibration, std::vector<tagQuarrinLaserPoint2d>& points);
    // Refills out with one sensor-frame point per ROI column; (0, 0, 0) where there is none.
    // valid is read only. Never throws.
    void Cal3DPoint1(const bool* valid, const tagCalibrationInfo* calibration,
                     const std::vector<tagQuarrinLaserPoint2d>& points, std::vector<tagQuarrinLaserPoint3d>& out);
    // Sensor pose from the laser plane (a, b, c): RT[0..8] = Ra row by row, RT[9..11] = Ta.
    // A degenerate plane yields a non-finite pose; check it with IsPoseFinite. Never throws.
    void CalRT(const double* plane, double* RT);
    // False when any of the 12 pose values is not finite: the calibration cannot be used.
    static bool IsPoseFinite(const double* RT);

    // Profile filters on the first w entries (w = ROI width); present points have x != 0.
    void Outlierdetect(std::vector<tagQuarrinLaserPoint3d>& points, int window, float threshold);
    void Outlierdetect2(std::vector<tagQuarrinLaserPoint3d>& points, int window, float threshold);
    void medianfilter(std::vector<tagQuarrinLaserPoint3d>& points, int window);
    void medianfilter2(std::vector<tagQuarrinLaserPoint3d>& points, int window);
    void Gaussianfilter(std::vector<tagQuarrinLaserPoint3d>& points, int window);
    // Resamples onto an X grid of step rate; out gets the means (then zeros up to w) and kept their count,
    // or the present points packed when resampling does not apply.
    void Downsample(std::vector<tagQuarrinLaserPoint3d> points, std::vector<tagQuarrinLaserPoint3d>& out,
                    float rate, int& kept);


    // ---- end of undistortion, laser-plane intersection, pose, profile filters, downsampling ----

private:
    tagROIInfo roi_;
    static size_t roiArea(const tagROIInfo& r)
    {
        return (r.w > 0 && r.h > 0) ? static_cast<size_t>(r.w) * static_cast<size_t>(r.h) : 0;
    }

    // ---- private state of image preparation and extraction ----
    struct Run {
        int start;
        int len;
    };
    void blurGeneric(const uint8_t* src, uint8_t* dst, int k);
    // What the 3-tap blur does besides blurring, row by row. With track it tracks the blurred rows
    // (trackRows3); with fuse (Cal2DPoint3Fused) it fuses each source row once it no longer reads it; with
    // prepared (PrepareOtsu3Fused) it prepares each blurred row against the reference frame (prepareRow).
    struct RowWork {
        bool track = false;
        uint8_t* fuse = nullptr;
        uint8_t* prepared = nullptr;
        bool firstFrame = false;  // the reference frame is new: the row is taken as it is
        bool nextRef = false;     // the blurred rows are refNext_'s: refFrame_ is read, not written
    };
    void blur3Fast(const uint8_t* src, uint8_t* dst, int64_t* hist, const RowWork* work = nullptr);
    // Preparation of blurred row r into work.prepared, its glare scan and its column extremes.
    void prepareRow(const uint8_t* blurredRow, int r, const RowWork& work);
    // Otsu3 in steps: the glare runs row by row, then the threshold (haveMinMax: colMin_ and colMax_ already
    // hold the unmasked column extremes of src).
    struct Glare {
        int64_t count = 0, rowSum = 0, colSum = 0;
        bool masked = false;  // mask8_ is cleared and in use
    };
    void glareStart(int cols);
    void glareRow(const uint8_t* row, int r, int rows, int cols);
    void glareClose(int c, int endRow, int rows, int cols);
    void otsu3Finish(uint8_t* dst, int* flags, uint8_t* src, int rows, int cols, bool haveMinMax);
    // One run of the coarse filter: where it writes and what it appends to.
    struct CoarseRun {
        uint8_t* img;
        int* labels;    // label of the run's first row
        size_t stride;  // from one row's label to the next
        int rows, cols, upTrim;
        bool regroup;
        int* runCount;
        std::vector<std::vector<int>>* vecMaxPoint;
        std::vector<std::vector<int>>* vecMaxIndex;
        uint32_t* seedCount;  // count and row sum of labelled rows per column, or null
        uint32_t* seedSum;
    };
    void coarseStart(int* runCount, std::vector<std::vector<int>>& vecMaxPoint,
                     std::vector<std::vector<int>>& vecMaxIndex, int cols);
    void coarseRun(const CoarseRun& k, int c, int s, int len);
    void coarseImage(int* runCount, int* labels, uint8_t* thresholded, std::vector<std::vector<int>>& vecMaxPoint,
                     std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols, bool variant2);
    // Chooses intpts_ from the seeds (count, row sum of labelled rows per column).
    void fineChoose(const uint8_t* thresholded, const uint32_t* cnt, const uint32_t* sum, const int* runCount,
                    std::vector<std::vector<int>>& vecMaxIndex, int rows, int cols);
    // Rows r0..r1 of column c that the fine filter copies; false when it copies none.
    bool bandOf(const uint8_t* thresholded, int c, int rows, int cols, int& r0, int& r1) const;
    // Empties pts, clears mask and zeroes the column sums colA_ (S) and colM_ (M); false without columns.
    bool startCentres(bool* mask, std::vector<tagQuarrinLaserPoint2d>& pts, int cols);
    // pts and mask from the column sums S (values) and M (row-weighted) over rows 1 .. rows - 2.
    void emitCentres(bool* mask, const int* S, const float* M, std::vector<tagQuarrinLaserPoint2d>& pts,
                     int cols) const;
    void collectRuns(const uint8_t* img, int c, int r0, int r1, int threshold, std::vector<Run>& runs) const;
    // f(s0, s1) for each stretch of rows s0 .. s1 - 1 in r0 .. r1 - 1, in order, outside which column c has no
    // pixel above threshold in an image whose bands runBands_ holds: a band without one holds no run, so no
    // run crosses it, and a stray glint far from the line costs its own band, not every row between it and the
    // line. Without bands, the whole range.
    template <class F>
    void forEachStretch(int c, int r0, int r1, int threshold, F&& f) const
    {
        if (r0 >= r1) return;
        if (!runBands_) {
            f(r0, r1);
            return;
        }
        const size_t w = static_cast<size_t>(roi_.w);
        const uint8_t* bands = runBands_ + c;
        const int last = (r1 - 1) / kBand;
        int b = r0 / kBand;
        while (b <= last) {
            while (b <= last && bands[static_cast<size_t>(b) * w] <= threshold) ++b;
            if (b > last) break;
            const int first = b;
            while (b <= last && bands[static_cast<size_t>(b) * w] > threshold) ++b;
            f(std::max(r0, first * kBand), std::min(r1, b * kBand));
        }
    }
    // The runs of rows r0 .. r1 - 1 appended to runs, every row read; a run that the last one in runs ends
    // right before continues it.
    void appendRuns(const uint8_t* img, int c, int r0, int r1, int threshold, std::vector<Run>& runs) const;
    double runCentre(const uint8_t* img, int c, int r0, int n) const;
    // Rows r0 .. r0 + n - 1 (n <= 64) of column c into vals, and which of them lie above threshold as bits.
    uint64_t readColumn(const uint8_t* img, int c, int r0, int n, int threshold, int* vals) const;
    void columnMinMax(const uint8_t* img, int rows, int cols);
    // Rows r and r + 1 (a and b; a twice for a lone last row) of an image into the maxima of their band of
    // kBand rows per column (bandMax_) and the column minima (colMin_); r is even.
    static constexpr int kBand = 16;
    void trackRows3(const uint8_t* a, const uint8_t* b, int r, int cols);
    // The 3-tap blur of img into blurred (fusing fuse, when given) with the band maxima (bandMax_), the
    // column minima (colMin_) and the column maxima (colMax_) of blurred. The region is at least 3 x 3.
    void trackedBlur(const uint8_t* img, uint8_t* blurred, uint8_t* fuse);
    // colFlag_: per column the lowest threshold Cal2DPoint3 searches it with, from the column extremes.
    void bounds3Thresholds(int H, int cols);
    // The same for Cal2DPoint2.
    void bounds2Thresholds(int threshold, int cols);
    // Cal2DPoint2 once colMax_, colFlag_, colB_ and colC_ hold the image's columns.
    void centres2(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts, int threshold);
    // columnBounds from the band maxima: only the first and last band above lowT[c] are searched row by row.
    void columnBoundsBanded(const uint8_t* img, int rows, int cols, const uint8_t* lowT);
    // Cal2DPoint3 once colMax_, colMin_, colFlag_, colB_ and colC_ hold the image's columns.
    void centres3(bool* mask, const uint8_t* img, std::vector<tagQuarrinLaserPoint2d>& pts, int H);
    // First and last row (colB_, colC_; -1 when none) of each column with a pixel above lowT[c].
    void columnBounds(const uint8_t* img, int rows, int cols, const uint8_t* lowT);
    static void peaksOf(const int* data, int n, std::vector<int>& locs, std::vector<int>& pks);
    // Sample i of data (0 < i < n - 1) is a peak of findpeaks.
    static bool isPeak(const int* data, int i) { return data[i - 1] < data[i] && data[i] >= data[i + 1]; }
    void refineColumn(const uint8_t* img, int c, const std::vector<tagQuarrinLaserPoint2d>& pts);
    // The refinement's centres of column c in order, emit(y) each, before the test against the column's point.
    // Stretches of up to 64 rows are compared in vector lanes by shapeOf, when given.
    template <class Emit>
    void refinementOf(const uint8_t* img, int c, void (*shapeOf)(const uint8_t*, uint8_t, qlalgo::ColumnShape*),
                      Emit&& emit);
    // Those of every candidate column (brightest pixel above H) into refY_, column c's from refFrom_[c] to
    // refFrom_[c + 1], read in vector lanes: 16 columns at a time where their bright rows fit in 64.
    void refinementInLanes(const uint8_t* img, int H);

    // Reference frame of CalcImageBuffer: per object, dropped when the region changes.
    std::vector<uint8_t> refFrame_;
    // The next reference frame while PrepareOtsu3Fused blurs into it; swapped with refFrame_ when done.
    std::vector<uint8_t> refNext_;
    // Working buffers of the pipeline thread, sized on first use and reused; never touched by MergeImg or
    // CalFuse.
    std::vector<uint8_t> rowBuf_, padP_, padH_, mask8_, colFlag_;
    std::vector<int> colA_, colB_, colC_, colPieces_, runLabels_;
    std::vector<uint32_t> colU1_, colU2_;
    std::vector<uint64_t> rowBits_;
    std::vector<int16_t> colF16_, colL16_;
    std::vector<float> colM_;
    std::vector<uint8_t> colMax_, colMin_, bandMax_, glareOpen_;
    // bandMax_ of the image collectRuns reads, while it holds that image's bands; null otherwise.
    const uint8_t* runBands_ = nullptr;
    Glare glare_;
    std::vector<Run> runs_;
    std::vector<int> vals_, locs_, pks_;
    std::vector<tagQuarrinLaserPoint2i> intpts_;
    std::vector<std::vector<double>> supY_;
    std::vector<int> refined_;
    std::vector<double> refY_;
    std::vector<int> refFrom_;
    // ---- end of private state of image preparation and extraction ----
};

#endif
