// Disposing a QuarrinLaserDLL while other threads are inside calls on it: a waiting CaptureFrame is ended at once,
// the calls under way finish with their codes, every later call throws ObjectDisposedException, and the sensor is
// shut down.
using System;
using System.Threading;
using Dll_CSharp;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class DisposeTest : IDisposable
    {
        private readonly SimSensors sensors = new SimSensors();

        public void Dispose()
        {
            sensors.Dispose();
        }

        // Calls one operation over and over until the object is disposed. `call` returns false for a result
        // the operation must not give while the object is alive.
        private sealed class Worker
        {
            public readonly string Name;
            public readonly ManualResetEvent Going = new ManualResetEvent(false);
            public readonly Thread Thread;
            public volatile bool StoppedByDispose;
            public volatile string Failure;
            public int Calls; // returned so far

            // Going is set once `warmUp` calls have returned.
            public Worker(string name, int warmUp, Func<bool> call)
            {
                Name = name;
                Thread = new Thread(() => Run(warmUp, call));
            }

            private void Run(int warmUp, Func<bool> call)
            {
                try {
                    for (int n = 1;; ++n) {
                        if (!call()) {
                            Failure = "unexpected result in call " + n;
                            return;
                        }
                        Interlocked.Increment(ref Calls);
                        if (n == warmUp) Going.Set();
                    }
                } catch (ObjectDisposedException) {
                    StoppedByDispose = true;
                } catch (Exception e) {
                    Failure = e.ToString();
                } finally {
                    Going.Set();
                }
            }
        }

        [Test]
        public void DisposeWaitsForCallsOtherThreadsHaveUnderWay()
        {
            var dll = new QuarrinLaserDLL();
            var list = NoSensorTest.PreparedList(10);
            int count = 0;
            Assert.Equal(0, dll.GetDeviceList(ref list, ref count), "list");
            Assert.Equal(0, dll.DeviceConnect(0), "connect");
            Assert.Equal(0, dll.SetProjectLight(1), "laser on");
            Assert.Equal(0, dll.SetCaptureMode(1), "software trigger");
            // Above 70 degrees a run goes on without results: each wait for one lasts its whole time-out.
            sensors.SetTemperature(list[0].CameraName, 75f);
            Assert.Equal(0, dll.ContinuousRestructionStart(0), "start");

            var empty = new QuarrinLaserResultCLR(0, 0);
            var workers = new[] {
                // The camera list, reached without the SDK's lock.
                new Worker("device list", 20, () => {
                    var items = NoSensorTest.PreparedList(10);
                    int n = 0;
                    return dll.GetDeviceList(ref items, ref n) == 0 && n == count;
                }),
                // Nearly all its time inside the SDK, waiting: Dispose ends the run, and with it the wait (-116).
                new Worker("wait for a result", 1, () => {
                    int r = dll.CaptureFrame(1500);
                    return (r == -111 || r == -116) && dll.GetRestructionResult(ref empty) == 0;
                }),
                new Worker("settings", 20, () => {
                    int zMin = 0, zMax = 0;
                    return dll.GetZaxisRange(ref zMin, ref zMax) == 0 && zMin < zMax;
                }),
            };
            foreach (var w in workers) w.Thread.Start();
            foreach (var w in workers) Assert.True(w.Going.WaitOne(60000), w.Name + ": no calls within 60 s");
            // Let the waiting worker get back into its next wait: the others make a few hundred calls meanwhile.
            int target = Volatile.Read(ref workers[0].Calls) + 200;
            var bound = System.Diagnostics.Stopwatch.StartNew();
            while (Volatile.Read(ref workers[0].Calls) < target && workers[0].Failure == null &&
                   bound.ElapsedMilliseconds < 60000)
                Thread.Yield();

            dll.Dispose();
            foreach (var w in workers) {
                Assert.True(w.Thread.Join(60000), w.Name + ": still running 60 s after Dispose");
                Assert.True(w.Failure == null, w.Name + ": " + w.Failure);
                Assert.True(w.StoppedByDispose, w.Name + ": stopped by ObjectDisposedException");
            }
            dll.Dispose();

            // Shut down, not just forgotten: the camera is closed, so another object opens it.
            using (var next = new QuarrinLaserDLL()) {
                var again = NoSensorTest.PreparedList(10);
                int n = 0;
                Assert.Equal(0, next.GetDeviceList(ref again, ref n), "list again");
                int index = again.FindIndex(c => c.CameraName == list[0].CameraName);
                Assert.Equal(0, next.DeviceConnect(index), "the same sensor connects again");
                Assert.Equal(0, next.DeviceUnInit(), "close");
            }
        }

        [Test]
        public void DisposeEndsAWaitingCaptureFrameAtOnce()
        {
            // The wait would last this long: results never come above 70 degrees.
            const int waitMs = 30000;
            // The worker may meet Dispose before its call is inside; then nothing was shown and it goes again.
            for (int attempt = 0; attempt < 5; ++attempt) {
                var dll = new QuarrinLaserDLL();
                var list = NoSensorTest.PreparedList(10);
                int count = 0;
                Assert.Equal(0, dll.GetDeviceList(ref list, ref count), "list");
                Assert.Equal(0, dll.DeviceConnect(0), "connect");
                Assert.Equal(0, dll.SetCaptureMode(1), "software trigger");
                sensors.SetTemperature(list[0].CameraName, 75f);
                Assert.Equal(0, dll.ContinuousRestructionStart(0), "start");

                var calling = new ManualResetEvent(false);
                int waited = 0;
                bool disposedFirst = false;
                string failure = null;
                var worker = new Thread(() => {
                    try {
                        calling.Set();
                        waited = dll.CaptureFrame(waitMs);
                    } catch (ObjectDisposedException) {
                        disposedFirst = true;
                    } catch (Exception e) {
                        failure = e.ToString();
                    }
                });
                worker.Start();
                Assert.True(calling.WaitOne(60000), "worker started");
                var took = System.Diagnostics.Stopwatch.StartNew();
                dll.Dispose();
                long disposeMs = took.ElapsedMilliseconds;
                Assert.True(worker.Join(60000), "worker still waiting after Dispose");
                Assert.True(failure == null, failure);
                sensors.SetTemperature(list[0].CameraName, 45f);
                if (disposedFirst) continue;
                Assert.Equal(-116, waited, "the wait ended by Dispose");
                Assert.True(disposeMs < waitMs, "Dispose took " + disposeMs + " ms");
                return;
            }
            throw new AssertionFailed("Dispose never met a CaptureFrame under way");
        }
    }
}
