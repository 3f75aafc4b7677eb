using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Dll_CSharp
{
    // Text to and from the SDK. The local 8-bit encoding on Linux is UTF-8; bytes that do not decode become
    // replacement characters rather than failing.
    internal static class AnsiString
    {
        private static readonly Encoding Local = new UTF8Encoding(false, false);

        // A new NUL-terminated native copy (free it with Marshal.FreeHGlobal); null gives IntPtr.Zero.
        internal static IntPtr ManagedString2UnmanagedAnsiString(string text)
        {
            if (text == null) return IntPtr.Zero;
            byte[] bytes = Local.GetBytes(text);
            IntPtr native = Marshal.AllocHGlobal(bytes.Length + 1);
            Marshal.Copy(bytes, 0, native, bytes.Length);
            Marshal.WriteByte(native, bytes.Length, 0);
            return native;
        }

        // Text up to its first NUL, reading at most maxBytes bytes (negative: no limit).
        internal static unsafe string UnmanagedToManagedAnsiString(IntPtr native, int maxBytes = -1)
        {
            if (native == IntPtr.Zero) return null;
            byte* p = (byte*)native;
            int n = 0;
            while ((maxBytes < 0 || n < maxBytes) && p[n] != 0) ++n;
            byte[] bytes = new byte[n];
            for (int i = 0; i < n; ++i) bytes[i] = p[i];
            return Local.GetString(bytes);
        }
    }
}
