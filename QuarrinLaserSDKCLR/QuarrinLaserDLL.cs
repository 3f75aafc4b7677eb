using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Dll_CSharp
{
    // One sensor driven through its own SDK facade object. Every method returns the SDK's result code unchanged;
    // out values start at zero and are stored back whatever the result.
    //
    // Threads: any method may be called from any thread, also while others run. SingleRestruction, CaptureFrame
    // and GetRestructionResult share the record of the last result and run one at a time, so a result is
    // always handed out whole: GetRestructionResult waits while another thread's CaptureFrame waits. The rest
    // follow the SDK's rules; GetDeviceList must not overlap DeviceConnect, as the SDK's camera list has no
    // lock. Dispose ends a running acquisition first (a waiting CaptureFrame returns -116), waits for the calls
    // under way, then shuts the sensor down as DeviceUnInit does. A program that ends without Dispose has its
    // runs stopped at exit as a stop would (an armed recording is written); the sensor stays connected.
    public class QuarrinLaserDLL : IDisposable
    {
        private IntPtr pQuarrinLaserSDK;
        private IntPtr pResult;
        // What SingleRestruction and CaptureFrame fill; published into pResult only while its sensor stays.
        private IntPtr pFill;
        private readonly object gate = new object();
        private int callsInside;
        private bool disposed;
        // Held by SingleRestruction, CaptureFrame and GetRestructionResult: the SDK rewrites the buffers the
        // record points into while it fills it.
        private readonly object resultGate = new object();
        // Held while pResult is read or written and while GetCloudBuffer copies out, and by DeviceConnect and
        // DeviceUnInit, which free the SDK's buffers these point into. Taken after resultGate, never before.
        private readonly object recordGate = new object();
        private int sensorGeneration;
        // A copy of the last single result: the SDK's own is rewritten by the next reconstruction of any kind.
        private IntPtr singleCopy;
        private IntPtr singleCopyRecord;
        // Held by SingleRestruction until its result is copied, and by the calls that start reconstructions.
        // Taken after resultGate, never before.
        private readonly object startGate = new object();

        private delegate int RecordCall(IntPtr record, out int result);

        static QuarrinLaserDLL()
        {
            // Runs of objects never disposed would otherwise outlive the SDK at exit.
            AppDomain.CurrentDomain.ProcessExit += (sender, e) => NativeMethods.qlclr_StopAllAcquisitions();
        }

        public QuarrinLaserDLL()
        {
            IntPtr facade;
            NativeMethods.Check(NativeMethods.qlclr_Create(out facade));
            IntPtr record = IntPtr.Zero, fill = IntPtr.Zero;
            int status = NativeMethods.qlclr_ResultCreate(out record);
            if (status == 0) status = NativeMethods.qlclr_ResultCreate(out fill);
            if (status != 0) {
                NativeMethods.qlclr_ResultFree(record);
                NativeMethods.qlclr_Destroy(facade);
                NativeMethods.Check(status);
            }
            pQuarrinLaserSDK = facade;
            pResult = record;
            pFill = fill;
        }

        public int GetSdkVersionString(ref string version)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                byte[] text = new byte[64];
                int length, result;
                NativeMethods.Check(
                    NativeMethods.qlclr_GetSdkVersionString(f, text, text.Length, out length, out result));
                int n = Math.Min(length, text.Length - 1);
                version = System.Text.Encoding.UTF8.GetString(text, 0, n);
                return result;
            }
        }

        // Fills the existing items cameraInfo[0 .. iNums-1]; the list is neither cleared nor extended.
        public int GetDeviceList(ref List<QuarrinLaserCameraInfoCLR> cameraInfo, ref int iNums)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                if (cameraInfo == null) throw new ArgumentNullException("cameraInfo");
                int size = NativeMethods.MaxDevices * NativeMethods.CameraInfoSize;
                IntPtr native = Marshal.AllocHGlobal(size);
                try {
                    for (int i = 0; i < size; ++i) Marshal.WriteByte(native, i, 0);
                    int count, result;
                    NativeMethods.Check(NativeMethods.qlclr_GetDeviceList(f, native, out count, out result));
                    iNums = count;
                    int copied = Math.Max(0, Math.Min(count, NativeMethods.MaxDevices));
                    for (int i = 0; i < copied; ++i)
                        cameraInfo[i].UnmanagedPtr2ManagedStru(native + i * NativeMethods.CameraInfoSize);
                    return result;
                } finally {
                    Marshal.FreeHGlobal(native);
                }
            }
        }

        public int DeviceConnect(int iDeviceIndex)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return ReplacingSensor((IntPtr record, out int result) =>
                    NativeMethods.qlclr_DeviceConnect(f, record, iDeviceIndex, out result));
            }
        }

        // The calibration values into para[0..] (17 on success, none on failure); para must be long enough.
        public int GetPara(ref double[] para)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                if (para == null) throw new ArgumentNullException("para");
                double[] values = new double[32];
                int count, result;
                NativeMethods.Check(NativeMethods.qlclr_GetPara(f, values, values.Length, out count, out result));
                if (count > values.Length) {
                    values = new double[count];
                    NativeMethods.Check(NativeMethods.qlclr_GetPara(f, values, values.Length, out count, out result));
                }
                for (int i = 0; i < count && i < values.Length; ++i) para[i] = values[i];
                return result;
            }
        }

        public int ResetUserSettingData()
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_ResetUserSettingData(f, out result));
                return result;
            }
        }

        public int LoadUserSettingData(string filePath)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return WithPath(filePath, "filePath", path => {
                    int result;
                    NativeMethods.Check(NativeMethods.qlclr_LoadUserSettingData(f, path, out result));
                    return result;
                });
            }
        }

        public int SaveUserSettingData(string filePath)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return WithPath(filePath, "filePath", path => {
                    int result;
                    NativeMethods.Check(NativeMethods.qlclr_SaveUserSettingData(f, path, out result));
                    return result;
                });
            }
        }

        public int SetZaxisRange(int min, int max)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetZaxisRange(f, min, max, out result));
                return result;
            }
        }

        public int GetZaxisRange(ref int min, ref int max)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int a = 0, b = 0, result;
                NativeMethods.Check(NativeMethods.qlclr_GetZaxisRange(f, ref a, ref b, out result));
                min = a;
                max = b;
                return result;
            }
        }

        public int SetProjectLight(int level)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetProjectLight(f, level, out result));
                return result;
            }
        }

        public int GetProjectLight(ref int level)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int value = 0, result;
                NativeMethods.Check(NativeMethods.qlclr_GetProjectLight(f, ref value, out result));
                level = value;
                return result;
            }
        }

        public int GetExposureTime(ref double exposureTime)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                double value = 0;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_GetExposureTime(f, ref value, out result));
                exposureTime = value;
                return result;
            }
        }

        public int SetExposureTime(double exposureTime)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetExposureTime(f, exposureTime, out result));
                return result;
            }
        }

        public int SetAlgoMode(int flag)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetAlgoMode(f, flag, out result));
                return result;
            }
        }

        public int SetHDR(double exposureTime1, double exposureTime2, bool isOpen)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(
                    NativeMethods.qlclr_SetHDR(f, exposureTime1, exposureTime2, Flag(isOpen), out result));
                return result;
            }
        }

        public int GetHDR(ref double exposureTime1, ref double exposureTime2)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                double a = 0, b = 0;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_GetHDR(f, ref a, ref b, out result));
                exposureTime1 = a;
                exposureTime2 = b;
                return result;
            }
        }

        public int SetOutlierDetect(int window, float threshold, bool isOpen)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(
                    NativeMethods.qlclr_SetOutlierDetect(f, window, threshold, Flag(isOpen), out result));
                return result;
            }
        }

        public int SetFilter1(int window, bool isOpen)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetFilter1(f, window, Flag(isOpen), out result));
                return result;
            }
        }

        public int SetFilter2(int window, bool isOpen)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetFilter2(f, window, Flag(isOpen), out result));
                return result;
            }
        }

        // The three profile filters work on a native copy of resultCLR's points and write the filtered X, Y, Z
        // back into its arrays; mask, image positions, image and counts stay as they are.
        public int CloudOutlierDetect(QuarrinLaserResultCLR resultCLR, int window, float threshold)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return FilterThroughNativeCopy(resultCLR, (IntPtr record, out int result) =>
                    NativeMethods.qlclr_CloudOutlierDetect(f, record, window, threshold, out result));
            }
        }

        public int CloudFilter1(QuarrinLaserResultCLR resultCLR, int window)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return FilterThroughNativeCopy(resultCLR, (IntPtr record, out int result) =>
                    NativeMethods.qlclr_CloudFilter1(f, record, window, out result));
            }
        }

        public int CloudFilter2(QuarrinLaserResultCLR resultCLR, int window)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return FilterThroughNativeCopy(resultCLR, (IntPtr record, out int result) =>
                    NativeMethods.qlclr_CloudFilter2(f, record, window, out result));
            }
        }

        public int SetDownsampling(float rate, bool isOpen)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetDownsampling(f, rate, Flag(isOpen), out result));
                return result;
            }
        }

        public int GetImageResolution(ref int width, ref int height)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int w = 0, h = 0, result;
                NativeMethods.Check(NativeMethods.qlclr_GetImageResolution(f, ref w, ref h, out result));
                width = w;
                height = h;
                return result;
            }
        }

        public int GetDevTemperature(ref float devTemperature)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                float value = 0;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_GetDevTemperature(f, ref value, out result));
                devTemperature = value;
                return result;
            }
        }

        public int SetROI(int offsetX, int offsetY, int width, int height, bool isOpen)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(
                    NativeMethods.qlclr_SetROI(f, offsetX, offsetY, width, height, Flag(isOpen), out result));
                return result;
            }
        }

        public int SetCaptureMode(int flag)
        {
            using (var call = Enter())
            lock (startGate) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetCaptureMode(f, flag, out result));
                return result;
            }
        }

        // Reconstructs one profile; GetRestructionResult copies it out.
        public int SingleRestruction(int flag)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return FillingRecord((IntPtr record, out int result) =>
                    NativeMethods.qlclr_SingleRestruction(f, record, flag, out result), true);
            }
        }

        public int ContinuousRestructionStart(int flag)
        {
            using (var call = Enter())
            lock (startGate) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_ContinuousRestructionStart(f, flag, out result));
                return result;
            }
        }

        public int ContinuousRestructionStop()
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_ContinuousRestructionStop(f, out result));
                return result;
            }
        }

        // Waits up to ctime ms for the next continuous result; GetRestructionResult copies it out.
        public int CaptureFrame(int ctime)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return FillingRecord((IntPtr record, out int result) =>
                    NativeMethods.qlclr_CaptureFrame(f, record, ctime, out result), false);
            }
        }

        // Copies the profile of the last SingleRestruction or CaptureFrame into resultCLR, whose arrays must be
        // large enough (size it from GetImageResolution). Without one, or once its sensor is gone, the copy is
        // empty: width and height 0.
        public unsafe int GetRestructionResult(ref QuarrinLaserResultCLR resultCLR)
        {
            using (Enter())
            lock (resultGate)
            lock (recordGate) {
                if (resultCLR == null) throw new ArgumentNullException("resultCLR");
                NativeResult* source = (NativeResult*)pResult;
                IntPtr buffers = IntPtr.Zero;
                try {
                    IntPtr record;
                    NativeMethods.Check(
                        NativeMethods.qlclr_BuffersCreate(source->iWidth, source->iHeight, out buffers, out record));
                    NativeMethods.Check(NativeMethods.qlclr_BuffersCopyFrom(buffers, pResult));
                    resultCLR.UnmanagedPtr2ManagedStru(record);
                    resultCLR.nPointNum = source->nPointNum;
                    resultCLR.nFrameNum = source->nFrameNum;
                } finally {
                    NativeMethods.qlclr_BuffersFree(buffers);
                }
                return 0;
            }
        }

        public int SetCloudBufferNum(int num)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_SetCloudBufferNum(f, num, out result));
                return result;
            }
        }

        public int ClearCloudBuffer()
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                int result;
                NativeMethods.Check(NativeMethods.qlclr_ClearCloudBuffer(f, out result));
                return result;
            }
        }

        // Copies the ring's results into the existing items result[0 .. iNums-1], whose arrays must be large
        // enough; the list is neither cleared nor extended.
        public unsafe int GetCloudBuffer(ref List<QuarrinLaserResultCLR> result, ref int iNums)
        {
            // The SDK's copies it hands out stay only until the next GetCloudBuffer or a disconnect.
            using (var call = Enter())
            lock (recordGate) {
                IntPtr f = call.Facade;
                if (result == null) throw new ArgumentNullException("result");
                IntPtr list = IntPtr.Zero;
                try {
                    IntPtr records;
                    int count, code;
                    NativeMethods.Check(
                        NativeMethods.qlclr_GetCloudBuffer(f, out list, out records, out count, out code));
                    iNums = count;
                    NativeResult* first = (NativeResult*)records;
                    for (int i = 0; i < count; ++i) result[i].UnmanagedPtr2ManagedStru((IntPtr)(first + i));
                    return code;
                } finally {
                    NativeMethods.qlclr_RecordListFree(list);
                }
            }
        }

        public int Record3DCloud(string filePath, int flag, float para)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return WithPath(filePath, "filePath", path => {
                    int result;
                    NativeMethods.Check(NativeMethods.qlclr_Record3DCloud(f, path, flag, para, out result));
                    return result;
                });
            }
        }

        // On success replaces cloud's content by the recorded points in order; on failure leaves it untouched.
        public unsafe int GetRecord3DCloud(ref List<Tuple<float, float, float>> cloud)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                if (cloud == null) throw new ArgumentNullException("cloud");
                IntPtr owner = IntPtr.Zero;
                try {
                    IntPtr points;
                    int count, result;
                    NativeMethods.Check(
                        NativeMethods.qlclr_GetRecord3DCloud(f, out owner, out points, out count, out result));
                    if (result != 0) return result;
                    float* p = (float*)points;
                    cloud.Clear();
                    cloud.Capacity = Math.Max(cloud.Capacity, count);
                    for (int i = 0; i < count; ++i, p += 3) cloud.Add(Tuple.Create(p[0], p[1], p[2]));
                    return 0;
                } finally {
                    NativeMethods.qlclr_CloudFree(owner);
                }
            }
        }

        // Writes X, Y, Z and mask of resultCLR as a point cloud (.pcd, .ply or .txt).
        public unsafe int Save3DCloud(string filePath, QuarrinLaserResultCLR resultCLR, int flag)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                if (resultCLR == null) throw new ArgumentNullException("resultCLR");
                return WithPath(filePath, "filePath", path => WithNativeCopy(resultCLR, record => {
                    NativeResult* r = (NativeResult*)record;
                    for (int i = 0; i < resultCLR.iWidth; ++i) {
                        r->pointx[i] = resultCLR.pointx[i];
                        r->pointy[i] = resultCLR.pointy[i];
                        r->pointz[i] = resultCLR.pointz[i];
                        r->mask[i] = (byte)(resultCLR.mask[i] ? 1 : 0);
                    }
                    r->nPointNum = resultCLR.nPointNum;
                    int result;
                    NativeMethods.Check(NativeMethods.qlclr_Save3DCloud(f, path, record, flag, out result));
                    return result;
                }));
            }
        }

        // Writes the gray image of resultCLR (.bmp, .png or .jpg).
        public unsafe int SaveGrayMap(string filePath, QuarrinLaserResultCLR resultCLR)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                if (resultCLR == null) throw new ArgumentNullException("resultCLR");
                return WithPath(filePath, "filePath", path => WithNativeCopy(resultCLR, record => {
                    NativeResult* r = (NativeResult*)record;
                    long pixels = (long)resultCLR.iWidth * resultCLR.iHeight;
                    for (long i = 0; i < pixels; ++i) r->GraySrcMap[i] = resultCLR.GraySrcMap[i];
                    int result;
                    NativeMethods.Check(NativeMethods.qlclr_SaveGrayMap(f, path, record, out result));
                    return result;
                }));
            }
        }

        // The current camera image, width x height bytes of the current image size, into imgBuffer.
        public int CameraOut(ref byte[] imgBuffer)
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                if (imgBuffer == null) throw new ArgumentNullException("imgBuffer");
                int width = 0, height = 0, ignored;
                NativeMethods.Check(NativeMethods.qlclr_GetImageResolution(f, ref width, ref height, out ignored));
                // A whole zeroed frame: the size may change before the image comes, and a failed call leaves zeros.
                byte[] frame = new byte[NativeMethods.MaxWidth * NativeMethods.MaxHeight];
                int result;
                NativeMethods.Check(NativeMethods.qlclr_CameraOut(f, frame, out result));
                long n = Math.Min(Math.Max(0L, (long)width * height), frame.Length);
                for (long i = 0; i < n; ++i) imgBuffer[i] = frame[i];
                return result;
            }
        }

        public int DeviceUnInit()
        {
            using (var call = Enter()) {
                IntPtr f = call.Facade;
                return ReplacingSensor((IntPtr record, out int result) =>
                    NativeMethods.qlclr_DeviceUnInit(f, record, out result));
            }
        }

        // Ends a running acquisition, so that a CaptureFrame waiting on another thread returns -116 at once,
        // waits for the calls under way, then shuts the sensor down (threads stopped, laser off, camera closed)
        // and frees the native objects. Every call after it throws ObjectDisposedException.
        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        protected virtual void Dispose(bool disposing)
        {
            if (!disposing) return;
            IntPtr facade;
            lock (gate) {
                facade = disposed ? IntPtr.Zero : pQuarrinLaserSDK;
                disposed = true;
                // The stop counts as a call: a second Dispose waits for it before the facade goes.
                if (facade != IntPtr.Zero) ++callsInside;
            }
            if (facade != IntPtr.Zero) {
                try {
                    NativeMethods.qlclr_StopAcquisition(facade);
                } finally {
                    Leave();
                }
            }
            lock (gate) {
                while (callsInside > 0) Monitor.Wait(gate);
                if (pQuarrinLaserSDK != IntPtr.Zero) {
                    NativeMethods.qlclr_Destroy(pQuarrinLaserSDK);
                    pQuarrinLaserSDK = IntPtr.Zero;
                }
                if (pResult != IntPtr.Zero) {
                    NativeMethods.qlclr_ResultFree(pResult);
                    pResult = IntPtr.Zero;
                }
                if (pFill != IntPtr.Zero) {
                    NativeMethods.qlclr_ResultFree(pFill);
                    pFill = IntPtr.Zero;
                }
                NativeMethods.qlclr_BuffersFree(singleCopy);
                singleCopy = IntPtr.Zero;
            }
        }

        // One call under way: the native objects stay until it has left.
        private struct Call : IDisposable
        {
            private readonly QuarrinLaserDLL owner;
            public readonly IntPtr Facade;

            public Call(QuarrinLaserDLL owner, IntPtr facade)
            {
                this.owner = owner;
                Facade = facade;
            }

            public void Dispose()
            {
                owner.Leave();
            }
        }

        private Call Enter()
        {
            lock (gate) {
                if (disposed) throw new ObjectDisposedException(GetType().FullName);
                ++callsInside;
                return new Call(this, pQuarrinLaserSDK);
            }
        }

        private void Leave()
        {
            lock (gate) {
                if (--callsInside == 0 && disposed) Monitor.PulseAll(gate);
            }
        }

        // SingleRestruction and CaptureFrame: the SDK fills pFill, which becomes the handed-out record (a single
        // result through a copy) unless a connect or disconnect meanwhile freed the buffers it points into.
        private int FillingRecord(RecordCall fill, bool copySingle)
        {
            lock (resultGate) {
                if (!copySingle) return FillingRecordLocked(fill, false);
                lock (startGate) return FillingRecordLocked(fill, true);
            }
        }

        private unsafe int FillingRecordLocked(RecordCall fill, bool copySingle)
        {
            int generation;
            lock (recordGate) {
                *(NativeResult*)pFill = *(NativeResult*)pResult;
                generation = sensorGeneration;
            }
            int result;
            NativeMethods.Check(fill(pFill, out result));
            lock (recordGate) {
                if (generation != sensorGeneration) return result;
                if (copySingle && result == 0) {
                    if (singleCopy == IntPtr.Zero)
                        NativeMethods.Check(NativeMethods.qlclr_BuffersCreate(
                            NativeMethods.MaxWidth, NativeMethods.MaxHeight, out singleCopy, out singleCopyRecord));
                    NativeMethods.Check(NativeMethods.qlclr_BuffersCopyResult(singleCopy, pFill));
                    *(NativeResult*)pResult = *(NativeResult*)singleCopyRecord;
                } else {
                    *(NativeResult*)pResult = *(NativeResult*)pFill;
                }
            }
            return result;
        }

        // DeviceConnect and DeviceUnInit may free the buffers pResult points into (the glue then clears it): a
        // record filled meanwhile is dropped.
        private int ReplacingSensor(RecordCall call)
        {
            lock (recordGate) {
                ++sensorGeneration;
                int result;
                NativeMethods.Check(call(pResult, out result));
                return result;
            }
        }

        private static int Flag(bool value)
        {
            return value ? 1 : 0;
        }

        private static int WithPath(string filePath, string name, Func<IntPtr, int> call)
        {
            if (filePath == null) throw new ArgumentNullException(name);
            // The native side reads up to the first NUL: a path holding one would name another file.
            if (filePath.IndexOf('\0') >= 0) throw new ArgumentException("The path contains a NUL character.", name);
            IntPtr path = AnsiString.ManagedString2UnmanagedAnsiString(filePath);
            try {
                return call(path);
            } finally {
                Marshal.FreeHGlobal(path);
            }
        }

        // A temporary native result of resultCLR's size, carrying its width, height and point count.
        private static unsafe int WithNativeCopy(QuarrinLaserResultCLR resultCLR, Func<IntPtr, int> call)
        {
            if (resultCLR.iWidth < 0 || resultCLR.iHeight < 0)
                throw new ArgumentOutOfRangeException("resultCLR", "iWidth and iHeight must not be negative.");
            IntPtr buffers = IntPtr.Zero;
            try {
                IntPtr record;
                NativeMethods.Check(
                    NativeMethods.qlclr_BuffersCreate(resultCLR.iWidth, resultCLR.iHeight, out buffers, out record));
                NativeResult* r = (NativeResult*)record;
                r->iWidth = resultCLR.iWidth;
                r->iHeight = resultCLR.iHeight;
                r->nPointNum = resultCLR.nPointNum;
                return call(record);
            } finally {
                NativeMethods.qlclr_BuffersFree(buffers);
            }
        }

        private unsafe int FilterThroughNativeCopy(QuarrinLaserResultCLR resultCLR, RecordCall filter)
        {
            if (resultCLR == null) throw new ArgumentNullException("resultCLR");
            return WithNativeCopy(resultCLR, record => {
                NativeResult* r = (NativeResult*)record;
                int w = resultCLR.iWidth;
                for (int i = 0; i < w; ++i) {
                    r->pointx[i] = resultCLR.pointx[i];
                    r->pointy[i] = resultCLR.pointy[i];
                    r->pointz[i] = resultCLR.pointz[i];
                    r->mask[i] = (byte)(resultCLR.mask[i] ? 1 : 0);
                }
                int result;
                NativeMethods.Check(filter(record, out result));
                for (int i = 0; i < w; ++i) {
                    resultCLR.pointx[i] = r->pointx[i];
                    resultCLR.pointy[i] = r->pointy[i];
                    resultCLR.pointz[i] = r->pointz[i];
                }
                return result;
            });
        }
    }
}
