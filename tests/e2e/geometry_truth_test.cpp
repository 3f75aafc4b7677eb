// A simulated sensor's image goes through each model's extraction chain, undistortion and laser-plane
// intersection with the calibration the SDK reads from the sensor; the profile must match the sensor's truth.
#include "QuarrinLaser.h"
#include "QuarrinLaserALGO.h"
#include "sim_state_folder.h"
#include "SimulatedCameraControl.h"
#include "extraction_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace extraction;

struct Case {
    const char* name;
    Model model;
    int mode;
    int scene;          // 1 bare floor, 0 moving objects (shadows and occlusions leave gaps)
    double coverage;    // share of truth columns that must get a point
    double medianZ;     // mm, median |Z - truth Z|
    double p95Z;        // mm, 95th percentile
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " mode " << c.mode << " scene " << c.scene; }

struct Truth {
    std::vector<double> row, x, y, z;
    std::vector<unsigned char> valid;
};

class GeometryTruthTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.open("ql-e2e")); }

    // The calibration as the SDK reads it from the sensor at connect, with the pose it derives.
    static tagCalibrationInfo calibrationThroughSdk(const std::string& name, QuarrinLaserALGO& algo)
    {
        QUARRINLASER::QuarrinLaser sdk;
        QuarrinLaserCameraInfo list[QL_MAX_DEVICES];
        int n = 0;
        EXPECT_EQ(sdk.GetDeviceList(list, &n), 0);
        int index = -1;
        for (int i = 0; i < n; ++i)
            if (name == std::string(list[i].CameraName, strnlen(list[i].CameraName, 32))) index = i;
        EXPECT_GE(index, 0);
        EXPECT_EQ(sdk.DeviceConnect(index), 0);
        std::vector<double> para;
        EXPECT_EQ(sdk.GetPara(para), 0);
        EXPECT_EQ(sdk.DeviceUnInit(), 0);
        tagCalibrationInfo c{};
        if (para.size() != 17) return c;
        std::copy(para.begin(), para.begin() + 9, c.cameraMatrix);
        std::copy(para.begin() + 9, para.begin() + 14, c.distCoeffs);
        std::copy(para.begin() + 14, para.end(), c.laserPlane);
        double rt[12];
        algo.CalRT(c.laserPlane, rt);
        EXPECT_TRUE(QuarrinLaserALGO::IsPoseFinite(rt));
        std::copy(rt, rt + 9, c.Ra);
        std::copy(rt + 9, rt + 12, c.Ta);
        return c;
    }

    // One frame as the SDK's Linux set-up takes it: both mirrors on, software trigger, laser at level 1.
    static std::vector<uint8_t> grab(const std::string& name, Model model, int scene, const tagROIInfo& roi,
                                     Truth& truth)
    {
        int h = -1;
        EXPECT_EQ(CameraInitEx2(name.c_str(), &h), 0);
        EXPECT_EQ(SimCameraSetScene(name.c_str(), scene), 0);
        EXPECT_EQ(CameraSetIspOutFormat(h, CAMERA_MEDIA_TYPE_MONO8), 0);
        EXPECT_EQ(CameraSetHardwareMirror(h, 1, 1), 0);
        EXPECT_EQ(CameraSetHardwareMirror(h, 0, 1), 0);
        EXPECT_EQ(CameraSetAnalogGainX(h, model == Model::RX12 ? 1.25f : 16.0f), 0);
        EXPECT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, roi.x, roi.y, roi.w, roi.h, 0, 0), 0);
        EXPECT_EQ(CameraSetTriggerMode(h, CAMERA_TRIGGER_SOFTWARE), 0);
        EXPECT_EQ(CameraSetExposureTime(h, 1000.0), 0);
        if (model == Model::RX13) {
            EXPECT_EQ(CameraSetOutPutIOMode(h, 3, 3), 0);
            EXPECT_EQ(CameraSetIOState(h, 3, 0), 0);
        } else {
            EXPECT_EQ(CameraSetOutPutIOMode(h, 1, 3), 0);
            EXPECT_EQ(CameraSetOutPutIOMode(h, 2, 3), 0);
            EXPECT_EQ(CameraSetIOState(h, 1, 1), 0);
            EXPECT_EQ(CameraSetIOState(h, 2, 0), 0);
        }
        EXPECT_EQ(CameraPlay(h), 0);
        EXPECT_EQ(CameraClearBuffer(h), 0);
        EXPECT_EQ(CameraSoftTrigger(h), 0);
        CameraFrameHead head{};
        unsigned char* raw = nullptr;
        std::vector<uint8_t> image(static_cast<size_t>(roi.w) * roi.h);
        EXPECT_EQ(CameraGetImageBuffer(h, &head, &raw, 2000), 0);
        if (raw) {
            EXPECT_EQ(head.width, roi.w);
            EXPECT_EQ(head.height, roi.h);
            CameraImageProcess(h, raw, image.data(), &head);
            CameraReleaseImageBuffer(h, raw);
        }
        const size_t w = static_cast<size_t>(roi.w);
        truth.row.assign(w, 0);
        truth.x.assign(w, 0);
        truth.y.assign(w, 0);
        truth.z.assign(w, 0);
        truth.valid.assign(w, 0);
        int columns = 0;
        uint32_t frame = 0;
        EXPECT_EQ(SimCameraGetFrameTruth(name.c_str(), roi.w, truth.row.data(), truth.x.data(), truth.y.data(),
                                         truth.z.data(), truth.valid.data(), &columns, &frame),
                  0);
        EXPECT_EQ(columns, roi.w);
        EXPECT_EQ(CameraUnInit(h), 0);
        return image;
    }

    SimStateFolder folder_;
};

