// Acquisition through the binding: continuous reconstruction, recording a run, the hardware-trigger ring and
// the raw camera image.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using Dll_CSharp;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class AcquisitionTest : IDisposable
    {
        private readonly SimSensors sensors = new SimSensors();
        private readonly ConnectedSensor sensor;
        private readonly QuarrinLaserDLL dll;

        public AcquisitionTest()
        {
            sensor = new ConnectedSensor(0);
            dll = sensor.Dll;
        }

        public void Dispose()
        {
            sensor.Dispose();
            sensors.Dispose();
        }

        [Test]
        public void ContinuousLoopDeliversNewResults()
        {
            var result = sensor.NewResult();
            Assert.Equal(0, dll.ContinuousRestructionStart(0), "start");
            var frames = new List<int>();
            try {
                for (int i = 0; i < 5; ++i) {
                    Assert.Equal(0, dll.CaptureFrame(ResultWaitMs), "CaptureFrame " + i);
                    Assert.Equal(0, dll.GetRestructionResult(ref result), "copy " + i);
                    Assert.Equal(result.nPointNum, ConnectedSensor.MaskCount(result), "mask count " + i);
                    frames.Add(result.nFrameNum);
                }
            } finally {
                Assert.Equal(0, dll.ContinuousRestructionStop(), "stop");
            }
            for (int i = 1; i < frames.Count; ++i)
                Assert.True(frames[i] > frames[i - 1], "frame numbers increase: " + string.Join(", ", frames));
            Assert.Equal(-116, dll.CaptureFrame(10), "no result once stopped");
        }

        [Test]
        public void RecordingStacksTheRun()
        {
            var cloud = new List<Tuple<float, float, float>> { Tuple.Create(9f, 9f, 9f) };
            Assert.Equal(-114, dll.GetRecord3DCloud(ref cloud), "recording off");
            Assert.Equal(1, cloud.Count, "list untouched while off");

            string ply = sensors.PathOf("scan.ply");
            Assert.Equal(0, dll.Record3DCloud(ply, 1, 0.5f), "arm");
            Assert.Equal(0, dll.ContinuousRestructionStart(0), "start");
            try {
                for (int i = 0; i < 4; ++i) Assert.Equal(0, dll.CaptureFrame(ResultWaitMs), "CaptureFrame " + i);
            } finally {
                Assert.Equal(0, dll.ContinuousRestructionStop(), "stop");
            }
            Assert.True(File.Exists(ply), "file written when the run ends");

            Assert.Equal(0, dll.GetRecord3DCloud(ref cloud), "stacked cloud");
            int width = 1920;
            Assert.True(cloud.Count >= 4 * width && cloud.Count % width == 0, "whole profiles: " + cloud.Count);
            // Profile k sits k steps of 0.5 along Y from the first: compare a column present in two profiles.
            int profiles = cloud.Count / width;
            int col = Enumerable.Range(0, width).First(c => cloud[c].Item3 != 0 && cloud[width + c].Item3 != 0);
            Assert.True(profiles >= 2, "two profiles at least");
            float dy = cloud[width + col].Item2 - cloud[col].Item2;
            Assert.True(Math.Abs(dy - 0.5f) < 0.2f, "step between profiles: " + dy);
        }

        [Test]
        public void HardwareTriggerRing()
        {
            Assert.Equal(0, dll.SetCaptureMode(2), "mode 2");
            Assert.Equal(0, dll.SetCloudBufferNum(5), "ring of 5");
            var ring = new List<QuarrinLaserResultCLR>();
            for (int i = 0; i < 5; ++i) ring.Add(new QuarrinLaserResultCLR(1920, 1200));
            int n = 0;
            for (int i = 0; i < 3; ++i) {
                Assert.Equal(0, sensors.FireTrigger(sensor.Name), "trigger " + i);
                WaitForRing(ring, i + 1);
            }
            Assert.Equal(0, dll.GetCloudBuffer(ref ring, ref n), "GetCloudBuffer");
            Assert.Equal(3, n, "three results");
            for (int i = 0; i < n; ++i) {
                Assert.True(ring[i].nPointNum > 0, "points in " + i);
                Assert.Equal(ring[i].nPointNum, ConnectedSensor.MaskCount(ring[i]), "mask count " + i);
                if (i > 0) Assert.True(ring[i].nFrameNum > ring[i - 1].nFrameNum, "oldest first");
            }

            var tooFew = new List<QuarrinLaserResultCLR> { new QuarrinLaserResultCLR(1920, 1200) };
            Assert.Throws<ArgumentOutOfRangeException>(() => dll.GetCloudBuffer(ref tooFew, ref n), "list of 1");

            Assert.Equal(0, dll.ClearCloudBuffer(), "clear");
            Assert.Equal(0, dll.GetCloudBuffer(ref ring, ref n), "after clear");
            Assert.Equal(0, n, "ring empty");
            Assert.Equal(0, dll.SetCaptureMode(1), "back to software trigger");
            Assert.Equal(-116, dll.GetCloudBuffer(ref ring, ref n), "ring outside mode 2");
        }

        [Test]
        public void CameraOutCopiesTheCurrentImage()
        {
            Assert.Equal(0, dll.SetCaptureMode(0), "mode 0");
            Assert.Equal(0, dll.SetROI(0, 300, 1920, 256, true), "region");
            byte[] image = new byte[1920 * 256 + 10];
            for (int i = 0; i < image.Length; ++i) image[i] = 0xEE;
            Assert.Equal(0, dll.CameraOut(ref image), "CameraOut");
            Assert.True(image.Take(1920 * 256).Any(b => b > 100), "laser line in the image");
            Assert.True(image.Skip(1920 * 256).All(b => b == 0xEE), "nothing past width x height");

            // A failed image leaves zeros, not the bytes of an earlier call or uninitialised memory.
            const int CommError = -14;
            sensors.FailCall("CameraSoftTrigger", CommError, 1);
            Assert.Equal(CommError, dll.CameraOut(ref image), "failed CameraOut");
            Assert.True(image.Take(1920 * 256).All(b => b == 0), "zeros after a failure");
            Assert.True(image.Skip(1920 * 256).All(b => b == 0xEE), "still nothing past width x height");

            byte[] tooSmall = new byte[1920];
            Assert.Throws<IndexOutOfRangeException>(() => dll.CameraOut(ref tooSmall), "buffer too small");
        }

        // A full-frame result takes far less, also under the sanitizers on a busy machine; the wait returns
        // as soon as the result is there.
        private const int ResultWaitMs = 60000;

        private void WaitForRing(List<QuarrinLaserResultCLR> ring, int count)
        {
            int n = 0;
            var waited = System.Diagnostics.Stopwatch.StartNew();
            while (waited.ElapsedMilliseconds < ResultWaitMs) {
                Assert.Equal(0, dll.GetCloudBuffer(ref ring, ref n), "poll");
                if (n >= count) return;
                Thread.Sleep(1);
            }
            throw new AssertionFailed("ring holds " + n + " results, expected " + count);
        }
    }
}
