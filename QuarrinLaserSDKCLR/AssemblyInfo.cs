using System.Reflection;
using System.Runtime.Versioning;

[assembly: AssemblyTitle("QuarrinLaserSDKCLR")]
[assembly: AssemblyDescription(".NET binding of the laser line sensor SDK")]
[assembly: AssemblyProduct("QuarrinLaserSDKCLR")]
// Build and revision numbers are stamped by the compiler at build time.
[assembly: AssemblyVersion("1.0.*")]
[assembly: TargetFramework(".NETFramework,Version=v4.5", FrameworkDisplayName = ".NET Framework 4.5")]
