using System;

namespace Dll_CSharp
{
    // One profile as managed arrays: per column X, Y, Z, validity and image position, and the gray image.
    public class QuarrinLaserResultCLR
    {
        public float[] pointx;
        public float[] pointy;
        public float[] pointz;
        public bool[] mask;
        public int[] posx;
        public int[] posy;
        public byte[] GraySrcMap;
        public int nPointNum;
        public int nFrameNum;
        public int iWidth;
        public int iHeight;

        public QuarrinLaserResultCLR(int w, int h)
        {
            iWidth = w;
            iHeight = h;
            pointx = new float[w];
            pointy = new float[w];
            pointz = new float[w];
            mask = new bool[w];
            posx = new int[w];
            posy = new int[w];
            GraySrcMap = new byte[checked(w * h)];
            nPointNum = 0;
            nFrameNum = 0;
        }

        // Copies a native QuarrinLaserResult into the existing arrays. Arrays shorter than the record raise
        // IndexOutOfRangeException, after iWidth and iHeight have taken the record's size.
        public unsafe void UnmanagedPtr2ManagedStru(IntPtr ptr)
        {
            if (ptr == IntPtr.Zero) return;
            NativeResult* r = (NativeResult*)ptr;
            iWidth = r->iWidth;
            iHeight = r->iHeight;
            int w = r->iWidth;
            for (int i = 0; i < w; ++i) {
                pointx[i] = r->pointx[i];
                pointy[i] = r->pointy[i];
                pointz[i] = r->pointz[i];
                posx[i] = r->posx[i];
                posy[i] = r->posy[i];
                mask[i] = r->mask[i] != 0;
            }
            long pixels = (long)r->iWidth * r->iHeight;
            byte* gray = r->GraySrcMap;
            for (long i = 0; i < pixels; ++i) GraySrcMap[i] = gray[i];
            nPointNum = r->nPointNum;
            nFrameNum = r->nFrameNum;
        }
    }
}
