// The process's vector level for tests that check each kernel variant against the plain loop.
#ifndef QL_TESTS_CPU_LEVEL_H
#define QL_TESTS_CPU_LEVEL_H

#include "CpuLevel.h"

// Sets the level (lowered to what the machine and QUARRIN_MAX_CPU_LEVEL allow); returns the level in force.
inline int useCpuLevel(int level) { return static_cast<int>(qlcpu::setLevel(static_cast<qlcpu::CpuLevel>(level))); }

// The highest level this process may run, set in force.
inline int useBestCpuLevel() { return useCpuLevel(static_cast<int>(qlcpu::CpuLevel::Avx512)); }

#endif
