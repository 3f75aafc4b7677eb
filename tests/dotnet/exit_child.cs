// A program that leaves an acquisition running and ends without Dispose, as an integrator's program might.
// Arguments: how it ends (return, environment-exit, native-exit), the run (continuous, trigger) and the path
// of the recording it arms. Prints the number of results it saw; exits 0 unless setting up failed (2).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using Dll_CSharp;

static class ExitChild
{
    [DllImport("libc")]
    private static extern void exit(int status);
    [DllImport("QuarrinLaserCamera")]
    private static extern int SimCameraSetTriggerRate(string friendlyName, double hz);

    private static void Expect(int code, string what)
    {
        if (code == 0) return;
        Console.Error.WriteLine(what + " returned " + code);
        Environment.Exit(2);
    }

    public static int Main(string[] args)
    {
        string how = args[0], run = args[1], recording = args[2];
        var dll = new QuarrinLaserDLL();
        var list = new List<QuarrinLaserCameraInfoCLR>();
        for (int i = 0; i < 10; ++i) list.Add(new QuarrinLaserCameraInfoCLR());
        int n = 0;
        Expect(dll.GetDeviceList(ref list, ref n), "GetDeviceList");
        Expect(dll.DeviceConnect(0), "DeviceConnect");
        Expect(dll.SetProjectLight(1), "SetProjectLight");
        int results = 0;
        var deadline = DateTime.UtcNow.AddSeconds(60);
        if (run == "continuous") {
            Expect(dll.SetCaptureMode(1), "SetCaptureMode");
            Expect(dll.Record3DCloud(recording, 1, 0.5f), "Record3DCloud");
            Expect(dll.ContinuousRestructionStart(0), "ContinuousRestructionStart");
            while (results < 3 && DateTime.UtcNow < deadline)
                if (dll.CaptureFrame(1000) == 0) ++results;
        } else {
            Expect(dll.SetCaptureMode(0), "SetCaptureMode");
            Expect(dll.Record3DCloud(recording, 1, 0.5f), "Record3DCloud");
            Expect(SimCameraSetTriggerRate(list[0].CameraName, 50), "SimCameraSetTriggerRate");
            Expect(dll.SetCaptureMode(2), "SetCaptureMode");
            Expect(dll.SetCloudBufferNum(1), "SetCloudBufferNum");
            var ring = new List<QuarrinLaserResultCLR> { new QuarrinLaserResultCLR(1920, 1200) };
            while (results == 0 && DateTime.UtcNow < deadline) {
                Expect(dll.GetCloudBuffer(ref ring, ref results), "GetCloudBuffer");
                if (results == 0) Thread.Sleep(5);
            }
        }
        Console.WriteLine(results);
        Console.Out.Flush();
        // A worker still waiting for results when the program ends.
        var worker = new Thread(() => {
            while (true) dll.CaptureFrame(100);
        });
        worker.IsBackground = true;
        worker.Start();
        if (how == "environment-exit") Environment.Exit(0);
        if (how == "native-exit") exit(0);
        return 0;
    }
}
