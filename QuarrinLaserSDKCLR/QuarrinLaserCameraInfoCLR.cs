using System;

namespace Dll_CSharp
{
    // One entry of the device list.
    public class QuarrinLaserCameraInfoCLR
    {
        private const int NameBytes = 32;
        private const int AddressOffset = 32;
        private const int InstanceOffset = 64;

        public string CameraName;
        public string Address;
        public uint uInstance;

        public QuarrinLaserCameraInfoCLR()
        {
        }

        // Copies one native QuarrinLaserCameraInfo; the texts may fill their 32 bytes without a NUL.
        public unsafe void UnmanagedPtr2ManagedStru(IntPtr ptr)
        {
            if (ptr == IntPtr.Zero) return;
            byte* p = (byte*)ptr;
            CameraName = AnsiString.UnmanagedToManagedAnsiString(ptr, NameBytes);
            Address = AnsiString.UnmanagedToManagedAnsiString((IntPtr)(p + AddressOffset), NameBytes);
            uInstance = *(uint*)(p + InstanceOffset);
        }
    }
}
