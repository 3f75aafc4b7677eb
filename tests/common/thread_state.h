// Whether another thread of this process has gone to sleep in the kernel: a test that wants a thread to be
// inside a blocking wait before it acts waits for this instead of sleeping a fixed time.
#ifndef QUARRIN_TESTS_THREAD_STATE_H
#define QUARRIN_TESTS_THREAD_STATE_H

#include <fstream>
#include <string>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while the thread sleeps in an interruptible wait (state S of /proc/self/task/<tid>/stat).
inline bool threadAsleep(pid_t tid)
{
    if (tid <= 0) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t name = stat.rfind(')'); // the state follows the command name, which may hold anything
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

#endif
