/*
 * Renders the straight-line test frame in two passes. First, every pixel gets the dark level,
 * ambient light and seeded noise. Then the rows near the line in each output column are rewritten
 * with the Gaussian line added. When the request carries a readable calibration, the truth also
 * gets each valid column's laser-plane point in the sensor frame.
 */
#include "LineFrameGenerator.h"

#include "FactoryCalibration.h"

#include <algorithm>
#include <cmath>

namespace qcam {

// The seed fills bits 40 and up and the index fills the low bits. Dividing by the square root of
// the variance, about 37837, gives unit spread: a sum of exactly 131070 maps to 0.
double pixelNoise(uint32_t seed, uint64_t index) {
    // splitmix64 of (seed, index); the sum of its four 16-bit parts is close enough to Gaussian for sensor noise.
    uint64_t z = (uint64_t(seed) << 40) ^ index ^ 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double sum = double(z & 0xFFFF) + double((z >> 16) & 0xFFFF) + double((z >> 32) & 0xFFFF) + double(z >> 48);
    // Four uniforms on [0, 65535]: mean 131070, variance 4 * 65536^2 / 12.
    return (sum - 131070.0) / 37837.23;
}

LineFrameGenerator::LineFrameGenerator() : params_() {}
LineFrameGenerator::LineFrameGenerator(const Params& params) : params_(params) {}

void LineFrameGenerator::render(const FrameRequest& req, unsigned char* dst, FrameTruth* truth) {
    const int w = req.width, h = req.height;
    const double exposureMs = req.exposureUs / 1000.0;
    const double gain = req.analogGain * params_.sensitivity;
    const double readGain = req.analogGain;
    const double ambient = params_.darkLevel + params_.ambientPerMs * exposureMs * gain;
    const double peak = params_.peakPerMs * exposureMs * gain * req.laserPower;
    // The noise switch of the simulation scales it like the scene renderer's sensor noise.
    const double noiseScale = std::isfinite(req.simulation.effects.noise)
                                  ? std::clamp(req.simulation.effects.noise, 0.0, kMaxEffect) : 1.0;
    // Read noise grows with gain only above 4: gain 16 gives sqrt(4) = 2 times noiseSigma, and
    // gain 2 stays at 1 times. A non-finite noise switch keeps full noise.
    const double noiseSigma = params_.noiseSigma * noiseScale * std::sqrt(std::max(1.0, readGain / 4.0));

    // Noise is keyed on the pixel index j * w + i. Rewriting a pixel in the line pass therefore
    // gives it the same noise, now with the line's light added.
    auto gray = [&](int i, int j, double light) {
        const double g = ambient + light + noiseSigma * pixelNoise(req.noiseSeed, uint64_t(j) * uint64_t(w) + uint64_t(i));
        return static_cast<unsigned char>(std::lround(std::clamp(g, 0.0, 255.0)));
    };
    // Ambient light and noise everywhere, row by row; then the line's rows of each column again with the line.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) dst[size_t(j) * size_t(w) + size_t(i)] = gray(i, j, 0.0);

    // The calibration only feeds the truth coordinates; the image never depends on it.
    Calibration cal{};
    const bool haveCalibration = req.userData && readCalibration(req.userData, req.userDataSize, &cal);
    double rot[9], trans[3];
    if (haveCalibration) sensorPose(cal, rot, trans);

    if (truth) {
        truth->row.assign(size_t(w), 0.0);
        truth->x.assign(size_t(w), 0.0);
        truth->y.assign(size_t(w), 0.0);
        truth->z.assign(size_t(w), 0.0);
        truth->valid.assign(size_t(w), 0);
        truth->width = w;
        truth->height = h;
        truth->frameIndex = req.frameIndex;
    }

    // Rows beyond five sigmas are cut off; with sigma 1.6 the reach is ceil(8) = 8 rows on each
    // side.
    const int reach = int(std::ceil(5.0 * params_.sigma));
    for (int i = 0; i < w; ++i) {
        const int u = opticalColumn(req, i);
        const double v = lineRow(u);
        const double r = deliveredRow(req, v);
        const bool inside = r >= -0.5 && r < h - 0.5;
        if (peak > 0.0) {
            // Rows are clamped to the image; when r lies far outside, lo exceeds hi and no row is
            // redrawn.
            const int lo = std::max(0, int(std::floor(r)) - reach), hi = std::min(h - 1, int(std::ceil(r)) + reach);
            const double k = 1.0 / (2.0 * params_.sigma * params_.sigma);
            for (int j = lo; j <= hi; ++j)
                dst[size_t(j) * size_t(w) + size_t(i)] = gray(i, j, peak * std::exp(-(j - r) * (j - r) * k));
        }
        if (truth && inside && peak > 0.0) {
            truth->row[size_t(i)] = r;
            truth->valid[size_t(i)] = 1;
            double xn, yn, pc[3], ps[3];
            // Without a calibration, or when intersectLaserPlane fails, x, y and z stay 0 while
            // the column is still marked valid.
            if (haveCalibration) {
                undistortPixel(cal, u, v, &xn, &yn);
                if (intersectLaserPlane(cal, xn, yn, &pc[0], &pc[1], &pc[2])) {
                    cameraToSensor(rot, trans, pc, ps);
                    truth->x[size_t(i)] = ps[0];
                    truth->y[size_t(i)] = ps[1];
                    truth->z[size_t(i)] = ps[2];
                }
            }
        }
    }
}

} // namespace qcam
