// The vector level of the process: the widest instruction set whose kernels may run, chosen once from the
// processor and capped by QUARRIN_MAX_CPU_LEVEL (plain | sse2 | avx2 | avx512). Every kernel that has vector
// variants asks here, so the SDK and the simulated sensor run at the same level.
#ifndef QUARRIN_CPU_LEVEL_H
#define QUARRIN_CPU_LEVEL_H

namespace qlcpu {

enum class CpuLevel : int {
    Plain = 0,  // portable loops only
    Sse2 = 1,
    Avx2 = 2,   // with AVX
    Avx512 = 3, // F, BW, VL and VBMI
};

// What this processor and this build can run.
CpuLevel supportedLevel();

// The level named by text (case-insensitive); false for anything else.
bool parseLevel(const char* text, CpuLevel& level);
const char* levelName(CpuLevel level);

// The level the kernels use: the supported one capped by the cap text (null or empty: no cap). An unknown
// text caps nothing; *unknown tells it.
CpuLevel cappedLevel(CpuLevel supported, const char* capText, bool* unknown = nullptr);

// The level in force.
CpuLevel level();
inline bool atLeast(CpuLevel wanted) { return static_cast<int>(level()) >= static_cast<int>(wanted); }

// Tests and benchmarks: runs the kernels at the wanted level, lowered to what the processor and the
// environment allow; returns the level now in force. Acts on the library that calls it (the SDK and the camera
// layer each carry the switch; both read the same environment).
CpuLevel setLevel(CpuLevel wanted);

}  // namespace qlcpu

#endif
