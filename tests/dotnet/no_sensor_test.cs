// The binding without a connected sensor (and with no sensor present at all): version, empty list, the
// "no sensor" code with zeroed out values, copies that leave the caller's data alone, disposal.
using System;
using System.Collections.Generic;
using Dll_CSharp;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class NoSensorTest : IDisposable
    {
        private const int NoDevice = -100;

        private readonly SimSensors sensors = new SimSensors();
        private readonly QuarrinLaserDLL dll;

        public NoSensorTest()
        {
            sensors.RemoveAllDevices();
            dll = new QuarrinLaserDLL();
        }

        public void Dispose()
        {
            dll.Dispose();
            sensors.Dispose();
        }

        [Test]
        public void VersionText()
        {
            string version = "old";
            Assert.Equal(0, dll.GetSdkVersionString(ref version), "code");
            Assert.Equal("V1.00.05", version, "version");
        }

        [Test]
        public void EmptyListLeavesPreparedItemsAlone()
        {
            var list = PreparedList(10);
            int n = 7;
            Assert.Equal(0, dll.GetDeviceList(ref list, ref n), "code");
            Assert.Equal(0, n, "count");
            Assert.Equal(10, list.Count, "list length");
            foreach (var item in list) Assert.Equal("untouched", item.CameraName, "item");
            // Nothing to copy, so even an empty list is enough.
            var empty = new List<QuarrinLaserCameraInfoCLR>();
            Assert.Equal(0, dll.GetDeviceList(ref empty, ref n), "code with an empty list");
        }

        [Test]
        public void ConnectWithoutDevices()
        {
            Assert.Equal(NoDevice, dll.DeviceConnect(0), "index 0 of an empty list");
            Assert.Equal(NoDevice, dll.DeviceConnect(-1), "index -1");
        }

        [Test]
        public void GettersGiveNoSensorCodeAndZeros()
        {
            int a = 5, b = 6;
            Assert.Equal(NoDevice, dll.GetZaxisRange(ref a, ref b), "GetZaxisRange");
            Assert.True(a == 0 && b == 0, "Z range zeroed");
            int level = 2;
            Assert.Equal(NoDevice, dll.GetProjectLight(ref level), "GetProjectLight");
            Assert.Equal(0, level, "light level zeroed");
            double exposure = 3.5;
            Assert.Equal(NoDevice, dll.GetExposureTime(ref exposure), "GetExposureTime");
            Assert.Equal(0.0, exposure, "exposure zeroed");
            double e1 = 1, e2 = 2;
            Assert.Equal(NoDevice, dll.GetHDR(ref e1, ref e2), "GetHDR");
            Assert.True(e1 == 0 && e2 == 0, "two exposures zeroed");
            int w = 1920, h = 1200;
            Assert.Equal(NoDevice, dll.GetImageResolution(ref w, ref h), "GetImageResolution");
            Assert.True(w == 0 && h == 0, "resolution zeroed");
            float temperature = 45;
            Assert.Equal(NoDevice, dll.GetDevTemperature(ref temperature), "GetDevTemperature");
            Assert.Equal(0f, temperature, "temperature zeroed");

            double[] para = { 9, 9, 9 };
            Assert.Equal(NoDevice, dll.GetPara(ref para), "GetPara");
            Assert.SequenceEqual(new double[] { 9, 9, 9 }, para, "para untouched");

            var ring = new List<QuarrinLaserResultCLR> { new QuarrinLaserResultCLR(4, 1) };
            int n = 3;
            Assert.Equal(NoDevice, dll.GetCloudBuffer(ref ring, ref n), "GetCloudBuffer");
            Assert.Equal(0, n, "ring count zeroed");

            var cloud = new List<Tuple<float, float, float>> { Tuple.Create(1f, 2f, 3f) };
            Assert.Equal(NoDevice, dll.GetRecord3DCloud(ref cloud), "GetRecord3DCloud");
            Assert.Equal(1, cloud.Count, "cloud untouched");
        }

        [Test]
        public void OperationsGiveNoSensorCode()
        {
            var result = new QuarrinLaserResultCLR(8, 2);
            string file = sensors.PathOf("x.pcd");
            var calls = new Dictionary<string, Func<int>> {
                { "ResetUserSettingData", () => dll.ResetUserSettingData() },
                { "LoadUserSettingData", () => dll.LoadUserSettingData(sensors.PathOf("a.ini")) },
                { "SaveUserSettingData", () => dll.SaveUserSettingData(sensors.PathOf("a.ini")) },
                { "SetZaxisRange", () => dll.SetZaxisRange(100, 200) },
                { "SetProjectLight", () => dll.SetProjectLight(1) },
                { "SetExposureTime", () => dll.SetExposureTime(2.0) },
                { "SetAlgoMode", () => dll.SetAlgoMode(1) },
                { "SetHDR", () => dll.SetHDR(1.0, 2.0, true) },
                { "SetOutlierDetect", () => dll.SetOutlierDetect(3, 2.0f, true) },
                { "SetFilter1", () => dll.SetFilter1(3, true) },
                { "SetFilter2", () => dll.SetFilter2(3, true) },
                { "CloudOutlierDetect", () => dll.CloudOutlierDetect(result, 3, 2.0f) },
                { "CloudFilter1", () => dll.CloudFilter1(result, 3) },
                { "CloudFilter2", () => dll.CloudFilter2(result, 3) },
                { "SetDownsampling", () => dll.SetDownsampling(0.5f, true) },
                { "SetROI", () => dll.SetROI(0, 0, 1920, 256, true) },
                { "SetCaptureMode", () => dll.SetCaptureMode(1) },
                { "SingleRestruction", () => dll.SingleRestruction(0) },
                { "ContinuousRestructionStart", () => dll.ContinuousRestructionStart(0) },
                { "ContinuousRestructionStop", () => dll.ContinuousRestructionStop() },
                { "CaptureFrame", () => dll.CaptureFrame(10) },
                { "SetCloudBufferNum", () => dll.SetCloudBufferNum(5) },
                { "ClearCloudBuffer", () => dll.ClearCloudBuffer() },
                { "Record3DCloud", () => dll.Record3DCloud(file, 1, 1.0f) },
                { "Save3DCloud", () => dll.Save3DCloud(file, result, 0) },
                { "SaveGrayMap", () => dll.SaveGrayMap(sensors.PathOf("x.png"), result) },
                { "DeviceUnInit", () => dll.DeviceUnInit() },
            };
            foreach (var call in calls) Assert.Equal(NoDevice, call.Value(), call.Key);
            Assert.True(!System.IO.File.Exists(file), "no file written");
        }

        [Test]
        public void CameraOutCopiesNothing()
        {
            byte[] image = new byte[16];
            for (int i = 0; i < image.Length; ++i) image[i] = 0xAB;
            Assert.Equal(NoDevice, dll.CameraOut(ref image), "code");
            foreach (byte b in image) Assert.Equal((byte)0xAB, b, "image byte");
        }

        [Test]
        public void ResultBeforeAnyReconstructionIsEmpty()
        {
            var result = new QuarrinLaserResultCLR(4, 2);
            result.pointz[1] = 7f;
            result.nPointNum = 3;
            result.nFrameNum = 9;
            Assert.Equal(0, dll.GetRestructionResult(ref result), "code");
            Assert.Equal(0, result.iWidth, "width");
            Assert.Equal(0, result.iHeight, "height");
            Assert.Equal(0, result.nPointNum, "point count");
            Assert.Equal(0, result.nFrameNum, "frame number");
            Assert.Equal(7f, result.pointz[1], "arrays untouched");
        }

        [Test]
        public void NullArgumentsAreRefused()
        {
            var result = new QuarrinLaserResultCLR(4, 1);
            var checks = new Dictionary<string, Action> {
                { "LoadUserSettingData", () => dll.LoadUserSettingData(null) },
                { "SaveUserSettingData", () => dll.SaveUserSettingData(null) },
                { "Record3DCloud", () => dll.Record3DCloud(null, 1, 1f) },
                { "Save3DCloud path", () => dll.Save3DCloud(null, result, 0) },
                { "Save3DCloud result", () => dll.Save3DCloud("a.pcd", null, 0) },
                { "SaveGrayMap path", () => dll.SaveGrayMap(null, result) },
                { "CloudFilter1 result", () => dll.CloudFilter1(null, 3) },
            };
            foreach (var check in checks) Assert.Throws<ArgumentNullException>(check.Value, check.Key);
        }

        [Test]
        public void DisposedObjectRefusesEveryCall()
        {
            var local = new QuarrinLaserDLL();
            local.Dispose();
            local.Dispose();
            string version = null;
            var result = new QuarrinLaserResultCLR(4, 1);
            var list = PreparedList(10);
            int n = 0, a = 0, b = 0;
            byte[] image = new byte[4];
            var calls = new Dictionary<string, Action> {
                { "GetSdkVersionString", () => local.GetSdkVersionString(ref version) },
                { "GetDeviceList", () => local.GetDeviceList(ref list, ref n) },
                { "DeviceConnect", () => local.DeviceConnect(0) },
                { "GetZaxisRange", () => local.GetZaxisRange(ref a, ref b) },
                { "SingleRestruction", () => local.SingleRestruction(0) },
                { "GetRestructionResult", () => local.GetRestructionResult(ref result) },
                { "CloudFilter1", () => local.CloudFilter1(result, 3) },
                { "CameraOut", () => local.CameraOut(ref image) },
                { "DeviceUnInit", () => local.DeviceUnInit() },
            };
            foreach (var call in calls) Assert.Throws<ObjectDisposedException>(call.Value, call.Key);
        }

        internal static List<QuarrinLaserCameraInfoCLR> PreparedList(int count)
        {
            var list = new List<QuarrinLaserCameraInfoCLR>();
            for (int i = 0; i < count; ++i)
                list.Add(new QuarrinLaserCameraInfoCLR { CameraName = "untouched", Address = "untouched" });
            return list;
        }
    }
}
