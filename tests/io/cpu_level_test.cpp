/*
 * Checks how the CPU level is chosen. A cap text can lower a supported level, each level name
 * parses back to its level, and the process level starts at the environment's cap, with setLevel
 * requests held between Plain and that cap.
 */
#include "CpuLevel.h"

#include <gtest/gtest.h>

#include <cstdlib>

using qlcpu::CpuLevel;

TEST(CpuLevel, CapTextLowersTheSupportedLevelAndNeverRaisesIt)
{
    struct Case {
        CpuLevel supported;
        const char* text;
        CpuLevel want;
        bool unknown;
    };
    // Case matching ignores letter case ("SSE2", "Avx512"). A null or empty text and a cap above
    // the supported level leave the supported level. Unrecognised text ("avx", a trailing space,
    // "3") also keeps it but sets the unknown flag.
    const Case cases[] = {
        {CpuLevel::Avx512, nullptr, CpuLevel::Avx512, false},
        {CpuLevel::Avx512, "", CpuLevel::Avx512, false},
        {CpuLevel::Avx512, "plain", CpuLevel::Plain, false},
        {CpuLevel::Avx512, "SSE2", CpuLevel::Sse2, false},
        {CpuLevel::Avx512, "avx2", CpuLevel::Avx2, false},
        {CpuLevel::Avx512, "Avx512", CpuLevel::Avx512, false},
        {CpuLevel::Sse2, "avx512", CpuLevel::Sse2, false},
        {CpuLevel::Avx2, "avx2", CpuLevel::Avx2, false},
        {CpuLevel::Plain, "sse2", CpuLevel::Plain, false},
        {CpuLevel::Avx2, "avx", CpuLevel::Avx2, true},
        {CpuLevel::Avx2, "sse2 ", CpuLevel::Avx2, true},
        {CpuLevel::Avx512, "3", CpuLevel::Avx512, true},
    };
    for (const Case& c : cases) {
        // Starting the flag at the opposite of the expected value shows that cappedLevel really
        // writes it.
        bool unknown = !c.unknown;
        EXPECT_EQ(qlcpu::cappedLevel(c.supported, c.text, &unknown), c.want) << (c.text ? c.text : "(null)");
        EXPECT_EQ(unknown, c.unknown) << (c.text ? c.text : "(null)");
    }
    for (CpuLevel l : {CpuLevel::Plain, CpuLevel::Sse2, CpuLevel::Avx2, CpuLevel::Avx512}) {
        CpuLevel back = CpuLevel::Plain;
        ASSERT_TRUE(qlcpu::parseLevel(qlcpu::levelName(l), back));
        EXPECT_EQ(back, l);
    }
}

// Registered twice by the build: as it is, and with QUARRIN_MAX_CPU_LEVEL=sse2.
TEST(CpuLevel, ProcessLevelFollowsTheEnvironmentAndTheSetterStaysUnderIt)
{
    // Under QUARRIN_MAX_CPU_LEVEL=sse2 this is Sse2, unless the machine supports less.
    const CpuLevel cap = qlcpu::cappedLevel(qlcpu::supportedLevel(), std::getenv("QUARRIN_MAX_CPU_LEVEL"));
    EXPECT_EQ(qlcpu::level(), cap);
    // setLevel returns the level now in effect, so asking for Avx512 yields the cap.
    EXPECT_EQ(qlcpu::setLevel(CpuLevel::Avx512), cap);
    EXPECT_EQ(qlcpu::setLevel(CpuLevel::Plain), CpuLevel::Plain);
    EXPECT_EQ(qlcpu::level(), CpuLevel::Plain);
    // Out-of-range values are clamped: -4 gives Plain and 99 gives the cap.
    EXPECT_EQ(qlcpu::setLevel(static_cast<CpuLevel>(-4)), CpuLevel::Plain);
    EXPECT_EQ(qlcpu::setLevel(static_cast<CpuLevel>(99)), cap);
    EXPECT_EQ(qlcpu::level(), cap);
}
