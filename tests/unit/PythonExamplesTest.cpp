// ctest-timeout: 300
// The Python example player and the replay reader, run as a competitor runs
// them: the player through its own "#!" line as the referee starts it, the
// reader through its own on a replay the referee has just written.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ReplayTestSupport.h"
#include "RunProcess.h"
#include "TestSupport.h"

namespace {

const std::string PYTHON_TRADER = SOURCE_DIR "/players/trader.py";
const std::string READ_REPLAY = SOURCE_DIR "/tools/readreplay.py";
const std::string IDLE = PLAYER_DIR "/idle";

struct Match {
    RunResult run;
    std::string replay;
};

// A fast match on the demo map, without a window, its replay in a fresh folder.
Match PlayMatch(const std::string& player1, const std::string& player2, const std::vector<std::string>& extra = {}) {
    Match match;
    const std::string dir = MakeTempDir("python");
    match.replay = dir + "/match.rep";
    std::vector<std::string> args = {"-f", "-m", SOURCE_DIR "/maps/demo.txt", "-r", match.replay};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(player1);
    args.push_back(player2);
    RunOptions options;
    options.unsetEnv = {"DISPLAY"};
    options.workDir = dir;
    options.timeoutSeconds = 900;
    match.run = RunReferee(args, options);
    return match;
}

struct Result {
    std::string status;
    long long score[2] = {-1, -1};
};

// The result line's status and scores; an empty status when there is no such line.
Result ParseResult(const std::string& out) {
    Result result;
    std::smatch m;
    if (std::regex_match(out, m, std::regex("\\{\"status\":\"([^\"]*)\",\"score\":\\[(-?\\d+),(-?\\d+)\\]\\}\n"))) {
        result.status = m[1];
        result.score[0] = std::stoll(m[2]);
        result.score[1] = std::stoll(m[3]);
    }
    return result;
}

RunResult RunReader(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {READ_REPLAY};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.timeoutSeconds = 120;
    return RunProcess(argv, options);
}

// The whole number after the pattern's text in the reader's output, -1 when absent.
long long Figure(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern + "(\\d+)")) ? std::stoll(m[1]) : -1;
}

}  // namespace

// Within the answer window, as a competitor's match is played: the player
// has to keep up with it in Python.
TEST(PythonTrader, EarnsMoreThanItsStartMoneyAgainstIdleInAFastMatch) {
    Match m = PlayMatch(PYTHON_TRADER, IDLE);
    ASSERT_EQ(m.run.exitCode, 0) << m.run.err;
    Result result = ParseResult(m.run.out);
    EXPECT_EQ(result.status, "Successful") << m.run.out << m.run.err;
    EXPECT_GT(result.score[0], 200000) << m.run.out;
}

// The trader plays the second side here (the other robots, "RED"); debug
// mode, so that the figures cannot depend on the machine's load.
TEST(ReadReplay, TheLastFrameAgreesWithTheResultLine) {
    Match m = PlayMatch(IDLE, PYTHON_TRADER, {"-d"});
    Result result = ParseResult(m.run.out);
    ASSERT_EQ(result.status, "Successful") << m.run.out << m.run.err;
    EXPECT_GT(result.score[1], 200000);

    RunResult read = RunReader({m.replay});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const std::string& out = read.out;
    EXPECT_EQ(Figure(out, "\nframes +"), 12000) << out;
    EXPECT_EQ(Figure(out, "\nframe "), 12000) << out;
    EXPECT_EQ(Figure(out, "\nplayer 1 [^\n]*: money "), result.score[0]) << out;
    EXPECT_EQ(Figure(out, "\nplayer 2 [^\n]*: money "), result.score[1]) << out;
    // Every workbench of the header is shown with the frame.
    const long long workbenches = Figure(out, "\nworkbenches +");
    EXPECT_GT(workbenches, 0) << out;
    EXPECT_EQ(CountOccurrences(out, ": player "), workbenches) << out;

    RunResult lines = RunReader({"--json", m.replay});
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    EXPECT_EQ(CountOccurrences(lines.out, "\n"), 12000);
    const std::string last = lines.out.substr(lines.out.rfind('\n', lines.out.size() - 2) + 1);
    EXPECT_EQ(Figure(last, "^\\{\"frame\":"), 12000) << last;
    EXPECT_EQ(Figure(last, "\"players\":\\[\\{\"money\":"), result.score[0]) << last;
    EXPECT_EQ(Figure(last, "\\]\\},\\{\"money\":"), result.score[1]) << last;
}

