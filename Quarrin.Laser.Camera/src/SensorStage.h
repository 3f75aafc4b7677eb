// The sensor: what turns light on the pixels into the 8-bit image (fixed patterns, noise, blooming, the ADC and
// the tone curve). What depends only on the device or the settings is kept while its inputs stay the same.
#ifndef QUARRIN_SENSOR_STAGE_H
#define QUARRIN_SENSOR_STAGE_H

#include "SceneRendererParts.h"

#include <cstdint>
#include <vector>

namespace qcam {

struct SceneFrameGenerator::SensorStage {
    // The sensor's own fixed patterns: column and pixel offsets, pixel gains, hot pixels.
    struct Pattern {
        struct Inputs {
            uint32_t seed = 0; // the device's
            int width = -1, height = -1;
            bool operator==(const Inputs& o) const { return seed == o.seed && width == o.width && height == o.height; }
        };
        Inputs last;
        SensorPattern value;

        const SensorPattern& take(const Inputs& in);
    };
    // Noise samples of one sigma in 1/16 gray: a row reads a window of them.
    struct NoiseTable {
        struct Inputs {
            double sigma = -1.0; // gray
            bool operator==(const Inputs& o) const { return sigma == o.sigma; }
        };
        Inputs last;
        std::vector<int16_t> samples;

        const int16_t* take(const Inputs& in);
    };
    // The camera's tone curve on the ADC's counts (1/16 gray).
    struct ToneCurve {
        struct Inputs {
            int gamma = -1, contrast = -1, lutMode = -1;
            bool operator==(const Inputs& o) const {
                return gamma == o.gamma && contrast == o.contrast && lutMode == o.lutMode;
            }
            static Inputs of(const FrameRequest& request);
        };
        Inputs last;
        bool linear = true; // the curve leaves the values as they are
        unsigned char lut[4096] = {};

        void take(const Inputs& in);
    };
    // What a frame's sensor reads besides the request: the device and the light around the sensor.
    struct Device {
        int model = -1;
        uint32_t seed = 0;
        int width = 0, height = 0; // the sensor's
        double cx = 0.0, cy = 0.0; // principal point, px
        double ambient = 0.0;      // gray per ms at unit gain
        double noise = 0.0, hotPixels = 0.0, blooming = 0.0; // the effects' strengths
    };
    using Frame = SensorFrame;

    Pattern pattern;
    NoiseTable read, offset; // read noise (with the ambient light's shot noise) and the pixels' offsets
    ToneCurve tone;
    std::vector<RowNoise> rows; // per sensor row, this frame's

    // The frame's noise tables, tone curve and rows' noise.
    void begin(Frame& f, const FrameRequest& request);
    // Every delivered pixel's background.
    void drawBackground(const Frame& f, unsigned char* dst);
    // Delivered column i (optical column u) where `light` (sensor rows r0..r1, in gray) is not 0: through each
    // pixel's gain, with its noise, charge spilling beyond the full well.
    void drawColumn(const Frame& f, int i, int u, const double* light, int r0, int r1, unsigned char* dst);
    // The tone curve on an 8-bit image drawn without the sensor.
    static void applyToneCurve8(const FrameRequest& request, unsigned char* dst);

private:
    bool litPixels(const Frame& f, int u, int32_t column, const double* light, int r0, int a, int b);
    void spillColumn(const Frame& f, int i, int u, int32_t column, const double* light, int r0, int r1,
                     double bloomShare, unsigned char* dst);
    void spillCharge(double fullWell, double bloomShare);

    std::vector<int16_t> colQ_;
    std::vector<int16_t> rowSum_;
    std::vector<uint8_t> rowOut_;
    std::vector<int32_t> litBackground_;
    std::vector<float> litNoise_;
    std::vector<double> pixels_;
    std::vector<uint16_t> counts_;
    std::vector<double> column_, spare_;
};

// What every pixel of a frame shares: the sensor's settings and noise levels, and the background of one pixel
// in 1/16 gray (dark level, ambient light with its vignetting and shot noise, read noise, row noise, column
// and pixel offsets, hot pixels). Noise belongs to the sensor pixel, so crops and mirrored read-outs show the
// same values.
struct SceneFrameGenerator::SensorFrame {
    const SensorStage& stage;
    const FrameRequest& request;
    const SensorPattern& sp;
    const float* noise;
    const SensorStage::Device device;
    int W, H, sh;
    bool flipV; // the read-out is mirrored vertically against the optical frame
    double expMs, gain, effGain, amb;
    double readSigma, shotK, rowSigma, offsetSigma, columnSigma, gainSigma;
    double fullWell, hotScale;
    float hotLimit;
    double halfDiag2;
    const int16_t* readT = nullptr;
    const int16_t* offT = nullptr;
    double backgroundBound = 0.0; // the largest background of a pixel, 1/16 gray

    SensorFrame(const SensorStage& s, const FrameRequest& r, const SensorStage::Device& d);

    RowNoise rowInfo(int v) const;
    RowNoise row(int v) const { return v >= 0 && v < sh ? stage.rows[size_t(v)] : rowInfo(v); }
    // Light below which no pixel of the column whose column part is `column` can go beyond the full well,
    // whatever its row's noise.
    double safeLight(int32_t column) const;
    // How many rows beyond its drawn ones charge spilling along optical column u could reach, when no pixel's
    // light there (with its halo) exceeds `peak` and their light adds up to at most `sum` over at most `rows`
    // rows; -1 when no pixel of it can go beyond the full well or charge does not spill.
    int spillReach(int u, double peak, double sum, int rows) const;
    // The first sensor row delivered (the region's top, counted on the optical frame) and where delivered column i
    // shows optical row r: row j shows r = roiY + j, or sh - 1 - (roiY + j) when mirrored.
    int topRow() const { return flipV ? sh - 1 - request.roiY - (H - 1) : request.roiY; }
    unsigned char* pixel(unsigned char* dst, int i, int r) const {
        const int j = flipV ? sh - 1 - r - request.roiY : r - request.roiY;
        return dst + size_t(j) * size_t(W) + size_t(i);
    }
    int32_t columnPart(int u) const;
    int32_t hotAt(int u, int v) const;
    // A hot pixel's dark signal, 1/16 gray.
    int32_t hotLevel(const SensorPattern::HotPixel& h) const;
    int32_t background(int u, int32_t column, int v) const {
        const RowNoise r = row(v);
        return background(u, column, r) + hotAt(u, v);
    }
    // Without hot pixels; `r` is the row's noise.
    int32_t background(int u, int32_t column, const RowNoise& r) const {
        return r.base + column + offT[(r.offWin + uint32_t(u)) & scene::kNoiseMask] +
               readT[(r.readOff + uint32_t(u)) & scene::kNoiseMask];
    }
};

} // namespace qcam

#endif
