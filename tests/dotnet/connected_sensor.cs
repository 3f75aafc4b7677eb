// A QuarrinLaserDLL connected to one of the simulated sensors, in software-triggered capture with the laser on.
using System;
using System.Collections.Generic;
using Dll_CSharp;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class ConnectedSensor : IDisposable
    {
        public readonly QuarrinLaserDLL Dll = new QuarrinLaserDLL();
        public readonly string Name;

        public ConnectedSensor(int index)
        {
            var list = NoSensorTest.PreparedList(10);
            int n = 0;
            Expect(0, Dll.GetDeviceList(ref list, ref n), "GetDeviceList");
            Name = list[index].CameraName;
            Expect(0, Dll.DeviceConnect(index), "DeviceConnect " + Name);
            Expect(0, Dll.SetProjectLight(1), "SetProjectLight");
            Expect(0, Dll.SetCaptureMode(1), "SetCaptureMode");
        }

        public void Dispose()
        {
            Dll.DeviceUnInit();
            Dll.Dispose();
        }

        // A result object sized for the current image.
        public QuarrinLaserResultCLR NewResult()
        {
            int w = 0, h = 0;
            Expect(0, Dll.GetImageResolution(ref w, ref h), "GetImageResolution");
            return new QuarrinLaserResultCLR(w, h);
        }

        public QuarrinLaserResultCLR Single()
        {
            var result = NewResult();
            Expect(0, Dll.SingleRestruction(0), "SingleRestruction");
            Expect(0, Dll.GetRestructionResult(ref result), "GetRestructionResult");
            return result;
        }

        public static int MaskCount(QuarrinLaserResultCLR result)
        {
            int n = 0;
            for (int i = 0; i < result.iWidth; ++i)
                if (result.mask[i]) ++n;
            return n;
        }

        public static void Expect(int expected, int actual, string what)
        {
            Assert.Equal(expected, actual, what);
        }
    }
}