// All of a whole match's lines piped into a reader that stops after the first:
// the output far exceeds what a pipe holds, so the reader's writes fail.
TEST(ReadReplay, StopsQuietlyWhenTheReaderOfItsOutputHasGone) {
    Match m = PlayMatch(IDLE, IDLE, {"-d"});
    ASSERT_EQ(ParseResult(m.run.out).status, "Successful") << m.run.out << m.run.err;
    RunOptions options;
    options.timeoutSeconds = 120;
    RunResult run = RunProcess({"/bin/sh", "-c", "{ \"$0\" --json \"$1\"; echo \"exit $?\" >&2; } | head -n 1",
                                READ_REPLAY, m.replay},
                               options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CountOccurrences(run.out, "\n"), 1) << run.out;
    EXPECT_EQ(run.err, "exit 0\n");
}

namespace {

// A replay of the frames up to the last: player 1 leaves when it receives
// that frame, which ends the match there.  The Python trader's robots carry
// their first loads from frame 50 on.
std::string ShortReplay(int lastFrame) {
    Match m = PlayMatch(TESTPLAYER_DIR "/bad_exit " + std::to_string(lastFrame), PYTHON_TRADER, {"-d"});
    EXPECT_EQ(ParseResult(m.run.out).status, "Runtime error.") << m.run.out << m.run.err;
    return m.replay;
}

}  // namespace

// Every line of the JSON mode against the replay read with the generated
// classes: each number reads back as the very float that was recorded.
TEST(ReadReplay, JsonLinesHoldEachFrameToTheBit) {
    const std::string path = ShortReplay(150);
    ReplayFile replay = ReadReplay(ReadFile(path));
    ASSERT_EQ(replay.error, "");
    ASSERT_EQ(replay.frames.size(), 150u);

    RunResult read = RunReader({"--json", path});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const std::regex playerPattern("\\{\"money\":(\\d+),\"skipped_frames\":(-?\\d+),\"robots\":");
    const std::regex robotPattern(
        "\\{\"x\":([-+0-9.e]+),\"y\":([-+0-9.e]+),\"carry_id\":(\\d+),\"value_rate\":([-+0-9.e]+)\\}");
    std::istringstream lines(read.out);
    std::string line;
    size_t index = 0;
    int carrying = 0;
    for (; index < replay.frames.size() && std::getline(lines, line); ++index) {
        SCOPED_TRACE(line);
        const replay_protocol::Frame& frame = replay.frames[index];
        EXPECT_EQ(Figure(line, "^\\{\"frame\":"), frame.frame_id());
        auto player = frame.players().begin();
        for (std::sregex_iterator it(line.begin(), line.end(), playerPattern), end; it != end; ++it, ++player) {
            ASSERT_NE(player, frame.players().end());
            EXPECT_EQ(std::stoi((*it)[1]), player->money());
            EXPECT_EQ(std::stoi((*it)[2]), player->skipped_frames());
        }
        EXPECT_EQ(player, frame.players().end());
        std::vector<const replay_protocol::Robot*> robots;
        for (const replay_protocol::Player& p : frame.players()) {
            for (const replay_protocol::Robot& robot : p.robots()) robots.push_back(&robot);
        }
        auto robot = robots.begin();
        for (std::sregex_iterator it(line.begin(), line.end(), robotPattern), end; it != end; ++it, ++robot) {
            ASSERT_NE(robot, robots.end());
            EXPECT_EQ(FloatBits(std::stof((*it)[1])), FloatBits((*robot)->pos().x()));
            EXPECT_EQ(FloatBits(std::stof((*it)[2])), FloatBits((*robot)->pos().y()));
            EXPECT_EQ(std::stoi((*it)[3]), (*robot)->carry_id());
            EXPECT_EQ(FloatBits(std::stof((*it)[4])), FloatBits((*robot)->value_rate()));
            if ((*robot)->carry_id() != 0) ++carrying;
        }
        EXPECT_EQ(robot, robots.end());
    }
    EXPECT_EQ(index, replay.frames.size());
    EXPECT_FALSE(std::getline(lines, line)) << "a line after the last frame: " << line;
    EXPECT_GT(carrying, 0) << "no load and no value rate to compare";
}

