// The record of the last result, shared by SingleRestruction, CaptureFrame and GetRestructionResult, read on one
// thread while another fills it: each copy is one whole result.
using System;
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
    }
}
