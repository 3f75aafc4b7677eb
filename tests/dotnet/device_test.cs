// The binding on the simulated sensors: device list, connect, single reconstruction and the copy of its
// result, the profile filters on a managed result, files, INI round trip, calibration values, two objects.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using Dll_CSharp;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class DeviceTest : IDisposable
    {
        private readonly SimSensors sensors = new SimSensors();
        private readonly List<IDisposable> owned = new List<IDisposable>();

        public void Dispose()
        {
            foreach (var o in owned) o.Dispose();
            sensors.Dispose();
        }

        private ConnectedSensor Connect(int index)
        {
            var s = new ConnectedSensor(index);
            owned.Add(s);
            return s;
        }

        [Test]
        public void ListFillsPreparedItems()
        {
            using (var dll = new QuarrinLaserDLL()) {
                var list = NoSensorTest.PreparedList(10);
                int n = 0;
                Assert.Equal(0, dll.GetDeviceList(ref list, ref n), "code");
                Assert.Equal(3, n, "count");
                Assert.Equal(10, list.Count, "list neither cleared nor extended");
                var names = list.Take(3).Select(c => c.CameraName).OrderBy(s => s, StringComparer.Ordinal).ToArray();
                Assert.SequenceEqual(SimSensors.BuiltInNames, names, "names");
                foreach (var item in list.Take(3)) {
                    Assert.True(item.Address.StartsWith("192.168.", StringComparison.Ordinal), "address " + item.Address);
                }
                Assert.True(list[0].uInstance != list[1].uInstance, "instances differ");
                foreach (var item in list.Skip(3)) Assert.Equal("untouched", item.CameraName, "item past the count");
            }
        }

        [Test]
        public void ListTooShortForTheDevices()
        {
            using (var dll = new QuarrinLaserDLL()) {
                var empty = new List<QuarrinLaserCameraInfoCLR>();
                int n = 0;
                Assert.Throws<ArgumentOutOfRangeException>(() => dll.GetDeviceList(ref empty, ref n), "empty list");
                var two = NoSensorTest.PreparedList(2);
                Assert.Throws<ArgumentOutOfRangeException>(() => dll.GetDeviceList(ref two, ref n), "list of 2");
                Assert.Equal(3, n, "count stored before the copy");
            }
        }

        [Test]
        public void LongestNameIsDecodedWithReplacement()
        {
            sensors.RemoveAllDevices();
            // The longest name a device can have (31 bytes; the record's 32nd holds its NUL), with one byte that
            // is not UTF-8; the address text follows the name field in the record.
            byte[] raw = Encoding.ASCII.GetBytes("R07A1XJ0001-ABCDEFGHIJKLMNOPQRS");
            Assert.Equal(31, raw.Length, "fixture name length");
            raw[12] = 0xFF;
            sensors.AddDevice(raw);
            using (var dll = new QuarrinLaserDLL()) {
                var list = NoSensorTest.PreparedList(10);
                int n = 0;
                Assert.Equal(0, dll.GetDeviceList(ref list, ref n), "code");
                Assert.Equal(1, n, "count");
                string name = list[0].CameraName;
                Assert.Equal("R07A1XJ0001-\uFFFDBCDEFGHIJKLMNOPQRS", name, "decoded");
                Assert.True(!name.Contains("192.168"), "stops at the field's end: " + name);
            }
        }

        [Test]
        public void SingleReconstructionResult()
        {
            var s = Connect(0);
            var result = s.Single();
            int w = 0, h = 0;
            s.Dll.GetImageResolution(ref w, ref h);
            Assert.Equal(w, result.iWidth, "width");
            Assert.Equal(h, result.iHeight, "height");
            Assert.True(result.nPointNum > w / 2, "points found: " + result.nPointNum);
            Assert.Equal(result.nPointNum, ConnectedSensor.MaskCount(result), "mask count");
            int zMin = 0, zMax = 0;
            s.Dll.GetZaxisRange(ref zMin, ref zMax);
            for (int i = 0; i < w; ++i) {
                if (!result.mask[i]) continue;
                Assert.True(result.pointz[i] >= zMin && result.pointz[i] <= zMax, "Z in range at " + i);
                Assert.True(result.posy[i] >= 0 && result.posy[i] < h, "image row at " + i);
            }
            Assert.True(result.GraySrcMap.Any(b => b > 100), "the laser line is in the image");

            var next = s.NewResult();
            Assert.Equal(0, s.Dll.SingleRestruction(0), "second reconstruction");
            Assert.Equal(0, s.Dll.GetRestructionResult(ref next), "second copy");
            Assert.True(next.nFrameNum > result.nFrameNum, "frame numbers increase");
        }

        [Test]
        public void ResultTooSmallForTheProfile()
        {
            var s = Connect(0);
            Assert.Equal(0, s.Dll.SingleRestruction(0), "SingleRestruction");
            var small = new QuarrinLaserResultCLR(100, 1);
            Assert.Throws<IndexOutOfRangeException>(() => s.Dll.GetRestructionResult(ref small), "copy");
            Assert.Equal(1920, small.iWidth, "width taken before the copy failed");
        }

        [Test]
        public void ResultIsEmptyOnceItsSensorIsGone()
        {
            var s = Connect(0);
            Assert.Equal(0, s.Dll.SingleRestruction(0), "SingleRestruction");
            Assert.Equal(0, s.Dll.DeviceUnInit(), "DeviceUnInit");
            var result = new QuarrinLaserResultCLR(1920, 1200);
            Assert.Equal(0, s.Dll.GetRestructionResult(ref result), "after DeviceUnInit");
            Assert.Equal(0, result.iWidth, "width after DeviceUnInit");

            // A connect that replaces the sensor object does the same; a bad index keeps it.
            var list = NoSensorTest.PreparedList(10);
            int n = 0;
            s.Dll.GetDeviceList(ref list, ref n);
            Assert.Equal(0, s.Dll.DeviceConnect(0), "connect again");
            Assert.Equal(0, s.Dll.SetCaptureMode(1), "mode 1");
            Assert.Equal(0, s.Dll.SingleRestruction(0), "reconstruct");
            Assert.Equal(-100, s.Dll.DeviceConnect(n), "bad index");
            result = new QuarrinLaserResultCLR(1920, 1200);
            s.Dll.GetRestructionResult(ref result);
            Assert.Equal(1920, result.iWidth, "kept after a bad index");
            Assert.Equal(0, s.Dll.DeviceUnInit(), "close before connecting another");
            Assert.Equal(0, s.Dll.DeviceConnect(1), "connect another sensor");
            result = new QuarrinLaserResultCLR(1920, 1200);
            s.Dll.GetRestructionResult(ref result);
            Assert.Equal(0, result.iWidth, "width after the sensor object was replaced");
        }

        [Test]
        public void MedianFilterRewritesPointsInPlace()
        {
            var s = Connect(0);
            sensors.SetScene(s.Name, 1);
            var result = s.Single();
            // A spike in the middle of a run of points.
            int k = Enumerable.Range(960, 400).First(i => Enumerable.Range(i - 3, 7).All(j => result.mask[j]));
            result.pointz[k] += 40f;
            var before = Snapshot(result);

            Assert.Equal(-114, s.Dll.CloudFilter1(result, 8), "window 8");
            Assert.True(Snapshot(result).SequenceEqual(before), "window 8 leaves the result unchanged");

            Assert.Equal(0, s.Dll.CloudFilter1(result, 2), "window 2");
            Assert.True(Math.Abs(result.pointz[k] - result.pointz[k + 1]) < 5f, "spike removed: " + result.pointz[k]);
            Assert.True(result.pointz[k] != before[2 * result.iWidth + k], "Z rewritten");
            var after = Snapshot(result);
            // Everything but X, Y, Z stays: mask, image positions, image, sizes and counts.
            int keep = 3 * result.iWidth;
            Assert.True(after.Skip(keep).SequenceEqual(before.Skip(keep)), "mask, positions, image and counts kept");
        }

        [Test]
        public void SavesPointCloudAndRefusesUnknownExtension()
        {
            var s = Connect(0);
            var result = s.Single();
            string pcd = sensors.PathOf("profile.pcd");
            Assert.Equal(0, s.Dll.Save3DCloud(pcd, result, 0), "pcd");
            string[] lines = File.ReadAllLines(pcd);
            Assert.True(lines.Contains("POINTS " + result.nPointNum), "header counts the valid points");
            Assert.Equal(result.nPointNum, lines.SkipWhile(l => l != "DATA ascii").Count() - 1, "point lines");

            string bad = sensors.PathOf("profile.xyz");
            Assert.Equal(-113, s.Dll.Save3DCloud(bad, result, 0), "bad extension");
            Assert.True(!File.Exists(bad), "no file for a bad extension");

            string png = sensors.PathOf("profile.png");
            Assert.Equal(0, s.Dll.SaveGrayMap(png, result), "png");
            byte[] head = File.ReadAllBytes(png).Take(8).ToArray();
            Assert.SequenceEqual(new byte[] { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A }, head, "PNG signature");
        }

        [Test]
        public void SettingsRoundTripThroughChinesePath()
        {
            var s = Connect(1);
            string folder = sensors.PathOf("参数文件");
            Directory.CreateDirectory(folder);
            string ini = Path.Combine(folder, "传感器设置.ini");
            Assert.Equal(0, s.Dll.SetExposureTime(2.5), "exposure");
            Assert.Equal(0, s.Dll.SetZaxisRange(120, 480), "Z range");
            Assert.Equal(0, s.Dll.SaveUserSettingData(ini), "save");
            Assert.True(File.Exists(ini), "file under its UTF-8 name");

            Assert.Equal(0, s.Dll.SetExposureTime(4.0), "change exposure");
            Assert.Equal(0, s.Dll.SetZaxisRange(150, 400), "change Z range");
            Assert.Equal(0, s.Dll.LoadUserSettingData(ini), "load");
            double exposure = 0;
            int zMin = 0, zMax = 0;
            s.Dll.GetExposureTime(ref exposure);
            s.Dll.GetZaxisRange(ref zMin, ref zMax);
            Assert.Equal(2.5, exposure, "exposure back");
            Assert.True(zMin == 120 && zMax == 480, "Z range back: " + zMin + ", " + zMax);

            Assert.Equal(-124, s.Dll.LoadUserSettingData(Path.Combine(folder, "没有.ini")), "missing file");
        }

        [Test]
        public void FlagsCrossAsInt()
        {
            var s = Connect(0);
            Assert.Equal(0, s.Dll.SetROI(0, 400, 1920, 256, true), "region on");
            int w = 0, h = 0;
            s.Dll.GetImageResolution(ref w, ref h);
            Assert.True(w == 1920 && h == 256, "region applied: " + w + " x " + h);
            Assert.Equal(0, s.Dll.SetROI(0, 400, 1920, 256, false), "region off");
            s.Dll.GetImageResolution(ref w, ref h);
            Assert.True(w == 1920 && h == 1200, "full frame again: " + w + " x " + h);

            Assert.Equal(0, s.Dll.SetHDR(1.5, 3.0, true), "two exposures");
            double e1 = 0, e2 = 0;
            Assert.Equal(0, s.Dll.GetHDR(ref e1, ref e2), "GetHDR");
            Assert.True(e1 == 1.5 && e2 == 3.0, "two exposures read back");
            var result = s.Single();
            Assert.True(result.nPointNum > 0, "reconstruction with two exposures");
        }

        [Test]
        public void CalibrationValues()
        {
            var s = Connect(2);
            double[] para = new double[17];
            Assert.Equal(0, s.Dll.GetPara(ref para), "code");
            Assert.True(para[0] > 100 && para[4] > 100, "focal lengths: " + para[0] + ", " + para[4]);
            Assert.Equal(1.0, para[8], "camera matrix corner");
            double[] shortArray = new double[5];
            Assert.Throws<IndexOutOfRangeException>(() => s.Dll.GetPara(ref shortArray), "array too short");
        }

        [Test]
        public void TwoObjectsDriveTwoSensors()
        {
            var a = Connect(0);
            var b = Connect(1);
            Assert.True(a.Name != b.Name, "two sensors");
            Assert.Equal(0, a.Dll.SetExposureTime(1.5), "exposure a");
            Assert.Equal(0, b.Dll.SetExposureTime(3.5), "exposure b");
            double ea = 0, eb = 0;
            a.Dll.GetExposureTime(ref ea);
            b.Dll.GetExposureTime(ref eb);
            Assert.True(ea == 1.5 && eb == 3.5, "each keeps its own: " + ea + ", " + eb);

            var ra = a.Single();
            var rb = b.Single();
            Assert.True(ra.nPointNum > 0 && rb.nPointNum > 0, "both reconstruct");

            Assert.Equal(0, a.Dll.DeviceUnInit(), "close a");
            Assert.Equal(-100, a.Dll.SingleRestruction(0), "a has no sensor");
            var again = b.Single();
            Assert.True(again.nFrameNum > rb.nFrameNum, "b goes on");
        }

        // The native side reads a path up to its first NUL: a path holding one is refused whole, never cut.
        [Test]
        public void PathsWithANulCharacterAreRefused()
        {
            var s = Connect(0);
            var result = s.Single();
            string folder = sensors.PathOf("nul");
            Directory.CreateDirectory(folder);
            var calls = new Dictionary<string, Func<int>> {
                { "SaveUserSettingData", () => s.Dll.SaveUserSettingData(folder + "/a.ini\0b.txt") },
                { "LoadUserSettingData", () => s.Dll.LoadUserSettingData(folder + "/a.ini\0b.txt") },
                { "Save3DCloud", () => s.Dll.Save3DCloud(folder + "/b.pcd\0c.txt", result, 0) },
                { "SaveGrayMap", () => s.Dll.SaveGrayMap(folder + "/c.png\0d.txt", result) },
                { "Record3DCloud", () => s.Dll.Record3DCloud(folder + "/d.ply\0e.txt", 1, 1f) },
            };
            foreach (var call in calls) {
                var e = Assert.Throws<ArgumentException>(() => call.Value(), call.Key);
                Assert.Equal("filePath", e.ParamName, call.Key + " names the argument");
            }
            Assert.Equal(0, Directory.GetFileSystemEntries(folder).Length, "no file written under a cut name");
            var cloud = new List<Tuple<float, float, float>>();
            Assert.Equal(-114, s.Dll.GetRecord3DCloud(ref cloud), "recording not armed");
        }

        // Every array of a native result lands in its own managed array, column by column: a record whose
        // arrays all differ shows any array copied from the wrong source.
        [Test]
        public unsafe void ResultCopyTakesEachArrayFromItsOwnSource()
        {
            const int w = 7, h = 3;
            var px = new float[w];
            var py = new float[w];
            var pz = new float[w];
            var mask = new byte[w];
            var posx = new int[w];
            var posy = new int[w];
            var gray = new byte[w * h];
            for (int i = 0; i < w; ++i) {
                px[i] = 1.5f + i;
                py[i] = -2.25f - i;
                pz[i] = 300f + 10 * i;
                mask[i] = (byte)(i % 3 == 0 ? 0 : i);
                posx[i] = 100 + i;
                posy[i] = 200 + 3 * i;
            }
            for (int i = 0; i < w * h; ++i) gray[i] = (byte)(250 - i);
            var record = new NativeRecord[1];
            fixed (float* a = px, b = py, c = pz)
            fixed (byte* m = mask, g = gray)
            fixed (int* x = posx, y = posy)
            fixed (NativeRecord* r = record) {
                *r = new NativeRecord { pointx = a, pointy = b, pointz = c, mask = m, posx = x, posy = y,
                                        GraySrcMap = g, nPointNum = 4, nFrameNum = 77, iWidth = w, iHeight = h };
                var result = new QuarrinLaserResultCLR(w, h);
                result.UnmanagedPtr2ManagedStru((IntPtr)r);
                for (int i = 0; i < w; ++i) {
                    Assert.Equal(px[i], result.pointx[i], "pointx at " + i);
                    Assert.Equal(py[i], result.pointy[i], "pointy at " + i);
                    Assert.Equal(pz[i], result.pointz[i], "pointz at " + i);
                    Assert.Equal(mask[i] != 0, result.mask[i], "mask at " + i);
                    Assert.Equal(posx[i], result.posx[i], "posx at " + i);
                    Assert.Equal(posy[i], result.posy[i], "posy at " + i);
                }
                Assert.SequenceEqual(gray, result.GraySrcMap, "image");
                Assert.Equal(4, result.nPointNum, "point count");
                Assert.Equal(77, result.nFrameNum, "frame number");
            }

            // A real profile: the image column of each point lies near its own column, its row on the line.
            var s = Connect(0);
            var profile = s.Single();
            int checkedColumns = 0;
            for (int i = 0; i < profile.iWidth; ++i) {
                if (!profile.mask[i]) continue;
                Assert.True(Math.Abs(profile.posx[i] - i) <= 40, "posx at " + i + ": " + profile.posx[i]);
                Assert.True(profile.posy[i] >= 0 && profile.posy[i] < profile.iHeight, "posy at " + i);
                ++checkedColumns;
            }
            Assert.True(checkedColumns > profile.iWidth / 2, "columns with a point: " + checkedColumns);
        }

        // The SDK's QuarrinLaserResult record, as the test builds it by hand.
        [System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]
        private unsafe struct NativeRecord
        {
            public float* pointx;
            public float* pointy;
            public float* pointz;
            public byte* mask;
            public int* posx;
            public int* posy;
            public byte* GraySrcMap;
            public int nPointNum;
            public int nFrameNum;
            public int iWidth;
            public int iHeight;
        }

        // pointx, pointy, pointz, mask, posx, posy, image, then sizes and counts, as one comparable list.
        private static List<double> Snapshot(QuarrinLaserResultCLR r)
        {
            var all = new List<double>();
            all.AddRange(r.pointx.Select(v => (double)v));
            all.AddRange(r.pointy.Select(v => (double)v));
            all.AddRange(r.pointz.Select(v => (double)v));
            all.AddRange(r.mask.Select(v => v ? 1.0 : 0.0));
            all.AddRange(r.posx.Select(v => (double)v));
            all.AddRange(r.posy.Select(v => (double)v));
            all.AddRange(r.GraySrcMap.Select(v => (double)v));
            all.Add(r.iWidth);
            all.Add(r.iHeight);
            all.Add(r.nPointNum);
            all.Add(r.nFrameNum);
            return all;
        }
    }
}