TEST_P(GeometryTruthTest, ProfileMatchesTheSensorsTruth)
{
    const Case& c = GetParam();
    // A band of rows around the line keeps the sanitizer build quick; the offset is part of the geometry.
    const tagROIInfo roi(0, 400, 1920, 400);
    QuarrinLaserALGO algo(&roi);
    const tagCalibrationInfo calibration = calibrationThroughSdk(c.name, algo);
    ASSERT_FALSE(HasFailure());

    Truth truth;
    std::vector<uint8_t> image = grab(c.name, c.model, c.scene, roi, truth);
    ASSERT_FALSE(HasFailure());

    ChainBuffers buffers;
    buffers.resize(roi.w, roi.h);
    runChain(algo, c.model, c.mode, image.data(), buffers);
    std::vector<tagQuarrinLaserPoint2d> points = buffers.pts;
    algo.undistortPoints2(&calibration, points);
    std::vector<tagQuarrinLaserPoint3d> profile;
    algo.Cal3DPoint1(buffers.mask.get(), &calibration, points, profile);
    ASSERT_EQ(profile.size(), static_cast<size_t>(roi.w));

    int truthColumns = 0, matched = 0, spurious = 0;
    std::vector<double> errZ, errX;
    for (int i = 0; i < roi.w; ++i) {
        const bool has = profile[i].x != 0.0;
        if (!truth.valid[i]) {
            spurious += has;
            continue;
        }
        ++truthColumns;
        if (!has) continue;
        ++matched;
        errZ.push_back(std::fabs(profile[i].z - truth.z[i]));
        errX.push_back(std::fabs(profile[i].x - truth.x[i]));
    }
    ASSERT_GT(truthColumns, roi.w / 2);
    ASSERT_FALSE(errZ.empty());
    std::sort(errZ.begin(), errZ.end());
    std::sort(errX.begin(), errX.end());
    const double coverage = double(matched) / truthColumns;
    const double medZ = errZ[errZ.size() / 2], p95Z = errZ[errZ.size() * 95 / 100];
    const double medX = errX[errX.size() / 2];
    RecordProperty("coverage", std::to_string(coverage));
    RecordProperty("median_dz_mm", std::to_string(medZ));
    RecordProperty("p95_dz_mm", std::to_string(p95Z));
    EXPECT_GE(coverage, c.coverage);
    EXPECT_LE(medZ, c.medianZ);
    EXPECT_LE(p95Z, c.p95Z);
    EXPECT_LE(medX, c.medianZ); // X is resolved at least as finely as Z across the field
    EXPECT_LE(spurious, roi.w / 100) << "points where the sensor sees no line";
    // The same profile in the sensor frame: every point on the laser plane has one sensor Y.
    for (int i = 0; i < roi.w; ++i) {
        if (profile[i].x != 0.0 && truth.valid[i]) {
            ASSERT_NEAR(profile[i].y, truth.y[i], 1e-6) << "column " << i;
        }
    }
}

// Tolerances, about twice what the chains reach: the line is found to about a tenth of a pixel, and a pixel spans
// a few hundredths of a millimetre of Z on the short-range sensor and about half a millimetre on the long-range
// one. The moving objects cast shadows and hide parts of the line, so fewer columns have a point there.
INSTANTIATE_TEST_SUITE_P(
    Models, GeometryTruthTest,
    ::testing::Values(Case{"R07A1XJ0001", Model::RX11, 0, 1, 0.97, 0.08, 0.20},
                      Case{"R07A1XJ0001", Model::RX11, 1, 1, 0.97, 0.08, 0.20},
                      Case{"R07A1XK0001", Model::RX12, 0, 1, 0.97, 0.20, 0.40},
                      Case{"R07A1XK0001", Model::RX12, 1, 1, 0.97, 0.20, 0.40},
                      Case{"R07A1XL0001", Model::RX13, 0, 1, 0.97, 1.20, 3.00},
                      Case{"R07A1XL0001", Model::RX13, 1, 1, 0.97, 1.20, 3.00},
                      Case{"R07A1XJ0001", Model::RX11, 0, 0, 0.90, 0.08, 0.30},
                      Case{"R07A1XK0001", Model::RX12, 1, 0, 0.90, 0.20, 0.60},
                      Case{"R07A1XL0001", Model::RX13, 0, 0, 0.90, 1.20, 3.00}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(modelName(info.param.model)) + "_mode" + std::to_string(info.param.mode) +
               (info.param.scene == 1 ? "_floor" : "_objects");
    });

} // namespace
