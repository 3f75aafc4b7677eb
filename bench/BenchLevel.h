#pragma once
// A benchmark's vector level, held while it runs and given back when it ends: the level is process-wide, and
// the next benchmark must start from the one the process had.
#include "CpuLevel.h"

#include <benchmark/benchmark.h>

class BenchLevel {
public:
    BenchLevel(benchmark::State& state, qlcpu::CpuLevel wanted) : before_(qlcpu::level())
    {
        ok_ = qlcpu::setLevel(wanted) == wanted;
        if (!ok_) state.SkipWithError("vector level not available here");
    }
    ~BenchLevel() { qlcpu::setLevel(before_); }
    BenchLevel(const BenchLevel&) = delete;
    BenchLevel& operator=(const BenchLevel&) = delete;

    // False when the machine lacks the level; the benchmark is then skipped and must return.
    bool ok() const { return ok_; }

private:
    qlcpu::CpuLevel before_;
    bool ok_ = false;
};
