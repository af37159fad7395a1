// The waiting policy's decisions on a clock, a run delay and processors
// that the test sets through the platform seam: when the machine has
// processors to spare, how the gauge backs off, the quota, the players'
// pace, and how long a spin may last.  The clock moves by one tick on every
// read, so that a spin that is never ready still ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "Platform.h"
#include "WaitPolicy.h"

namespace {

std::atomic<int64_t> s_ticks{0};
std::atomic<int64_t> s_runDelayNs{0};

int64_t FakeCounter() { return s_ticks.fetch_add(1); }
int64_t FakeRunDelay() { return s_runDelayNs.load(); }

int64_t TickNs() { return 1000000000 / Platform::PerformanceFrequency(); }
void SetClockNs(int64_t ns) { s_ticks = ns / TickNs(); }

constexpr int64_t MS = 1000000;
// The gauge's stretches: a short first one, then longer ones.
constexpr int64_t FIRST_STRETCH_NS = 5 * MS;
constexpr int64_t STRETCH_NS = 50 * MS;
constexpr int64_t PROCESSORS_READ_NS = 1000 * MS;

// Where the clocks of the gauge's rows start: an ordinary uptime, and one
// so long that a stretch counted from the clock's zero, in percent, would be
// past int64.
constexpr int64_t START_CLOCKS_NS[] = {3600 * 1000 * MS, int64_t(1) << 62};

class WaitPolicyTest : public testing::Test {
protected:
    void SetUp() override {
        s_runDelayNs = 0;
        Platform::SetCounterForTest(FakeCounter);
        Platform::SetRunDelayForTest(FakeRunDelay);
        Platform::SetProcessorsAllowedForTest(8);
    }
    void TearDown() override {
        Platform::SetCounterForTest(nullptr);
        Platform::SetRunDelayForTest(nullptr);
        Platform::SetProcessorsAllowedForTest(0);
    }
};

// Plays the stretches of a gauge's measuring thread on the fake clock.
class GaugeDriver {
public:
    GaugeDriver(LoadGauge& gauge, int64_t startNs) : m_gauge(gauge), m_nowNs(startNs) { MeasureAt(m_nowNs); }

    // A whole stretch in which the thread waited for a processor for the
    // part of it given, in percent; then the gauge measures.
    void Stretch(int64_t waitedPercent) {
        const int64_t length = m_bFirst ? FIRST_STRETCH_NS : STRETCH_NS;
        m_bFirst = false;
        s_runDelayNs += length * waitedPercent / 100;
        MeasureAt(m_nowNs + length);
    }
    void MeasureAt(int64_t ns) {
        m_nowNs = ns;
        SetClockNs(ns);
        m_gauge.Measure();
    }
    int64_t NowNs() const { return m_nowNs; }

private:
    LoadGauge& m_gauge;
    int64_t m_nowNs;
    bool m_bFirst = true;
};

std::string Repeat(char c, int count) { return std::string(count, c); }

// The spare flags after a run of count quiet stretches that needs all of them.
std::string SpareAfter(int count) { return Repeat('0', count - 1) + "1"; }

}  // namespace

// ---------------------------------------------------------------- the gauge

// Stretches: q quiet, b busy (the thread waited for a processor all the
// time); after each, whether the gauge finds processors to spare.
TEST_F(WaitPolicyTest, QuietAndBusyStretchesAndTheBackOff) {
    const struct Case {
        const char* name;
        std::string stretches;
        std::string spare;
    } cases[] = {
        {"two quiet stretches make processors spare", "qqq", "011"},
        {"a busy stretch takes them back", "qqb", "010"},
        {"only a busy stretch after spare ones doubles the quiet ones needed", "qbqqbqqqq", "000" "1" "0" "0001"},
        {"and every one",
         "qqb" + Repeat('q', 4) + "b" + Repeat('q', 8) + "b",
         "010" + SpareAfter(4) + "0" + SpareAfter(8) + "0"},
        {"up to 64",
         "qqb" + Repeat('q', 4) + "b" + Repeat('q', 8) + "b" + Repeat('q', 16) + "b" + Repeat('q', 32) + "b" +
             Repeat('q', 64) + "b" + Repeat('q', 64),
         "010" + SpareAfter(4) + "0" + SpareAfter(8) + "0" + SpareAfter(16) + "0" + SpareAfter(32) + "0" +
             SpareAfter(64) + "0" + SpareAfter(64)},
        {"spare stretches that last bring it back to two",
         "qqb" + Repeat('q', 4) + Repeat('q', 20) + "b" + Repeat('q', 4),
         "010" + SpareAfter(4) + Repeat('1', 20) + "0" + SpareAfter(4)},
        {"but not before the twentieth",
         "qqb" + Repeat('q', 4) + Repeat('q', 19) + "b" + Repeat('q', 8),
         "010" + SpareAfter(4) + Repeat('1', 19) + "0" + SpareAfter(8)},
    };
    for (int64_t start : START_CLOCKS_NS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", clock from " << start << " ns");
            ASSERT_EQ(c.stretches.size(), c.spare.size());
            LoadGauge gauge;
            GaugeDriver driver(gauge, start);
            EXPECT_FALSE(gauge.HasProcessorsToSpare()) << "before a first stretch";
            for (size_t i = 0; i < c.stretches.size(); ++i) {
                driver.Stretch(c.stretches[i] == 'b' ? 100 : 0);
                ASSERT_EQ(gauge.HasProcessorsToSpare(), c.spare[i] == '1') << "after stretch " << i + 1;
            }
        }
    }
}

