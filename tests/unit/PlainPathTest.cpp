// ctest-timeout: 300
// The referee and the plain referee, which takes none of its shortcuts
// (Robot/Shortcuts.h), play the same matches in debug and fast mode: their
// result lines, replay files and log lines must be the same, byte for byte.
// Each match is a test of its own, so that a parallel run spreads them, and
// its two referees play side by side.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

struct MatchCase {
    const char* name;
    const char* player1;
    const char* player2;
};

// Moving robots find new cells and change their lidar every frame; standing
// ones repeat theirs; traders switch bodies, collide and earn money.
const MatchCase MATCHES[] = {
    {"Circlers", "circler", "circler"},
    {"Idlers", "idle", "idle"},
    {"Traders", "trader", "trader"},
    {"TraderAgainstIdle", "trader", "idle"},
};

void PrintTo(const MatchCase& match, std::ostream* out) { *out << match.name; }

class PlainPath : public testing::TestWithParam<MatchCase> {};

}  // namespace

TEST_P(PlainPath, SameMatchWithAndWithoutShortcuts) {
#ifndef ZVREF_PLAIN_PATH
    GTEST_SKIP() << "built without the plain referee (ZV_PLAIN_REFEREE)";
#else
    const std::string player1 = std::string(PLAYER_DIR "/") + GetParam().player1;
    const std::string player2 = std::string(PLAYER_DIR "/") + GetParam().player2;
    const std::vector<MatchRun> runs = PlayWindowlessMatches({
        {MakeTempDir("plain"), {ZVREF_PATH, "-d", "-f"}, player1, player2},
        {MakeTempDir("plain"), {ZVREF_PLAIN_PATH, "-d", "-f"}, player1, player2},
    });
    const MatchRun& fast = runs[0];
    const MatchRun& plain = runs[1];
    ASSERT_EQ(fast.run.exitCode, 0) << fast.run.err;
    ASSERT_EQ(plain.run.exitCode, 0) << plain.run.err;
    EXPECT_NE(fast.run.out.find("\"status\":\"Successful\""), std::string::npos) << fast.run.out;
    EXPECT_EQ(fast.run.out, plain.run.out);
    EXPECT_EQ(MatchLogWithoutWindowLine(fast.run), MatchLogWithoutWindowLine(plain.run));
    EXPECT_FALSE(fast.replay.empty());
    EXPECT_TRUE(fast.replay == plain.replay) << "replays of " << fast.replay.size() << " and " << plain.replay.size()
                                             << " bytes differ";
#endif
}

INSTANTIATE_TEST_SUITE_P(Matches, PlainPath, testing::ValuesIn(MATCHES),
                         [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });
