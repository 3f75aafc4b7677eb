// Several threads calling a seeded random mix of the binding's methods on one object, with the garbage collector
// kept busy, for a few seconds; then Dispose while they still call. Fails on a crash, a torn result, an
// unexpected exception or a hang.
using System;
using System.Collections.Generic;
using System.Threading;
using Dll_CSharp;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class StressTest : IDisposable
    {
        private const int Seed = 31;
        private const int RunMs = 3000;
        private const int MinCalls = 400;
        private const int HangMs = 120000;

        private readonly SimSensors sensors = new SimSensors();
        private QuarrinLaserDLL dll;
        private volatile bool disposing;
        private volatile bool disposed;
        private volatile string failure;
        private int calls;

        public void Dispose()
        {
            if (dll != null) dll.Dispose();
            sensors.Dispose();
        }

        [Test]
        public void RandomCallsOnSeveralThreadsWithGarbageCollection()
        {
            Console.WriteLine("stress seed " + Seed);
            dll = new QuarrinLaserDLL();
            var list = NoSensorTest.PreparedList(10);
            int count = 0;
            Assert.Equal(0, dll.GetDeviceList(ref list, ref count), "list");
            Assert.Equal(0, dll.DeviceConnect(0), "connect");
            Assert.Equal(0, dll.SetProjectLight(1), "laser on");
            Assert.Equal(0, dll.SetCaptureMode(1), "software trigger");
            foreach (string name in SimSensors.BuiltInNames) sensors.SetTriggerRate(name, 100);

            var threads = new List<Thread> {
                Worker("control", Seed, Control),
                Worker("results", Seed + 1, Results),
                Worker("getters", Seed + 2, Getters),
                Worker("garbage", Seed + 3, Garbage),
            };
            foreach (var t in threads) t.Start();
            var clock = System.Diagnostics.Stopwatch.StartNew();
            // A few seconds, and calls enough that they met one another also on a slow machine.
            while (failure == null && (clock.ElapsedMilliseconds < RunMs || Volatile.Read(ref calls) < MinCalls) &&
                   clock.ElapsedMilliseconds < HangMs)
                Thread.Sleep(10);

            disposing = true;
            var disposer = new Thread(() => dll.Dispose());
            disposer.Start();
            Assert.True(disposer.Join(HangMs), "Dispose hangs");
            disposed = true;
            foreach (var t in threads) Assert.True(t.Join(HangMs), t.Name + " hangs after Dispose");
            Assert.True(failure == null, failure);
            int made = Volatile.Read(ref calls);
            Assert.True(made >= MinCalls, "calls made: " + made);
        }

        private Thread Worker(string name, int seed, Action<Random> step)
        {
            var random = new Random(seed);
            return new Thread(() => {
                try {
                    while (failure == null && !disposed) {
                        step(random);
                        Interlocked.Increment(ref calls);
                    }
                } catch (ObjectDisposedException) {
                    if (!disposing) failure = name + ": disposed before the end";
                } catch (Exception e) {
                    failure = name + ": " + e;
                }
            }) { Name = name, IsBackground = true };
        }

        // Lifecycle, modes, region and settings; the only thread that lists and connects, as the SDK's camera
        // list has no lock.
        private void Control(Random random)
        {
            switch (random.Next(12)) {
            case 0: dll.ContinuousRestructionStart(0); break;
            case 1: dll.ContinuousRestructionStop(); break;
            case 2: dll.SetCaptureMode(random.Next(-1, 5)); break;
            case 3:
                if (random.Next(2) == 0) dll.SetROI(0, 0, 1920, 1200, false);
                else dll.SetROI(0, 8 * random.Next(0, 100), 1920, 8 * random.Next(16, 64), true);
                break;
            case 4: dll.SetExposureTime(0.05 + random.NextDouble() * 2); break;
            case 5: dll.SetHDR(0.1, 0.2 + random.NextDouble(), random.Next(2) == 0); break;
            case 6: dll.Record3DCloud(sensors.PathOf("stress.pcd"), random.Next(0, 3), 0.5f); break;
            case 7: dll.SetProjectLight(random.Next(0, 3)); break;
            case 8: dll.SetFilter1(2 * random.Next(1, 5) + 1, random.Next(2) == 0); break;
            case 9: dll.SaveUserSettingData(sensors.PathOf("stress.ini")); break;
            case 10: dll.LoadUserSettingData(sensors.PathOf("stress.ini")); break;
            case 11:
                if (random.Next(4) != 0) break;
                dll.DeviceUnInit();
                var list = NoSensorTest.PreparedList(10);
                int n = 0;
                dll.GetDeviceList(ref list, ref n);
                dll.DeviceConnect(random.Next(0, n + 1));
                dll.SetProjectLight(1);
                dll.SetCaptureMode(1);
                break;
            }
        }

        private readonly QuarrinLaserResultCLR copy = new QuarrinLaserResultCLR(1920, 1200);
        private readonly byte[] image = new byte[1920 * 1200];
        private List<QuarrinLaserResultCLR> ring;

        // Everything that fills or reads the shared result record, the ring and the raw image.
        private void Results(Random random)
        {
            switch (random.Next(6)) {
            case 0:
            case 1: dll.CaptureFrame(random.Next(0, 50)); break;
            case 2: dll.SingleRestruction(0); break;
            case 3: {
                var into = copy;
                Assert.Equal(0, dll.GetRestructionResult(ref into), "GetRestructionResult");
                string torn = ResultRecordTest.Torn(into);
                Assert.True(torn == null, "torn result: " + torn);
                break;
            }
            case 4: {
                var buffer = image;
                dll.CameraOut(ref buffer);
                break;
            }
            case 5: {
                if (ring == null) {
                    ring = new List<QuarrinLaserResultCLR>();
                    for (int i = 0; i < 10; ++i) ring.Add(new QuarrinLaserResultCLR(1920, 1200));
                }
                int n = 0;
                if (dll.GetCloudBuffer(ref ring, ref n) == 0) {
                    for (int i = 0; i < n; ++i) {
                        string torn = ResultRecordTest.Torn(ring[i]);
                        Assert.True(torn == null, "torn ring result: " + torn);
                    }
                }
                break;
            }
            }
        }

        private readonly QuarrinLaserResultCLR own = new QuarrinLaserResultCLR(1920, 1200);

        // Getters, and the filters and writers on a result of the thread's own.
        private void Getters(Random random)
        {
            int a = 0, b = 0;
            double x = 0, y = 0;
            float t = 0;
            switch (random.Next(9)) {
            case 0: dll.GetZaxisRange(ref a, ref b); break;
            case 1: dll.GetExposureTime(ref x); break;
            case 2: dll.GetHDR(ref x, ref y); break;
            case 3: dll.GetImageResolution(ref a, ref b); break;
            case 4: dll.GetDevTemperature(ref t); break;
            case 5: {
                double[] para = new double[17];
                dll.GetPara(ref para);
                break;
            }
            case 6: {
                var cloud = new List<Tuple<float, float, float>>();
                dll.GetRecord3DCloud(ref cloud);
                break;
            }
            case 7:
                for (int i = 0; i < own.iWidth; ++i) {
                    own.mask[i] = random.Next(4) != 0;
                    own.pointx[i] = own.mask[i] ? i : 0;
                    own.pointz[i] = own.mask[i] ? 100 + random.Next(10) : 0;
                }
                dll.CloudFilter1(own, 2 * random.Next(0, 6) + 1);
                break;
            case 8: dll.Save3DCloud(sensors.PathOf("stress-own.txt"), own, 0); break;
            }
        }

        // Managed allocations and collections while native code works on pinned and copied arrays.
        private void Garbage(Random random)
        {
            var kept = new List<byte[]>();
            for (int i = 0; i < 50; ++i) kept.Add(new byte[random.Next(1, 256 * 1024)]);
            GC.Collect(random.Next(0, GC.MaxGeneration + 1), GCCollectionMode.Forced);
            if (random.Next(8) == 0) GC.WaitForPendingFinalizers();
        }
    }
}