// How much waiting for a processor a quiet stretch may hold: the match's
// own threads may take a part of the game thread's time on a small machine.
TEST_F(WaitPolicyTest, TheBusyThresholdFollowsTheProcessors) {
    const struct Case {
        int processors;
        int64_t waitedPercent;
        bool quiet;
    } cases[] = {
        {1, 75, true}, {1, 76, false}, {8, 27, true}, {8, 28, false}, {64, 10, true}, {64, 11, false},
    };
    for (int64_t start : START_CLOCKS_NS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.waitedPercent << "% waited");
            Platform::SetProcessorsAllowedForTest(c.processors);
            LoadGauge gauge;
            GaugeDriver driver(gauge, start);
            driver.Stretch(0);
            driver.Stretch(c.waitedPercent);
            EXPECT_EQ(gauge.HasProcessorsToSpare(), c.quiet);
        }
    }
}

TEST_F(WaitPolicyTest, AStretchIsJudgedOnceItIsOver) {
    LoadGauge gauge;
    GaugeDriver driver(gauge, START_CLOCKS_NS[0]);
    driver.Stretch(0);
    driver.Stretch(0);
    ASSERT_TRUE(gauge.HasProcessorsToSpare());
    const int64_t stretchStart = driver.NowNs();
    s_runDelayNs += STRETCH_NS;
    driver.MeasureAt(stretchStart + STRETCH_NS - TickNs());
    EXPECT_TRUE(gauge.HasProcessorsToSpare());
    driver.MeasureAt(stretchStart + STRETCH_NS);
    EXPECT_FALSE(gauge.HasProcessorsToSpare());
}

// The processors and the quota are read at the first measure, then about
// once a second.
TEST_F(WaitPolicyTest, TheProcessorsAndTheQuotaAreReadAboutOnceASecond) {
    LoadGauge gauge;
    EXPECT_EQ(gauge.ProcessorsAllowed(), 1);
    Platform::SetProcessorsAllowedForTest(3, true);
    GaugeDriver driver(gauge, START_CLOCKS_NS[0]);
    EXPECT_EQ(gauge.ProcessorsAllowed(), 3);
    EXPECT_TRUE(gauge.IsQuotaBound());
    const int64_t readNs = driver.NowNs();
    Platform::SetProcessorsAllowedForTest(6);
    driver.MeasureAt(readNs + PROCESSORS_READ_NS - TickNs());
    EXPECT_EQ(gauge.ProcessorsAllowed(), 3);
    EXPECT_TRUE(gauge.IsQuotaBound());
    driver.MeasureAt(readNs + PROCESSORS_READ_NS);
    EXPECT_EQ(gauge.ProcessorsAllowed(), 6);
    EXPECT_FALSE(gauge.IsQuotaBound());
}

// The players set the pace in paced frames, or while their answers come
// more than 1 ms late on average (a sixteenth of each new wait).
TEST_F(WaitPolicyTest, ThePlayersPace) {
    const struct Case {
        const char* name;
        int64_t waitedNs;
        bool paced;
        int frames;
        bool playersPace;
    } cases[] = {
        {"a paced frame", 0, true, 1, true},
        {"a fast frame answered at once", 0, false, 1, false},
        {"ten answers 2 ms late: the mean is just under 1 ms", 2 * MS, false, 10, false},
        {"the eleventh", 2 * MS, false, 1, true},
        {"two more", 2 * MS, false, 2, true},
        {"one prompt answer", 0, false, 1, true},
        {"the second", 0, false, 1, false},
        {"a paced frame whatever the mean", 0, true, 1, true},
    };
    LoadGauge gauge;
    EXPECT_FALSE(gauge.PlayersSetThePace());
    for (const Case& c : cases) {
        for (int frame = 0; frame < c.frames; ++frame) gauge.NoteAnswerWait(c.waitedNs, c.paced);
        EXPECT_EQ(gauge.PlayersSetThePace(), c.playersPace) << c.name;
    }
}

// ---------------------------------------------------------------- spins

