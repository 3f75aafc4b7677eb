// First image source of the simulated sensor: one straight, slightly tilted laser line across the frame.
// It has a single scene and ignores the scene number.
#ifndef QUARRIN_LINE_FRAME_GENERATOR_H
#define QUARRIN_LINE_FRAME_GENERATOR_H

#include "FrameGenerator.h"

namespace qcam {

class LineFrameGenerator : public FrameGenerator {
public:
    struct Params {
        double row = 600.37;       // optical row of the line at the centre column
        double slope = 0.0131;     // rows per column
        double sigma = 1.6;        // Gaussian cross-section, px
        double peakPerMs = 12.5;   // peak gray per ms of exposure at gain 1 and laser level 1
        double ambientPerMs = 0.35;
        double darkLevel = 3.0;
        double noiseSigma = 1.0;
        double sensitivity = 1.0;  // the model's sensor response relative to the RX11's at the same gain
    };

    LineFrameGenerator();
    explicit LineFrameGenerator(const Params& params);
    void render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) override;

    // Optical row of the line at optical column u.
    double lineRow(double u) const { return params_.row + params_.slope * (u - 959.5); }

private:
    Params params_;
};

// Seeded sensor noise of pixel `index`, about N(0, 1); the same seed and index always give the same value.
double pixelNoise(uint32_t seed, uint64_t index);

} // namespace qcam

#endif
