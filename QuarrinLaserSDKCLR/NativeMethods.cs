using System;
using System.Runtime.InteropServices;

namespace Dll_CSharp
{
    // Entry points of the native glue library (libQuarrinLaserSDKCLRGlue.so beside this assembly). Each returns
    // a glue status; the SDK's own code comes back in `result`.
    internal static class NativeMethods
    {
        private const string Glue = "QuarrinLaserSDKCLRGlue";

        internal const int MaxDevices = 10;
        internal const int CameraInfoSize = 68;
        internal const int MaxWidth = 1920;
        internal const int MaxHeight = 1200;

        private const int GlueOk = 0;
        private const int GlueOutOfMemory = 1;
        private const int GlueInvalidArgument = 3;

        internal static void Check(int glueStatus)
        {
            switch (glueStatus) {
            case GlueOk:
                return;
            case GlueOutOfMemory:
                throw new OutOfMemoryException("The laser SDK ran out of native memory.");
            case GlueInvalidArgument:
                throw new ArgumentException("The laser SDK was handed an invalid native argument.");
            default:
                throw new InvalidOperationException("The laser SDK failed with a native error.");
            }
        }

        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_Create(out IntPtr facade);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qlclr_Destroy(IntPtr facade);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_StopAcquisition(IntPtr facade);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qlclr_StopAllAcquisitions();
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_ResultCreate(out IntPtr record);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qlclr_ResultFree(IntPtr record);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_BuffersCreate(int width, int height, out IntPtr buffers, out IntPtr record);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_BuffersCopyFrom(IntPtr buffers, IntPtr source);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_BuffersCopyResult(IntPtr buffers, IntPtr source);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qlclr_BuffersFree(IntPtr buffers);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qlclr_RecordListFree(IntPtr list);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void qlclr_CloudFree(IntPtr cloud);

        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetSdkVersionString(IntPtr f, [Out] byte[] text, int capacity, out int length,
                                                             out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetDeviceList(IntPtr f, IntPtr cameraInfo, out int iNums, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_DeviceConnect(IntPtr f, IntPtr record, int iDeviceIndex, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetPara(IntPtr f, [Out] double[] para, int capacity, out int count,
                                                 out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_ResetUserSettingData(IntPtr f, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_LoadUserSettingData(IntPtr f, IntPtr filePath, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SaveUserSettingData(IntPtr f, IntPtr filePath, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetZaxisRange(IntPtr f, int min, int max, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetZaxisRange(IntPtr f, ref int min, ref int max, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetProjectLight(IntPtr f, int level, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetProjectLight(IntPtr f, ref int level, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetExposureTime(IntPtr f, ref double exposureTime, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetExposureTime(IntPtr f, double exposureTime, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetAlgoMode(IntPtr f, int flag, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetHDR(IntPtr f, double exposureTime1, double exposureTime2, int isOpen,
                                                out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetHDR(IntPtr f, ref double exposureTime1, ref double exposureTime2,
                                                out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetOutlierDetect(IntPtr f, int window, float threshold, int isOpen,
                                                          out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetFilter1(IntPtr f, int window, int isOpen, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetFilter2(IntPtr f, int window, int isOpen, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_CloudOutlierDetect(IntPtr f, IntPtr record, int window, float threshold,
                                                            out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_CloudFilter1(IntPtr f, IntPtr record, int window, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_CloudFilter2(IntPtr f, IntPtr record, int window, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetDownsampling(IntPtr f, float rate, int isOpen, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetImageResolution(IntPtr f, ref int width, ref int height, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetDevTemperature(IntPtr f, ref float devTemperature, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetROI(IntPtr f, int offsetX, int offsetY, int width, int height,
                                                int isOpen, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetCaptureMode(IntPtr f, int flag, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SingleRestruction(IntPtr f, IntPtr record, int flag, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_ContinuousRestructionStart(IntPtr f, int flag, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_ContinuousRestructionStop(IntPtr f, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_CaptureFrame(IntPtr f, IntPtr record, int ctime, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SetCloudBufferNum(IntPtr f, int num, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_ClearCloudBuffer(IntPtr f, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetCloudBuffer(IntPtr f, out IntPtr list, out IntPtr records, out int count,
                                                        out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_Record3DCloud(IntPtr f, IntPtr filePath, int flag, float para,
                                                       out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_GetRecord3DCloud(IntPtr f, out IntPtr cloud, out IntPtr points, out int count,
                                                          out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_Save3DCloud(IntPtr f, IntPtr filePath, IntPtr record, int flag,
                                                     out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_SaveGrayMap(IntPtr f, IntPtr filePath, IntPtr record, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_CameraOut(IntPtr f, [Out] byte[] imgBuffer, out int result);
        [DllImport(Glue, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int qlclr_DeviceUnInit(IntPtr f, IntPtr record, out int result);
    }
}
