// The sensor: what turns light on the pixels into the 8-bit image (noise tables, each row's noise, the tone
// curve), kept while its inputs stay the same.
#ifndef QUARRIN_SENSOR_STAGE_H
#define QUARRIN_SENSOR_STAGE_H

#include "SceneRendererParts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qcam {

struct SceneFrameGenerator::SensorStage {
    // Noise samples of one sigma in 1/16 gray: a row reads a window of them.
    struct NoiseTable {
        struct Inputs {
            double sigma = -1.0; // gray
            bool operator==(const Inputs& o) const { return sigma == o.sigma; }
        };
        Inputs last;
        std::vector<int16_t> samples;

        const int16_t* take(const Inputs& in) {
            if (!samples.empty() && in == last) return samples.data();
            const std::vector<float>& noise = scene::noiseTable();
            samples.resize(noise.size());
            // Samples beyond +-60 gray are as good as impossible and keep the sums inside 16 bits.
            for (size_t i = 0; i < noise.size(); ++i)
                samples[i] = int16_t(std::lround(std::min(960.0, std::max(-960.0, double(noise[i]) * in.sigma * 16.0))));
            last = in;
            return samples.data();
        }
    };
    // The camera's tone curve on the ADC's counts (1/16 gray).
    struct ToneCurve {
        struct Inputs {
            int gamma = -1, contrast = -1, lutMode = -1;
            bool operator==(const Inputs& o) const {
                return gamma == o.gamma && contrast == o.contrast && lutMode == o.lutMode;
            }
        };
        Inputs last;
        bool linear = true; // the curve leaves the values as they are
        unsigned char lut[4096] = {};
    };

    NoiseTable read, offset; // read noise (with the ambient light's shot noise) and the pixels' offsets
    ToneCurve tone;
    std::vector<RowNoise> rows; // per sensor row, this frame's
};

} // namespace qcam

#endif
