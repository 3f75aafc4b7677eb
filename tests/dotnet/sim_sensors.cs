// The simulated sensors of the camera layer, powered up on a state folder of the test's own, with the control
// calls the tests need. The folder sits below QUARRIN_CAMERA_STATE_DIR as ctest sets it (or the temporary
// folder) and goes when the fixture is disposed.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class SimSensors : IDisposable
    {
        public static readonly string[] BuiltInNames = { "R07A1XJ0001", "R07A1XK0001", "R07A1XL0001" };

        // Read once: the fixtures point the variable at their own folders.
        private static readonly string Root = RootFolder();

        public readonly string Folder;

        public SimSensors()
        {
            Folder = Path.Combine(Root, "dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Folder);
            Native.setenv("QUARRIN_CAMERA_STATE_DIR", Path.Combine(Folder, "state"), 1);
            Native.unsetenv("QUARRIN_CAMERA_CONFIG");
            Native.unsetenv("QUARRIN_CAMERA_RATE_LIMIT");
            Check(Native.SimCameraReset(), "SimCameraReset");
        }

        public void Dispose()
        {
            Native.SimCameraFailCall(null, 0, 0);
            try {
                Directory.Delete(Folder, true);
            } catch (IOException) {
            } catch (UnauthorizedAccessException) {
            }
        }

        public string PathOf(string name)
        {
            return Path.Combine(Folder, name);
        }

        public void RemoveAllDevices()
        {
            Check(Native.SimCameraRemoveAllDevices(), "SimCameraRemoveAllDevices");
        }

        // friendlyName: the raw bytes, at most 32 (without a NUL when all 32 are used).
        public void AddDevice(byte[] friendlyName)
        {
            var spec = new Native.DeviceSpec();
            spec.friendlyName = new byte[32];
            spec.ip = new byte[16];
            spec.mask = new byte[16];
            spec.gateway = new byte[16];
            Array.Copy(friendlyName, spec.friendlyName, friendlyName.Length);
            Check(Native.SimCameraAddDevice(ref spec), "SimCameraAddDevice");
        }

        public void SetScene(string name, int scene)
        {
            Check(Native.SimCameraSetScene(name, scene), "SimCameraSetScene");
        }

        // The next `count` calls of the camera call `callName` return `status`.
        public void FailCall(string callName, int status, int count)
        {
            Check(Native.SimCameraFailCall(callName, status, count), "SimCameraFailCall");
        }

        public void SetTemperature(string name, float degrees)
        {
            Check(Native.SimCameraSetTemperature(name, degrees), "SimCameraSetTemperature");
        }

        // Rate in Hz of the device's internal trigger source (0 = off).
        public void SetTriggerRate(string name, double hz)
        {
            Check(Native.SimCameraSetTriggerRate(name, hz), "SimCameraSetTriggerRate");
        }

        public int FireTrigger(string name)
        {
            return Native.SimCameraFireTrigger(name);
        }

        private static string RootFolder()
        {
            string root = Environment.GetEnvironmentVariable("QUARRIN_CAMERA_STATE_DIR");
            return string.IsNullOrEmpty(root) ? Path.GetTempPath() : root;
        }

        private static void Check(int status, string call)
        {
            if (status != 0) throw new InvalidOperationException(call + " failed with " + status);
        }

        private static class Native
        {
            private const string Camera = "QuarrinLaserCamera";

            [StructLayout(LayoutKind.Sequential)]
            public struct DeviceSpec
            {
                [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] friendlyName;
                [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] ip;
                [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] mask;
                [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] gateway;
                public int linkSpeed;
                public int packetSize;
                public float temperature;
            }

            [DllImport("libc")] public static extern int setenv(string name, string value, int overwrite);
            [DllImport("libc")] public static extern int unsetenv(string name);

            [DllImport(Camera)] public static extern int SimCameraReset();
            [DllImport(Camera)] public static extern int SimCameraRemoveAllDevices();
            [DllImport(Camera)] public static extern int SimCameraAddDevice(ref DeviceSpec spec);
            [DllImport(Camera)] public static extern int SimCameraFailCall(string callName, int status, int count);
            [DllImport(Camera)] public static extern int SimCameraSetScene(string friendlyName, int scene);
            [DllImport(Camera)] public static extern int SimCameraFireTrigger(string friendlyName);
            [DllImport(Camera)] public static extern int SimCameraSetTriggerRate(string friendlyName, double hz);
            [DllImport(Camera)] public static extern int SimCameraSetTemperature(string friendlyName, float degrees);
        }
    }
}
