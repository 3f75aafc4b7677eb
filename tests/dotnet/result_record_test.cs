// The record of the last result, shared by SingleRestruction, CaptureFrame and GetRestructionResult, read on one
// thread while another fills it: each copy is one whole result.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using Dll_CSharp;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class ResultRecordTest : IDisposable
    {
        private readonly SimSensors sensors = new SimSensors();
        private readonly ConnectedSensor sensor;

        public ResultRecordTest()
        {
            sensor = new ConnectedSensor(0);
        }

        public void Dispose()
        {
            sensor.Dispose();
            sensors.Dispose();
        }

        // Null when the copy is one result (or none yet), else what is wrong with it.
        public static string Torn(QuarrinLaserResultCLR r)
        {
            if (r.iWidth == 0 && r.iHeight == 0) return null;
            if (r.iWidth <= 0 || r.iHeight <= 0) return "size " + r.iWidth + " x " + r.iHeight;
            int masked = ConnectedSensor.MaskCount(r);
            if (masked != r.nPointNum) return "mask count " + masked + ", nPointNum " + r.nPointNum;
            // Columns without a point hold (0, 0, 0): points and mask of two results would disagree.
            for (int i = 0; i < r.iWidth; ++i) {
                bool present = r.pointx[i] != 0 || r.pointy[i] != 0 || r.pointz[i] != 0;
                if (present != r.mask[i]) return "column " + i + ": mask " + r.mask[i] + ", point " + present;
            }
            return null;
        }

        [Test]
        public void ResultsCopiedWhileAnotherThreadCapturesAreWhole()
        {
            var dll = sensor.Dll;
            int width = 0, height = 0;
            Assert.Equal(0, dll.GetImageResolution(ref width, ref height), "resolution");
            Assert.Equal(0, dll.ContinuousRestructionStart(0), "start");
            var stop = new ManualResetEvent(false);
            int captured = 0;
            string failure = null;
            var capturing = new Thread(() => {
                try {
                    while (!stop.WaitOne(0)) {
                        int r = dll.CaptureFrame(1000);
                        if (r == 0) Interlocked.Increment(ref captured);
                        else if (r != -111) failure = "CaptureFrame returned " + r;
                    }
                } catch (Exception e) {
                    failure = e.ToString();
                }
            });
            capturing.Start();

            var result = new QuarrinLaserResultCLR(1920, 1200);
            int copies = 0, lastFrame = -1;
            var bound = System.Diagnostics.Stopwatch.StartNew();
            try {
                // A few seconds of copies, and results enough that many copies met a CaptureFrame filling.
                while (failure == null && (bound.ElapsedMilliseconds < 3000 || Volatile.Read(ref captured) < 20) &&
                       bound.ElapsedMilliseconds < 60000) {
                    Assert.Equal(0, dll.GetRestructionResult(ref result), "GetRestructionResult");
                    string torn = Torn(result);
                    Assert.True(torn == null, "copy " + copies + ": " + torn);
                    if (result.iWidth != 0) {
                        Assert.Equal(width, result.iWidth, "width");
                        Assert.Equal(height, result.iHeight, "height");
                        Assert.True(result.nFrameNum >= lastFrame, "frame " + result.nFrameNum + " after " + lastFrame);
                        lastFrame = result.nFrameNum;
                    }
                    ++copies;
                }
            } finally {
                stop.Set();
                Assert.True(capturing.Join(60000), "CaptureFrame loop still running");
                Assert.Equal(0, dll.ContinuousRestructionStop(), "stop");
            }
            Assert.True(failure == null, failure);
            Assert.True(Volatile.Read(ref captured) >= 20, "results captured: " + captured);
            Assert.True(lastFrame >= 0, "a result was copied");
        }
        // Copies out of the SDK's buffers while another thread disconnects and connects again, which frees them:
        // each copy is a whole result or none.
        [Test]
        public void ResultsCopiedWhileAnotherThreadReconnectsAreWholeOrEmpty()
        {
            var dll = sensor.Dll;
            var ring = new List<QuarrinLaserResultCLR>();
            for (int i = 0; i < 10; ++i) ring.Add(new QuarrinLaserResultCLR(1920, 1200));
            var single = new QuarrinLaserResultCLR(1920, 1200);
            // Mode 2 fills the ring from triggers; mode 1 leaves a single result in the shared record.
            foreach (int mode in new[] { 2, 1 }) {
                var stop = new ManualResetEvent(false);
                string failure = null;
                int reconnects = 0;
                var reconnecting = new Thread(() => {
                    try {
                        while (!stop.WaitOne(0)) {
                            dll.DeviceUnInit();
                            int r = dll.DeviceConnect(0);
                            if (r == 0) r = dll.SetProjectLight(1);
                            // The trigger source stops when the camera is closed.
                            sensors.SetTriggerRate(sensor.Name, mode == 2 ? 200 : 0);
                            if (r == 0) r = dll.SetCaptureMode(mode);
                            // No image within 2 s (-108) may happen on a loaded machine; it leaves no result.
                            if (r == 0 && mode == 1) {
                                r = dll.SingleRestruction(0);
                                if (r == -108) r = 0;
                            }
                            // Disconnects only once the ring holds results, to be copied while they go.
                            var own = new List<QuarrinLaserResultCLR>();
                            for (int i = 0; i < 10; ++i) own.Add(new QuarrinLaserResultCLR(1920, 1200));
                            var waited = System.Diagnostics.Stopwatch.StartNew();
                            for (int n = 0; r == 0 && mode == 2 && n == 0 && waited.ElapsedMilliseconds < 10000;)
                                r = dll.GetCloudBuffer(ref own, ref n);
                            if (r != 0) failure = "mode " + mode + ": reconnect returned " + r;
                            Interlocked.Increment(ref reconnects);
                        }
                    } catch (Exception e) {
                        failure = e.ToString();
                    }
                });
                reconnecting.Start();
                int copies = 0, whole = 0;
                var bound = System.Diagnostics.Stopwatch.StartNew();
                try {
                    while (failure == null && (bound.ElapsedMilliseconds < 1500 || Volatile.Read(ref reconnects) < 10) &&
                           bound.ElapsedMilliseconds < 60000) {
                        if (mode == 2) {
                            int n = 0;
                            int r = dll.GetCloudBuffer(ref ring, ref n);
                            Assert.True(r == 0 || r == -116 || r == -100, "GetCloudBuffer returned " + r);
                            for (int i = 0; r == 0 && i < n; ++i) {
                                string torn = Torn(ring[i]);
                                Assert.True(torn == null, "ring copy " + copies + ", result " + i + ": " + torn);
                                ++whole;
                            }
                        } else {
                            Assert.Equal(0, dll.GetRestructionResult(ref single), "GetRestructionResult");
                            string torn = Torn(single);
                            Assert.True(torn == null, "copy " + copies + ": " + torn);
                            if (single.iWidth != 0) ++whole;
                        }
                        ++copies;
                    }
                } finally {
                    stop.Set();
                    Assert.True(reconnecting.Join(60000), "reconnect loop still running");
                }
                Assert.True(failure == null, failure);
                Assert.True(whole > 0, "mode " + mode + ": whole results copied: " + whole + " of " + copies);
            }
        }
        // The SDK rewrites the buffers of a single result with the next reconstruction of any kind; the record
        // handed out keeps the single result until the next SingleRestruction or CaptureFrame.
        [Test]
        public void SingleResultOutlivesLaterReconstructions()
        {
            var dll = sensor.Dll;
            var before = sensor.Single();
            Assert.True(before.nPointNum > 0, "points");
            Assert.Equal(0, dll.SetCaptureMode(2), "hardware trigger");
            var ring = new List<QuarrinLaserResultCLR>();
            for (int i = 0; i < 10; ++i) ring.Add(new QuarrinLaserResultCLR(1920, 1200));
            int n = 0;
            for (int i = 0; i < 2; ++i) {
                Assert.Equal(0, sensors.FireTrigger(sensor.Name), "trigger " + i);
                var waited = System.Diagnostics.Stopwatch.StartNew();
                do Assert.Equal(0, dll.GetCloudBuffer(ref ring, ref n), "ring");
                while (n <= i && waited.ElapsedMilliseconds < 60000);
                Assert.Equal(i + 1, n, "triggered results");
            }
            var after = new QuarrinLaserResultCLR(1920, 1200);
            Assert.Equal(0, dll.GetRestructionResult(ref after), "copy after");
            Assert.Equal(before.nFrameNum, after.nFrameNum, "frame number");
            Assert.Equal(before.nPointNum, after.nPointNum, "point count");
            Assert.SequenceEqual(before.mask, after.mask.Take(before.iWidth).ToList(), "mask");
            Assert.SequenceEqual(before.pointz, after.pointz.Take(before.iWidth).ToList(), "Z");
            Assert.True(ring[1].nFrameNum > before.nFrameNum, "the ring's results came later");
        }
    }
}
