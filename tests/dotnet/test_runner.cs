// Console runner of the binding's tests: every public method marked [Test] of every class in this program
// runs on a fresh instance of its class (disposed afterwards when IDisposable). Prints one line per test and
// then "N passed, N failed"; exits 1 when a test failed. Arguments choose tests by their names: a test runs when
// its name contains one of the plain arguments (any, when there are none) and none of those after a '-'.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

namespace QuarrinLaserSDKCLRTests
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class TestAttribute : Attribute
    {
    }

    public sealed class AssertionFailed : Exception
    {
        public AssertionFailed(string message) : base(message)
        {
        }
    }

    public static class Assert
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new AssertionFailed(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new AssertionFailed(what + ": expected <" + expected + ">, got <" + actual + ">");
        }

        public static void SequenceEqual<T>(IList<T> expected, IList<T> actual, string what)
        {
            Equal(expected.Count, actual.Count, what + " (length)");
            for (int i = 0; i < expected.Count; ++i) {
                if (!EqualityComparer<T>.Default.Equals(expected[i], actual[i]))
                    throw new AssertionFailed(what + ": differs at " + i + ": expected <" + expected[i] + ">, got <" +
                                              actual[i] + ">");
            }
        }

        public static TException Throws<TException>(Action action, string what) where TException : Exception
        {
            try {
                action();
            } catch (TException e) {
                if (e.GetType() != typeof(TException))
                    throw new AssertionFailed(what + ": expected " + typeof(TException).Name + ", got " +
                                              e.GetType().Name);
                return e;
            } catch (Exception e) {
                throw new AssertionFailed(what + ": expected " + typeof(TException).Name + ", got " +
                                          e.GetType().Name + ": " + e.Message);
            }
            throw new AssertionFailed(what + ": expected " + typeof(TException).Name + ", nothing was thrown");
        }
    }

    public static class TestRunner
    {
        public static int Main(string[] args)
        {
            var include = args.Where(a => !a.StartsWith("-", StringComparison.Ordinal)).ToList();
            var exclude = args.Where(a => a.StartsWith("-", StringComparison.Ordinal)).Select(a => a.Substring(1)).ToList();
            var tests = typeof(TestRunner).Assembly.GetTypes()
                            .Where(t => t.IsClass && !t.IsAbstract)
                            .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.Instance)
                                                 .Where(m => m.IsDefined(typeof(TestAttribute), false))
                                                 .Select(m => new { Type = t, Method = m }))
                            .OrderBy(x => x.Type.Name, StringComparer.Ordinal)
                            .ThenBy(x => x.Method.MetadataToken)
                            .ToList();
            int passed = 0, failed = 0;
            foreach (var test in tests) {
                string name = test.Type.Name + "." + test.Method.Name;
                if (include.Count > 0 && !include.Any(f => name.IndexOf(f, StringComparison.Ordinal) >= 0)) continue;
                if (exclude.Any(f => name.IndexOf(f, StringComparison.Ordinal) >= 0)) continue;
                Exception failure = Run(test.Type, test.Method);
                if (failure == null) {
                    ++passed;
                    Console.WriteLine("ok    " + name);
                } else {
                    ++failed;
                    Console.WriteLine("FAIL  " + name + ": " + Describe(failure));
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }

        private static Exception Run(Type type, MethodInfo method)
        {
            object instance = null;
            Exception failure = null;
            try {
                instance = Activator.CreateInstance(type);
                method.Invoke(instance, null);
            } catch (TargetInvocationException e) {
                failure = e.InnerException ?? e;
            } catch (Exception e) {
                failure = e;
            }
            try {
                var disposable = instance as IDisposable;
                if (disposable != null) disposable.Dispose();
            } catch (Exception e) {
                if (failure == null) failure = e;
            }
            return failure;
        }

        private static string Describe(Exception e)
        {
            if (e is AssertionFailed) return e.Message;
            return e.GetType().Name + ": " + e.Message + "\n" + e.StackTrace;
        }
    }
}