// Any frame or range can be asked for; bad input of any kind gets a message
// of the reader's own and exit code 1, never a Python traceback.  A replay
// cut inside its frames gives what it holds whole and says where it ends.
TEST(ReadReplay, ShowsTheFramesAskedForAndRefusesBadInput) {
    const std::string replay = ShortReplay(40);
    const std::string bytes = ReadFile(replay);
    ReplayFile parsed = ReadReplay(bytes);
    ASSERT_EQ(parsed.frames.size(), 40u) << parsed.error;
    // Cut in the middle of frame 21.
    size_t frame21 = 4 + parsed.headerLen;
    for (int i = 0; i < 20; ++i) frame21 += parsed.frameBytes[i].size();
    const std::string dir = MakeTempDir("readreplay");
    const std::string cut = dir + "/cut.rep";
    WriteFile(cut, bytes.substr(0, frame21 + parsed.frameBytes[20].size() / 2));
    WriteFile(dir + "/empty.rep", "");
    WriteFile(dir + "/header.rep", bytes.substr(0, 4 + parsed.headerLen / 2));
    const std::string notReplay = SOURCE_DIR "/maps/demo.txt";
    const std::string cutMessage = "readreplay: " + cut +
                                   " is cut short inside frame 21 of the 40 its header lists;"
                                   " its last whole frame is frame 20\n";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out;  // in standard output
        std::string err;  // in standard error
        int lines;        // of standard output, -1 for any number
    } cases[] = {
        {"the last frame by default", {replay}, 0, "\nframe 40\nplayer 1 ", "", -1},
        {"a frame by its number", {replay, "17"}, 0, "\nframe 17\nplayer 1 ", "", -1},
        {"a cut replay's last whole frame", {cut}, 1, "\ndamaged      cut short inside frame 21 ", cutMessage, -1},
        {"a cut replay's whole frame", {cut, "20"}, 0, "\nframe 20\nplayer 1 ", "", -1},
        {"a cut replay's cut frame", {cut, "21"}, 1, "", "readreplay: there is no frame 21 in " + cut + ": it is cut short", 0},
        {"no such frame", {replay, "41"}, 1, "", "readreplay: there is no frame 41; the replay has 40 frames\n", 0},
        {"a frame that is no number", {replay, "last"}, 1, "", "readreplay: FRAME must be a frame number", 0},
        {"every frame", {"--json", replay}, 0, "{\"frame\":1,\"players\":[{\"money\":200000,", "", 40},
        {"one frame", {"--json", replay, "17"}, 0, "{\"frame\":17,", "", 1},
        {"a range", {replay, "5-7", "--json"}, 0, "\n{\"frame\":7,", "", 3},
        {"a range to the end", {"--json", replay, "38-"}, 0, "\n{\"frame\":40,", "", 3},
        {"a cut replay's frames", {"--json", cut}, 1, "\n{\"frame\":20,", cutMessage, 20},
        {"a range before the cut", {"--json", cut, "1-20"}, 0, "\n{\"frame\":20,", "", 20},
        {"a range across the cut", {"--json", cut, "15-25"}, 1, "{\"frame\":15,", cutMessage, 6},
        {"a range past the end", {"--json", replay, "30-41"}, 1, "", "readreplay: there is no frame 41; the replay", 0},
        {"frame 0", {"--json", replay, "0"}, 1, "", "readreplay: there is no frame 0;", 0},
        {"a range backwards", {"--json", replay, "7-5"}, 1, "", "readreplay: the range '7-5' ends before it begins", 0},
        {"a range that is no range", {"--json", replay, "5:7"}, 1, "", "readreplay: FRAMES must be ", 0},
        {"no such file", {dir + "/none.rep"}, 1, "", "readreplay: cannot read ", 0},
        {"a folder", {"--json", dir}, 1, "", "readreplay: cannot read " + dir + ": Is a directory", 0},
        {"an empty file", {dir + "/empty.rep"}, 1, "", "readreplay: " + dir + "/empty.rep is too short", 0},
        {"an empty file, JSON", {"--json", dir + "/empty.rep"}, 1, "", "is too short", 0},
        {"a file cut inside its header", {dir + "/header.rep"}, 1, "", "runs past the end of the file", 0},
        {"a file cut inside its header, JSON", {"--json", dir + "/header.rep"}, 1, "", "runs past the end", 0},
        {"a file that is no replay", {notReplay}, 1, "", "readreplay: ", 0},
        {"a file that is no replay, JSON", {"--json", notReplay}, 1, "", "readreplay: ", 0},
        {"an unknown option", {"--frames", replay}, 1, "", "readreplay: usage: ", 0},
        {"no arguments", {}, 1, "", "readreplay: usage: ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult read = RunReader(c.args);
        EXPECT_EQ(read.exitCode, c.exitCode) << read.out << read.err;
        EXPECT_NE(read.out.find(c.out), std::string::npos) << read.out;
        EXPECT_NE(read.err.find(c.err), std::string::npos) << read.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(read.err, "");
        }
        if (c.lines >= 0) {
            EXPECT_EQ(CountOccurrences(read.out, "\n"), c.lines) << read.out;
        }
        EXPECT_EQ(read.err.find("Traceback"), std::string::npos) << read.err;
    }
}
