// Set-up calls, special controls, fault injection and the call log.
#include "sim_fixture.h"

#include <cmath>

// Replays a client's set-up sequence on a freshly opened camera and expects every call to answer
// 0. The gain and exposure read back afterwards equal what was set.
TEST_F(SimCamera, SetUpCallsTheSdkMakesAreAccepted) {
    EXPECT_EQ(CameraSetSysOption("ReconnTimeLimit", "disable"), 0);
    EXPECT_EQ(CameraSetSysOption("IpCheck", "repair"), 0);
    int h = 0;
    ASSERT_EQ(CameraInitEx2("R07A1XK0001", &h), 0);
    CameraCapability cap;
    ASSERT_EQ(CameraGetCapability(h, &cap), 0);
    int frameSpeeds = 0;
    // Reads the frame-speed count at its byte offset 72 in the capability record. With 3 speeds,
    // index 2 is the highest that is accepted below.
    std::memcpy(&frameSpeeds, reinterpret_cast<const unsigned char*>(&cap) + 72, 4);
    EXPECT_EQ(frameSpeeds, 3);
    EXPECT_EQ(cap.maxWidth, 1920);
    EXPECT_EQ(cap.maxHeight, 1200);
    EXPECT_EQ(CameraSetIspOutFormat(h, 0x01080001u), 0);
    EXPECT_EQ(CameraPlay(h), 0);
    EXPECT_EQ(CameraSetTriggerMode(h, 2), 0);
    EXPECT_EQ(CameraSetExtTrigSignalType(h, 0), 0);
    EXPECT_EQ(CameraSetExtTrigJitterTime(h, 0), 0);
    EXPECT_EQ(CameraSetTriggerCount(h, 1), 0);
    EXPECT_EQ(CameraSetFrameSpeed(h, frameSpeeds - 1), 0);
    EXPECT_EQ(CameraSetStrobeMode(h, 0), 0);
    EXPECT_EQ(CameraSetStrobePolarity(h, 0), 0);
    EXPECT_EQ(CameraSetOutPutIOMode(h, 0, 1), 0);
    EXPECT_EQ(CameraSetInPutIOMode(h, 0, 0), 0);
    EXPECT_EQ(CameraSetAnalogGainX(h, 1.25f), 0);
    EXPECT_EQ(CameraSetAeState(h, 0), 0);
    EXPECT_EQ(CameraSetHardwareMirror(h, 1, 1), 0);
    EXPECT_EQ(CameraSetHardwareMirror(h, 0, 1), 0);
    // A 1024x512 region at 64,37 is accepted, then the full 1920x1200 frame is set again.
    EXPECT_EQ(CameraSetImageResolutionEx(h, 255, 0, 0, 64, 37, 1024, 512, 0, 0), 0);
    EXPECT_EQ(CameraSetImageResolutionEx(h, 0, 0, 0, 0, 0, 1920, 1200, 0, 0), 0);
    EXPECT_EQ(CameraSetLutMode(h, 0), 0);
    EXPECT_EQ(CameraSetContrast(h, 100), 0);
    EXPECT_EQ(CameraSetGamma(h, 50), 0);
    EXPECT_EQ(CameraCommonCall(h, "set_isp_nr2_alg(Gauss)", nullptr, 0), 0);
    EXPECT_EQ(CameraCommonCall(h, "set_isp_nr2_alg_param(Gauss sigma 3)", nullptr, 0), 0);
    EXPECT_EQ(CameraCommonCall(h, "set_isp_nr2_enable(1)", nullptr, 0), 0);
    float gain = 0;
    ASSERT_EQ(CameraGetAnalogGainX(h, &gain), 0);
    EXPECT_FLOAT_EQ(gain, 1.25f);
    EXPECT_EQ(CameraSetExposureTime(h, 1234.5), 0);
    double exposure = 0;
    ASSERT_EQ(CameraGetExposureTime(h, &exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 1234.5);
    EXPECT_EQ(CameraUnInit(h), 0);
}

// Out-of-range values are refused as out of bound, and the exposure set before them, 2000, is
// still read back.
TEST_F(SimCamera, BadSettingsAreRefusedAndKeepTheOldValue) {
    int h = open();
    ASSERT_EQ(CameraSetExposureTime(h, 2000.0), 0);
    // 9.99 and 1000000.5 lie just outside the exposure limits 10 and 1e6 tested below; NaN and
    // infinity are refused as well.
    for (double bad : {9.99, 1000000.5, -1.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(CameraSetExposureTime(h, bad), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND) << bad;
    double exposure = 0;
    ASSERT_EQ(CameraGetExposureTime(h, &exposure), 0);
    EXPECT_EQ(exposure, 2000.0);
    for (float bad : {0.5f, 16.5f, float(NAN)}) EXPECT_EQ(CameraSetAnalogGainX(h, bad), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);

    // Each row gives index, mode, region, zoom size and the expected status. Refused rows cover a
    // negative start, a region running past the frame (1888 + 64 = 1952), width 8, x 2, a zoom of
    // 32x32, mode 1 and index 7. The last row fits exactly (1856 + 64 = 1920, 1136 + 64 = 1200),
    // with a zoom equal to the region size.
    struct Roi {
        int index, mode, x, y, w, h, zw, zh, status;
    } rois[] = {
        {255, 0, -4, 0, 64, 64, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 0, -1, 64, 64, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 1888, 0, 64, 64, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 0, 1168, 64, 64, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 0, 0, 8, 64, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 2, 0, 64, 64, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 0, 0, 1920, 1201, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 0, 0, 64, 64, 32, 32, CAMERA_STATUS_NOT_SUPPORTED},
        {255, 1, 0, 0, 64, 64, 0, 0, CAMERA_STATUS_NOT_SUPPORTED},
        {7, 0, 0, 0, 64, 64, 0, 0, CAMERA_STATUS_PARAMETER_OUT_OF_BOUND},
        {255, 0, 1856, 1136, 64, 64, 64, 64, 0},
    };
    for (const Roi& r : rois) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        EXPECT_EQ(CameraSetImageResolutionEx(h, r.index, r.mode, 0, r.x, r.y, r.w, r.h, r.zw, r.zh), r.status);
    }
    // With three frame speeds the valid indexes are 0 to 2, so 3 and -1 fall outside.
    EXPECT_EQ(CameraSetFrameSpeed(h, 3), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetFrameSpeed(h, -1), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetIspOutFormat(h, 0x02180014u), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(CameraSetHardwareMirror(h, 2, 1), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetTriggerCount(h, 0), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetGamma(h, 0), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetContrast(h, 201), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetLutMode(h, 3), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetAeState(h, 2), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSetSysOption("NoSuchOption", "1"), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(CameraSetSysOption("IpCheck", "sometimes"), CAMERA_STATUS_PARAMETER_INVALID);
    // Malformed command texts (a bad value, an empty or incomplete argument, a missing
    // parenthesis) are invalid, and an unknown command is not supported. An output size of 8 given
    // with a null buffer is invalid too.
    for (const char* text : {"set_isp_nr2_enable(2)", "set_isp_nr2_alg()", "set_isp_nr2_alg_param(Gauss sigma)",
                             "set_isp_nr2_alg_param(Gauss sigma x)", "set_isp_nr2_enable(1"})
        EXPECT_EQ(CameraCommonCall(h, text, nullptr, 0), CAMERA_STATUS_PARAMETER_INVALID) << text;
    EXPECT_EQ(CameraCommonCall(h, "reboot()", nullptr, 0), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(CameraCommonCall(h, "set_isp_nr2_enable(0)", nullptr, 8), CAMERA_STATUS_PARAMETER_INVALID);
    CameraUnInit(h);
}

// Each setting call at the edges of what the sensor takes: the limits are accepted, one step beyond is refused,
// and a closed handle is refused as such whatever the value.
TEST_F(SimCamera, SettingsAreTakenUpToTheirLimitsAndNoFurther) {
    // Each case wraps one setter as a function of a double, with its lowest and highest accepted
    // values and the step to the first refused value. Integer setters take int(v), so for
    // TriggerMode the probes are 0, 2, -1 and 3; fractional steps probe the float gain and the
    // double exposure.
    struct Case {
        const char* call;
        int (*set)(int handle, double value);
        double lowest, highest, step;
    } cases[] = {
        {"TriggerMode", [](int h, double v) { return CameraSetTriggerMode(h, int(v)); }, 0, 2, 1},
        {"ExtTrigSignalType", [](int h, double v) { return CameraSetExtTrigSignalType(h, int(v)); }, 0, 3, 1},
        {"ExtTrigJitterTime", [](int h, double v) { return CameraSetExtTrigJitterTime(h, uint32_t(int64_t(v))); }, 0, 1e6, 1},
        {"StrobeMode", [](int h, double v) { return CameraSetStrobeMode(h, int(v)); }, 0, 1, 1},
        {"StrobePolarity", [](int h, double v) { return CameraSetStrobePolarity(h, int(v)); }, 0, 1, 1},
        {"AeState", [](int h, double v) { return CameraSetAeState(h, int(v)); }, 0, 1, 1},
        {"TriggerCount", [](int h, double v) { return CameraSetTriggerCount(h, int(v)); }, 1, 1000, 1},
        {"FrameSpeed", [](int h, double v) { return CameraSetFrameSpeed(h, int(v)); }, 0, 2, 1},
        {"OutPutIOMode line", [](int h, double v) { return CameraSetOutPutIOMode(h, int(v), 0); }, 0, 3, 1},
        {"OutPutIOMode mode", [](int h, double v) { return CameraSetOutPutIOMode(h, 3, int(v)); }, 0, 3, 1},
        {"InPutIOMode line", [](int h, double v) { return CameraSetInPutIOMode(h, int(v), 0); }, 0, 1, 1},
        {"InPutIOMode mode", [](int h, double v) { return CameraSetInPutIOMode(h, 1, int(v)); }, 0, 3, 1},
        {"IOState line", [](int h, double v) { return CameraSetIOState(h, int(v), 1); }, 0, 3, 1},
        {"IOState state", [](int h, double v) { return CameraSetIOState(h, 3, uint32_t(int64_t(v))); }, 0, 1, 1},
        {"AnalogGainX", [](int h, double v) { return CameraSetAnalogGainX(h, float(v)); }, 1, 16, 0.25},
        {"HardwareMirror direction", [](int h, double v) { return CameraSetHardwareMirror(h, int(v), 1); }, 0, 1, 1},
        {"HardwareMirror enable", [](int h, double v) { return CameraSetHardwareMirror(h, 1, int(v)); }, 0, 1, 1},
        {"LutMode", [](int h, double v) { return CameraSetLutMode(h, int(v)); }, 0, 2, 1},
        {"Contrast", [](int h, double v) { return CameraSetContrast(h, int(v)); }, 0, 200, 1},
        {"Gamma", [](int h, double v) { return CameraSetGamma(h, int(v)); }, 1, 1000, 1},
        {"ExposureTime", [](int h, double v) { return CameraSetExposureTime(h, v); }, 10, 1e6, 0.5},
    };
    const int h = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.set(h, c.lowest), 0);
        EXPECT_EQ(c.set(h, c.highest), 0);
        EXPECT_EQ(c.set(h, c.lowest - c.step), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
        EXPECT_EQ(c.set(h, c.highest + c.step), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    }
    ASSERT_EQ(CameraUnInit(h), 0);
    // After UnInit the same calls answer invalid handle even with out-of-range values, so the
    // handle is checked before the range.
    for (const Case& c : cases) EXPECT_EQ(c.set(h, c.highest + c.step), CAMERA_STATUS_INVALID_HANDLE) << c.call;
}

// The temperature starts near 45 and can be set from outside. Link speed and packet size read 1000
// and 8164 until changed.
TEST_F(SimCamera, TemperatureAndLinkRegisters) {
    int h = open("R07A1XL0001");
    float t = 0;
    ASSERT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_TEMPERATURE, 0, &t), 0);
    EXPECT_NEAR(t, 45.0f, 2.0f);
    ASSERT_EQ(SimCameraSetTemperature("R07A1XL0001", 71.25f), 0);
    ASSERT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_TEMPERATURE, 0, &t), 0);
    EXPECT_FLOAT_EQ(t, 71.25f);
    int link = -1, packet = 0;
    ASSERT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_LINK_SPEED, &link), 0);
    ASSERT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_PACKET_SIZE, &packet), 0);
    EXPECT_EQ(link, 1000);
    EXPECT_EQ(packet, 8164);
    // After a set with last argument 0 the link speed fails to read with a comm error; the packet
    // size set with 1 reads back 1400.
    ASSERT_EQ(SimCameraSetRegister("R07A1XL0001", CAMERA_REGISTER_LINK_SPEED, 100, 0), 0);
    ASSERT_EQ(SimCameraSetRegister("R07A1XL0001", CAMERA_REGISTER_PACKET_SIZE, 1400, 1), 0);
    link = -1;
    EXPECT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_LINK_SPEED, &link), CAMERA_STATUS_COMM_ERROR);
    EXPECT_EQ(link, -1);  // an unreadable register leaves the caller's value
    ASSERT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_REGISTER, CAMERA_REGISTER_PACKET_SIZE, &packet), 0);
    EXPECT_EQ(packet, 1400);
    // An unknown register number is out of bound, an unknown control code is not supported, and a
    // null output is invalid.
    EXPECT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_REGISTER, 0x1234, &link), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(CameraSpecialControl(h, 99, 0, &link), CAMERA_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(CameraSpecialControl(h, CAMERA_SPECIAL_TEMPERATURE, 0, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(SimCameraSetRegister("R07A1XL0001", 0x1234, 1, 1), CAMERA_STATUS_PARAMETER_OUT_OF_BOUND);
    EXPECT_EQ(SimCameraSetTemperature("nobody", 1.0f), CAMERA_STATUS_NO_DEVICE_FOUND);
    CameraUnInit(h);
}

// The count in SimCameraFailCall is how many calls fail, with -1 failing until cleared. A null
// name with count 0 clears every fault, and a name with count 0 clears that one.
TEST_F(SimCamera, InjectedFaultsComeFirstAndRunOut) {
    ASSERT_EQ(SimCameraFailCall("CameraInitEx2", CAMERA_STATUS_COMM_ERROR, 1), 0);
    int h = 0;
    EXPECT_EQ(CameraInitEx2("R07A1XJ0001", &h), CAMERA_STATUS_COMM_ERROR);
    ASSERT_EQ(CameraInitEx2("R07A1XJ0001", &h), 0);  // the fault is used up and the device was not opened

    ASSERT_EQ(SimCameraFailCall("CameraPlay", CAMERA_STATUS_DEVICE_LOST, 2), 0);
    EXPECT_EQ(CameraPlay(h), CAMERA_STATUS_DEVICE_LOST);
    EXPECT_EQ(CameraPlay(12345), CAMERA_STATUS_DEVICE_LOST);  // before any check of the arguments
    EXPECT_EQ(CameraPlay(h), 0);

    ASSERT_EQ(SimCameraFailCall("CameraLoadUserData", CAMERA_STATUS_IO_ERROR, -1), 0);
    unsigned char b[4];
    for (int k = 0; k < 5; ++k) EXPECT_EQ(CameraLoadUserData(h, 0, b, 4), CAMERA_STATUS_IO_ERROR);
    ASSERT_EQ(SimCameraFailCall("CameraSaveImage", CAMERA_STATUS_FILE_CREATE_FAILED, -1), 0);
    ASSERT_EQ(SimCameraFailCall(nullptr, 0, 0), 0);
    EXPECT_EQ(CameraLoadUserData(h, 0, b, 4), 0);
    ASSERT_EQ(SimCameraFailCall("CameraEnumerateDeviceEx", -1, -1), 0);
    EXPECT_EQ(CameraEnumerateDeviceEx(), -1);
    ASSERT_EQ(SimCameraFailCall("CameraEnumerateDeviceEx", 0, 0), 0);  // cleared by name
    EXPECT_EQ(CameraEnumerateDeviceEx(), 3);
    CameraUnInit(h);
}

// Each call is logged as text with its arguments, one per line, refused calls included; doubles
// are printed with three decimals.
TEST_F(SimCamera, CallLogListsEveryCallInOrder) {
    ASSERT_EQ(SimCameraClearCallLog(), 0);
    int h = 0;
    ASSERT_EQ(CameraInitEx2("R07A1XJ0001", &h), 0);
    CameraSetTriggerMode(h, 1);
    CameraSetIOState(h, 2, 0);
    CameraSetExposureTime(h, 1500.0);
    CameraSetIOState(h, 9, 0);  // refused calls are logged too
    CameraUnInit(h);
    const std::string hs = std::to_string(h);
    const std::string expected = "CameraInitEx2(\"R07A1XJ0001\")\n"
                                 "CameraSetTriggerMode(" + hs + ", 1)\n"
                                 "CameraSetIOState(" + hs + ", 2, 0)\n"
                                 "CameraSetExposureTime(" + hs + ", 1500.000)\n"
                                 "CameraSetIOState(" + hs + ", 9, 0)\n"
                                 "CameraUnInit(" + hs + ")\n";
    EXPECT_EQ(callLog(), expected);
    // The log is cut to the buffer with a terminating NUL, so 10 bytes give back 9 characters,
    // while the return value is the full length needed.
    char small[10];
    EXPECT_EQ(SimCameraGetCallLog(small, sizeof small), int(expected.size()));
    EXPECT_STREQ(small, expected.substr(0, 9).c_str());
    ASSERT_EQ(SimCameraClearCallLog(), 0);
    EXPECT_EQ(callLog(), "");
}