namespace {

// Brings the process's gauge to the machine given: its processors and
// quota read anew, then quiet stretches until there are processors to
// spare, or one busy stretch; and the players' pace.  False when the gauge
// does not get there.
bool SetProcessLoad(int processors, bool quota, bool busy, bool playersPace) {
    LoadGauge& load = ProcessLoad();
    Platform::SetProcessorsAllowedForTest(processors, quota);
    // The process's gauge lives as long as the test program: its clock only
    // goes on, whatever the other tests do with theirs.
    static int64_t s_loadNowNs = 0;
    s_loadNowNs += PROCESSORS_READ_NS;
    auto measureAfter = [&load](int64_t lengthNs, int64_t waitedPercent) {
        s_runDelayNs += lengthNs * waitedPercent / 100;
        s_loadNowNs += lengthNs;
        SetClockNs(s_loadNowNs);
        load.Measure();
    };
    measureAfter(0, 0);
    if (busy) {
        measureAfter(STRETCH_NS, 100);
    } else {
        for (int stretch = 0; stretch < 200 && !load.HasProcessorsToSpare(); ++stretch) measureAfter(STRETCH_NS, 0);
    }
    // Enough prompt answers to bring the mean down from any earlier wait.
    for (int frame = 0; frame < 400; ++frame) load.NoteAnswerWait(0, false);
    load.NoteAnswerWait(0, playersPace);
    return load.ProcessorsAllowed() == processors && load.IsQuotaBound() == quota &&
           load.HasProcessorsToSpare() == !busy && load.PlayersSetThePace() == playersPace;
}

// Spins until the clock reaches readyAfterUs ticks from now; whether the
// spin saw it, and the ticks it took.
bool TimedSpin(SpinPolicy& spin, int64_t readyAfterUs, int64_t& spunUs) {
    const int64_t start = s_ticks.load();
    const int64_t readyAt = start + readyAfterUs;
    const bool ready = spin.Spin([readyAt] { return s_ticks.load() >= readyAt; });
    // A spin that gives up has read the clock once more.
    spunUs = s_ticks.load() - start - (ready ? 0 : 1);
    if (!ready) s_ticks = readyAt;
    return ready;
}

}  // namespace

// Whether the machine lets a place spin at all.
TEST_F(WaitPolicyTest, ASpinNeedsSpareProcessorsAndNoQuotaNorPlayersPace) {
    const struct Case {
        const char* name;
        int processors;
        bool quota;
        bool busy;
        bool playersPace;
        int needed;
        bool allowed;
    } cases[] = {
        {"processors to spare", 8, false, false, false, 2, true},
        {"as many as the place needs", 3, false, false, false, 3, true},
        {"fewer than it needs", 2, false, false, false, 3, false},
        {"a quota", 8, true, false, false, 2, false},
        {"a busy machine", 8, false, true, false, 2, false},
        {"players that set the pace", 8, false, false, true, 2, false},
        {"processors to spare again", 8, false, false, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetProcessLoad(c.processors, c.quota, c.busy, c.playersPace));
        EXPECT_EQ(SpinPolicy::IsAllowed(c.needed), c.allowed);
        SpinPolicy spin(100, c.needed);
        int64_t spunUs = -1;
        EXPECT_FALSE(TimedSpin(spin, 1000, spunUs));
        EXPECT_EQ(spunUs, c.allowed ? 100 : 0);
    }
}

// A spin follows the place's recent waits: after a wait that the longest
// spin (100 us here) would have covered, the next may be twice as long, plus
// a microsecond; after a longer one it is halved.
TEST_F(WaitPolicyTest, ASpinGrowsAfterShortWaitsAndHalvesAfterLongOnes) {
    const struct Case {
        const char* name;
        int64_t readyAfterUs;  // the wait, from the start of the spin
        int64_t spinUs;        // how long the spin lasts before it gives up
        int times;
    } cases[] = {
        {"a wait within the spin", 30, 100, 1},
        {"a wait past the longest spin", 150, 100, 1},
        {"halved", 150, 50, 1},
        {"halved again, then a short wait", 20, 25, 1},
        {"twice as long plus 1 us; a wait past the spin but within the longest", 60, 51, 1},
        {"the longest, which a wait of just that covers", 100, 100, 1},
        {"a wait 1 us longer", 101, 100, 1},
        {"long waits", 1000, 50, 1},
        {"", 1000, 25, 1},
        {"", 1000, 13, 1},
        {"", 1000, 7, 1},
        {"", 1000, 4, 1},
        {"", 1000, 2, 1},
        {"under a microsecond, down to 1 ns", 1000, 1, 10},
        {"no spin at all", 1000, 0, 1},
        {"growing from nothing", 2, 0, 1},
        {"", 2, 1, 1},
        {"", 5, 3, 1},
        {"", 10, 7, 1},
        {"", 20, 15, 1},
        {"", 40, 31, 1},
        {"", 90, 63, 1},
        {"back at the longest", 1, 100, 1},
    };
    ASSERT_TRUE(SetProcessLoad(8, false, false, false));
    SpinPolicy spin(100, 2);
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        for (int time = 0; time < c.times; ++time) {
            SCOPED_TRACE(testing::Message() << "row " << row << " " << c.name << ", time " << time + 1);
            int64_t spunUs = -1;
            const bool ready = TimedSpin(spin, c.readyAfterUs, spunUs);
            EXPECT_EQ(ready, c.readyAfterUs <= c.spinUs);
            EXPECT_EQ(spunUs, std::min(c.readyAfterUs, c.spinUs));
            spin.Learn();
        }
    }
}
