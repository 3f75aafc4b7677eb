// Programs that end without Dispose while an acquisition runs: they exit cleanly, and an armed recording is
// written as a stop would write it. Each runs as a child process, since a crash at exit is the fault.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;

namespace QuarrinLaserSDKCLRTests
{
    public sealed class ExitTest : IDisposable
    {
        private readonly SimSensors sensors = new SimSensors();

        public void Dispose()
        {
            sensors.Dispose();
        }

        [Test]
        public void ProgramEndingWithoutDisposeStopsTheRunAndWritesTheRecording()
        {
            // Returning from Main and Environment.Exit run the binding's exit hook; the C library's exit skips it
            // and leaves the glue's own hook.
            string[] endings = { "return", "environment-exit", "native-exit" };
            string[] runs = { "continuous", "trigger" };
            // A crash at exit comes in some runs only: each case runs twice.
            foreach (string how in endings)
                foreach (string run in runs)
                    for (int attempt = 0; attempt < 2; ++attempt) {
                        string what = how + ", " + run + ", run " + attempt;
                        string pcd = sensors.PathOf(how + "-" + run + "-" + attempt + ".pcd");
                        string output;
                        int status = RunChild(new[] { how, run, pcd }, out output);
                        Assert.Equal(0, status, what + ": exit status; output:\n" + output);
                        int results = int.Parse(output.Split('\n')[0].Trim());
                        Assert.True(results > 0, what + ": results before the end");
                        Assert.True(File.Exists(pcd), what + ": recording written");
                        CheckStackedCloud(pcd, what);
                    }
        }

        // A complete PCD file: as many point lines as the header says, whole profiles of 1920 columns.
        private static void CheckStackedCloud(string pcd, string what)
        {
            string[] lines = File.ReadAllLines(pcd);
            string pointsLine = lines.FirstOrDefault(l => l.StartsWith("POINTS "));
            Assert.True(pointsLine != null, what + ": POINTS in the header");
            int points = int.Parse(pointsLine.Substring(7));
            int data = Array.FindIndex(lines, l => l.StartsWith("DATA ")) + 1;
            Assert.True(data > 0, what + ": DATA in the header");
            Assert.True(points > 0 && points % 1920 == 0, what + ": whole profiles: " + points);
            Assert.Equal(points, lines.Length - data, what + ": point lines");
        }

        private int RunChild(string[] args, out string output)
        {
            string here = AppDomain.CurrentDomain.BaseDirectory;
            var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName) {
                Arguments = "--debug \"" + Path.Combine(here, "QuarrinLaserSDKCLRExitChild.exe") + "\" " +
                            string.Join(" ", args.Select(a => "\"" + a + "\"")),
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            start.EnvironmentVariables["QUARRIN_CAMERA_STATE_DIR"] = sensors.PathOf("state");
            // The child leaves its objects to the end of the process on purpose.
            string asan = Environment.GetEnvironmentVariable("ASAN_OPTIONS");
            start.EnvironmentVariables["ASAN_OPTIONS"] = (string.IsNullOrEmpty(asan) ? "" : asan + ":") + "detect_leaks=0";
            using (var child = Process.Start(start)) {
                var error = child.StandardError.ReadToEndAsync();
                string stdout = child.StandardOutput.ReadToEnd();
                if (!child.WaitForExit(300000)) {
                    child.Kill();
                    throw new AssertionFailed("child still running after 300 s: " + string.Join(" ", args));
                }
                child.WaitForExit();
                output = stdout + error.Result;
                return child.ExitCode;
            }
        }
    }
}
