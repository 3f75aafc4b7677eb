using System.Runtime.InteropServices;

namespace Dll_CSharp
{
    // Mirror of the SDK's QuarrinLaserResult record: the arrays belong to the SDK or to a temporary buffer.
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativeResult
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
}
