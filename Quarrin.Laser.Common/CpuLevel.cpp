/*
 * Picks the process's vector level. supportedLevel probes the processor, environmentCap reads
 * QUARRIN_MAX_CPU_LEVEL once through cappedLevel, and current holds the smaller of the two in an
 * atomic that is set on first use. level reads that atomic, and setLevel stores a new value that
 * stays within the same bound.
 */
#include "CpuLevel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace qlcpu {
namespace {

// The index of each name equals the CpuLevel value, so parseLevel and levelName convert by
// position, and the 4 in their loops is this table's length.
constexpr const char* kNames[] = {"plain", "sse2", "avx2", "avx512"};

int minLevel(int a, int b) { return a < b ? a : b; }

// The cap of the environment, read once.
CpuLevel environmentCap()
{
    // A static local starts only once, even with several threads, so any warning about an unknown
    // name prints at most once.
    static const CpuLevel cap = [] {
        const char* text = std::getenv("QUARRIN_MAX_CPU_LEVEL");
        bool unknown = false;
        // Passing Avx512 makes the result the parsed cap itself, or Avx512 when the text is empty
        // or unknown.
        const CpuLevel capped = cappedLevel(CpuLevel::Avx512, text, &unknown);
        if (unknown)
            std::fprintf(stderr, "QUARRIN_MAX_CPU_LEVEL=%s is not one of plain, sse2, avx2, avx512: ignored\n", text);
        return capped;
    }();
    return cap;
}

std::atomic<int>& current()
{
    static std::atomic<int> value{minLevel(static_cast<int>(supportedLevel()), static_cast<int>(environmentCap()))};
    return value;
}

}  // namespace

CpuLevel supportedLevel()
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    // The Avx512 level needs all five features; without any one of them the Avx2 test decides.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx2"))
        return CpuLevel::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx")) return CpuLevel::Avx2;
    return CpuLevel::Sse2;
#elif defined(__SSE2__)
    return CpuLevel::Sse2;
#else
    return CpuLevel::Plain;
#endif
}

bool parseLevel(const char* text, CpuLevel& level)
{
    if (!text) return false;
    for (int i = 0; i < 4; ++i) {
        if (strcasecmp(text, kNames[i]) == 0) {
            level = static_cast<CpuLevel>(i);
            return true;
        }
    }
    return false;
}

const char* levelName(CpuLevel level)
{
    const int i = static_cast<int>(level);
    return i >= 0 && i < 4 ? kNames[i] : "unknown";
}

CpuLevel cappedLevel(CpuLevel supported, const char* capText, bool* unknown)
{
    if (unknown) *unknown = false;
    if (!capText || !*capText) return supported;
    CpuLevel cap;
    if (!parseLevel(capText, cap)) {
        if (unknown) *unknown = true;
        return supported;
    }
    return static_cast<CpuLevel>(minLevel(static_cast<int>(supported), static_cast<int>(cap)));
}

CpuLevel level() { return static_cast<CpuLevel>(current().load(std::memory_order_relaxed)); }

CpuLevel setLevel(CpuLevel wanted)
{
    const int allowed = minLevel(static_cast<int>(supportedLevel()), static_cast<int>(environmentCap()));
    // A negative wanted level counts as Plain. For example, wanted Avx512 on an avx2 processor
    // with cap sse2 gives allowed 1 and used 1.
    const int used = minLevel(wanted < CpuLevel::Plain ? 0 : static_cast<int>(wanted), allowed);
    current().store(used, std::memory_order_relaxed);
    return static_cast<CpuLevel>(used);
}

}  // namespace qlcpu
