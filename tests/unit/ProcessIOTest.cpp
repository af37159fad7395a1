// Child processes and their pipes, with real children (build/testplayers/pipe_*).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformProcesses.h"
#include "ProcessIO.h"
#include "RunProcess.h"
#include "TestSupport.h"

namespace {

// Argument words travel in the same string as the program path, because Start takes one command
// line, e.g. "pipe_flood 10".
std::string TestPlayer(const std::string& name) { return std::string(TESTPLAYER_DIR) + "/" + name; }

// Uses the monotonic clock, so the test deadlines below do not move when the wall clock is set.
double NowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Records everything the base class hands over.
class TestProcess : public ProcessIO {
public:
    TestProcess() : ProcessIO(true, true) {}

    std::string m_startText;  // written by HandleStart when not empty
    // Runs after the bytes are recorded, so a test can act from inside a read handler while the
    // same poll is still serving other objects.
    std::function<void(const char*, uint32_t)> m_onRead;
    std::string m_received;
    // One entry per HandleRead call with its length; tests use it to count reads per poll and to
    // bound the size of one read.
    std::vector<uint32_t> m_readSizes;
    int m_iStarts = 0;
    int m_iIoErrors = 0;

    using ProcessIO::s_ReadCompleteFunc;
    // These expose the base class state: the posted-read count, the current sequence number, the
    // child's output and input pipe ends and its process handle.
    int32_t PendingReads() const { return m_iPendingReads; }
    void SetPendingReads(int32_t n) { m_iPendingReads = n; }
    uint32_t Seq() const { return m_uSeq; }
    Platform::PipeHandle ReadEnd() const { return m_hChildStdOut; }
    Platform::PipeHandle WriteEnd() const { return m_hChildStdIn; }
    Platform::ProcessHandle Process() const { return m_hProcess; }

protected:
    // Writing from inside HandleStart puts the start text ahead of anything the test writes later;
    // the EXPECT fails the test if the write is refused.
    void HandleStart() override {
        ++m_iStarts;
        if (!m_startText.empty()) {
            EXPECT_TRUE(WriteToProcess(m_startText.data(), static_cast<uint32_t>(m_startText.size())));
        }
    }
    void HandleRead(const char* data, uint32_t len) override {
        m_readSizes.push_back(len);
        m_received.append(data, len);
        if (m_onRead) m_onRead(data, len);
    }
    void HandleIOError() override { ++m_iIoErrors; }
};

// Polls until done() holds; false after the time limit.
bool PollUntil(const std::function<bool()>& done, double seconds = 20.0) {
    // The deadline is fixed once; done() is checked before it, so a condition that already holds
    // returns true at once. Each pass calls the static PostAsyncReadReq, which serves every
    // started object, so the handlers run on this thread; the sleep keeps the loop from spinning.
    const double deadline = NowSeconds() + seconds;
    while (!done()) {
        if (NowSeconds() > deadline) return false;
        ProcessIO::PostAsyncReadReq();
        usleep(200);
    }
    return true;
}

// The size check comes first, so compare never gets an offset before the start of a shorter text.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits until the pipe end has something to read (without reading it).
bool WaitReadable(Platform::PipeHandle fd) {
    // Waits up to 10 s and reads nothing, so the data is still there for the next
    // PostAsyncReadReq.
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

// The expected bytes: the pipe_flood child's output of the same length is compared with this
// string byte for byte.
std::string FloodPattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    return s;
}

// Resolves links and relative parts, because the child reports its directory in resolved form;
// empty on failure.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string CurrentDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// readlink does not end the text with a NUL, so its length n is used; on failure n is -1 and the
// result is empty.
std::string LinkTarget(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Builds the name that /proc/<pid>/fd links show for a pipe; both ends of one pipe share an inode,
// so equal names mean the same pipe.
std::string PipeName(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "";
    return "pipe:[" + std::to_string(st.st_ino) + "]";
}

// ---------------------------------------------------------------- start and handshake

struct StartTextCase {
    const char* name;
    const char* text;
};

TEST(ProcessIOTest, StartTextReachesTheChildByteExact) {
    // Each start text is written by HandleStart and echoed back by pipe_echo.
    const StartTextCase cases[] = {{"player 1", "BLUE\nOK\n"}, {"player 2", "RED\nOK\n"}};
    for (const StartTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcess p;
        p.m_startText = c.text;
        ASSERT_TRUE(p.Start(TestPlayer("pipe_echo").c_str()));
        // Start calls HandleStart exactly once on success.
        EXPECT_EQ(p.m_iStarts, 1);
        ASSERT_TRUE(PollUntil([&] { return p.m_received.size() >= strlen(c.text); }));
        // Extra polls let any stray extra bytes arrive, so the equality below would catch them.
        for (int i = 0; i < 5; ++i) ProcessIO::PostAsyncReadReq();
        EXPECT_EQ(p.m_received, c.text);  // echoed back: exactly what the child read
    }
}

TEST(ProcessIOTest, ReferenceEndsAreNonBlockingAndCloseOnExec) {
    TestProcess p;
    ASSERT_TRUE(p.Start(TestPlayer("pipe_echo").c_str()));
    for (int fd : {p.ReadEnd(), p.WriteEnd()}) {
        // F_GETFL holds the non-blocking status flag and F_GETFD the close-on-exec descriptor
        // flag.
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
}

// ---------------------------------------------------------------- reads

TEST(ProcessIOTest, LargeOutputArrivesOverSeveralPollsInOrder) {
    // With at most 131072 bytes per read, 400000 bytes need at least ceil(400000 / 131072) = 4
    // reads, which the check after the loop expects.
    const size_t total = 400000;
    TestProcess p;
    ASSERT_TRUE(p.Start((TestPlayer("pipe_flood") + " " + std::to_string(total)).c_str()));
    const double deadline = NowSeconds() + 20.0;
    // The loop ends on the full count or the deadline; the assertion after it tells which.
    while (p.m_received.size() < total && NowSeconds() < deadline) {
        size_t callsBefore = p.m_readSizes.size();
        ProcessIO::PostAsyncReadReq();
        EXPECT_LE(p.m_readSizes.size(), callsBefore + 1) << "one read per object and poll";
        EXPECT_EQ(p.PendingReads(), 0) << "every posted read completes in its own poll";
        usleep(200);
    }
    ASSERT_EQ(p.m_received.size(), total);
    // EXPECT_TRUE on == keeps a failure from printing two 400000-byte strings.
    EXPECT_TRUE(p.m_received == FloodPattern(total)) << "bytes out of order or altered";
    EXPECT_GE(p.m_readSizes.size(), 4u);
    for (uint32_t n : p.m_readSizes) EXPECT_LE(n, 131072u);
    EXPECT_EQ(p.m_iIoErrors, 0);
}

// pipe_echo writes nothing until it gets input, so both polls find no data.
TEST(ProcessIOTest, PollsWithoutOutputCallNothingAndLogNothing) {
    TestProcess p;
    ASSERT_TRUE(p.Start(TestPlayer("pipe_echo").c_str()));
    testing::internal::CaptureStderr();
    ProcessIO::PostAsyncReadReq();
    ProcessIO::PostAsyncReadReq();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(p.m_readSizes.empty());
    EXPECT_EQ(p.m_iIoErrors, 0);
}

TEST(ProcessIOTest, EndOfOutputIsAnIoErrorOncePerPoll) {
    TestProcess p;
    ASSERT_TRUE(p.Start(TestPlayer("pipe_exit").c_str()));
    testing::internal::CaptureStderr();
    // Capture starts before polling, so the first end-of-output message is counted too.
    bool ended = PollUntil([&] { return p.m_iIoErrors >= 1; });
    const int first = p.m_iIoErrors;
    // Three more polls after the first error, giving the 4 errors and 4 log lines checked below.
    for (int i = 0; i < 3; ++i) ProcessIO::PostAsyncReadReq();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(p.m_iIoErrors, 4) << "again on every later poll, once each";
    EXPECT_EQ(CountOccurrences(err, "ReadFileEx err. Broken pipe\n"), 4);
    // The size check shows that the four lines are the only output.
    EXPECT_EQ(err.size(), 4 * strlen("ReadFileEx err. Broken pipe\n"));
    EXPECT_TRUE(p.m_readSizes.empty());
    EXPECT_EQ(p.PendingReads(), 0);
}

// The completion's contract, which a real pipe on this system cannot reach
// with an empty read or a failed one.
TEST(ProcessIOTest, CompletionPassesEmptyReadsAndReportsErrors) {
    struct Case {
        const char* name;
        uint32_t error;
        int reads;
        int ioErrors;
    };
    // Error 0 with 0 bytes must reach HandleRead as an empty read; error 5 must reach
    // HandleIOError and no read.
    const Case cases[] = {{"0 bytes read", 0, 1, 0}, {"read failed", 5, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcess p;
        // The completion lowers the posted-read count, so it is raised to 1 first, as if a read
        // had been posted, and must end at 0.
        p.SetPendingReads(1);
        ReadRequest* request = new ReadRequest;
        request->overlapped = Platform::IoRecord();
        request->owner = &p;
        // Owner and seq match the object, so the completion takes the request as current; a stale
        // seq is dropped, as the next test shows.
        request->seq = p.Seq();
        TestProcess::s_ReadCompleteFunc(c.error, 0, &request->overlapped);  // frees the request
        EXPECT_EQ(static_cast<int>(p.m_readSizes.size()), c.reads);
        if (c.reads == 1) {
            EXPECT_EQ(p.m_readSizes[0], 0u);
        }
        EXPECT_EQ(p.m_iIoErrors, c.ioErrors);
        EXPECT_EQ(p.PendingReads(), 0);
    }
}

// b's read is already due in the same poll when a's handler stops (and
// restarts) b: the old read is dropped.
TEST(ProcessIOTest, ReadDueAfterStopOrRestartIsDroppedWithSeqError) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "stop and start" : "stop");
        TestProcess a;
        TestProcess b;
        // Each child writes 10 bytes.
        const std::string flood = TestPlayer("pipe_flood") + " 10";
        ASSERT_TRUE(a.Start(flood.c_str()));
        ASSERT_TRUE(b.Start(flood.c_str()));
        // Both children's output is ready before the single poll, so both reads are due in it.
        ASSERT_TRUE(WaitReadable(a.ReadEnd()));
        ASSERT_TRUE(WaitReadable(b.ReadEnd()));
        // b.m_readSizes is expected to stay empty, which needs a's read to be handled first in
        // that poll.
        a.m_onRead = [&](const char*, uint32_t) {
            b.Stop();
            // A null command line starts b's previous command again, as the wait for its 10 bytes
            // below shows.
            if (restart) b.Start(nullptr);
        };
        testing::internal::CaptureStderr();
        ProcessIO::PostAsyncReadReq();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.m_received.size(), 10u);
        EXPECT_TRUE(b.m_readSizes.empty());
        EXPECT_EQ(CountOccurrences(err, "[ERR]Robot/ProcessIO.cpp:"), 1) << err;
        EXPECT_TRUE(EndsWith(err, "|frame[1]|Check seq err.\n")) << err;
        // Cleared before the polls below, which would otherwise stop b again on every later read
        // of a.
        a.m_onRead = nullptr;
        if (!restart) {
            // In the stop-only variant b is still stopped and must be started before its output
            // can arrive.
            ASSERT_TRUE(b.Start(nullptr));
        }
        EXPECT_TRUE(PollUntil([&] { return b.m_received.size() == 10u; }));
    }
}

// ---------------------------------------------------------------- process start

TEST(ProcessIOTest, SecondChildHoldsNoDescriptorOfTheFirst) {
    // A stray descriptor of the referee without close-on-exec must not leak either.
    int stray = open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so only the way the child is started can keep it out of the child.
    ASSERT_GE(stray, 0);
    TestProcess first;
    TestProcess second;
    ASSERT_TRUE(first.Start(TestPlayer("pipe_echo").c_str()));
    ASSERT_TRUE(second.Start(TestPlayer("pipe_fds").c_str()));
    // pipe_fds writes one "descriptor target" pair per open descriptor, then END.
    ASSERT_TRUE(PollUntil([&] { return EndsWith(second.m_received, "END\n"); }));
    close(stray);

    std::istringstream lines(second.m_received);
    std::vector<int> fds;
    std::vector<std::string> targets;
    int fd;
    std::string target;
    while (lines >> fd >> target) {
        fds.push_back(fd);
        targets.push_back(target);
    }
    // Only 0, 1 and 2: neither the stray descriptor nor the first child's ends reached the second
    // child.
    ASSERT_EQ(fds, (std::vector<int>{0, 1, 2})) << second.m_received;
    // The child's standard input is the pipe whose other end the referee writes to, so both ends
    // show the same inode.
    EXPECT_EQ(targets[0], PipeName(second.WriteEnd()));
    EXPECT_EQ(targets[1], PipeName(second.ReadEnd()));
    EXPECT_EQ(targets[2], LinkTarget("/proc/self/fd/2")) << "standard error is the referee's";
    for (const std::string& t : targets) {
        EXPECT_NE(t, PipeName(first.ReadEnd()));
        EXPECT_NE(t, PipeName(first.WriteEnd()));
    }
}

struct WorkDirCase {
    const char* name;
    std::string workDir;
    std::string cmdLine;
    std::string expected;  // the child's directory
};

TEST(ProcessIOTest, ChildRunsInItsWorkingDirectory) {
    // Resolved so it matches the directory the child prints.
    const std::string temp = RealPath(MakeTempDir("pipes-cwd"));
    const std::string players = RealPath(TESTPLAYER_DIR);
    const WorkDirCase cases[] = {
        {"own directory", "", TestPlayer("pipe_cwd"), CurrentDir()},
        {"absolute directory", temp, TestPlayer("pipe_cwd"), temp},
        {"program relative to the directory", players, "./pipe_cwd", players},
        // Tests run in build*/tests, beside build*/testplayers.
        {"directory relative to the referee's", "../testplayers", "./pipe_cwd", players},
    };
    // Recorded to check that starting a child with a working directory leaves the referee's own
    // directory as it was.
    const std::string ownDir = CurrentDir();
    for (const WorkDirCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcess p;
        // An empty work directory keeps the referee's directory, as the first case expects.
        p.SetWorkDir(c.workDir);
        ASSERT_TRUE(p.Start(c.cmdLine.c_str()));
        EXPECT_EQ(CurrentDir(), ownDir) << "the referee's directory never changes";
        // pipe_cwd prints its directory as one line.
        ASSERT_TRUE(PollUntil([&] { return EndsWith(p.m_received, "\n"); }));
        EXPECT_EQ(p.m_received, c.expected + "\n");
    }
}

struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> args;
};

TEST(ProcessIOTest, CommandLineSplitsAsOnTheOtherPlatform) {
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"only blanks", " \t ", {}},
        {"blanks and tabs separate", "  prog a\tb   c ", {"prog", "a", "b", "c"}},
        {"quotes group", R"(prog "a b" c)", {"prog", "a b", "c"}},
        {"quotes inside a word", R"(prog a"b c"d)", {"prog", "ab cd"}},
        {"empty quoted argument", R"(prog "" x)", {"prog", "", "x"}},
        {"unterminated quote", R"(prog "a b)", {"prog", "a b"}},
        {"backslashes alone are literal", R"(prog a\\b c\)", {"prog", R"(a\\b)", R"(c\)"}},
        {"escaped quote", R"(prog a\"b)", {"prog", R"(a"b)"}},
        {"odd backslashes before a quote", R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        {"even backslashes before a quote", R"(prog a\\\\"b c")", {"prog", R"(a\\b c)"}},
        {"doubled quote inside quotes", R"(prog "a""b" c)", {"prog", R"(a"b)", "c"}},
        {"quoted program with a blank", R"("my dir/prog" x)", {"my dir/prog", "x"}},
        {"program keeps its backslashes", R"(dir\prog\ x)", {R"(dir\prog\)", "x"}},
    };
    for (const SplitCase& c : cases) {
        // On a mismatch the case name is printed with both vectors.
        EXPECT_EQ(Platform::SplitCommandLine(c.line), c.args) << c.name;
    }
}

TEST(ProcessIOTest, LongCommandLineRunsWhole) {
    std::string cmdLine = TestPlayer("pipe_args");
    std::string expected;
    // Thirty plain arguments, then one quoted argument of 302 characters with a blank in it, which
    // must arrive as one argument.
    for (int i = 0; i < 30; ++i) {
        std::string arg = "argument" + std::to_string(i);
        cmdLine += " " + arg;
        expected += "[" + arg + "]\n";
    }
    const std::string longArg(300, 'x');
    cmdLine += " \"" + longArg + " y\"";
    expected += "[" + longArg + " y]\nEND\n";
    // Makes sure the line really is long before running it.
    ASSERT_GT(cmdLine.size(), 600u);
    TestProcess p;
    ASSERT_TRUE(p.Start(cmdLine.c_str()));
    ASSERT_TRUE(PollUntil([&] { return EndsWith(p.m_received, "END\n"); }));
    EXPECT_EQ(p.m_received, expected);
}

struct CannotStartCase {
    const char* name;
    std::string workDir;
    std::string cmdLine;
    std::string message;
};

TEST(ProcessIOTest, ProgramThatCannotStartFailsAtOnceWithTheSystemText) {
    const std::string temp = MakeTempDir("pipes-nostart");
    const std::string notExecutable = temp + "/not_executable";
    // A script without execute bits, so starting it fails with permission denied.
    WriteFile(notExecutable, "#!/bin/sh\necho hi\n");
    chmod(notExecutable.c_str(), 0644);
    const CannotStartCase cases[] = {
        {"missing program", "", TestPlayer("pipe_no_such_program"), "CreateProcess err: No such file or directory\n"},
        {"program not on the path", "", "pipe_no_such_program_on_path",
         "CreateProcess err: No such file or directory\n"},
        {"not executable", "", notExecutable, "CreateProcess err: Permission denied\n"},
        {"a directory", "", TESTPLAYER_DIR, "CreateProcess err: Permission denied\n"},
        {"empty command line", "", "", "CreateProcess err: No such file or directory\n"},
        {"missing working directory", temp + "/missing", TestPlayer("pipe_echo"),
         "SetCurrentDirectory err: No such file or directory\n"},
        {"relative program missing in the working directory", temp, "./pipe_echo",
         "CreateProcess err: No such file or directory\n"},
    };
    // Counted before the loop; after the seven failed starts the count must be the same.
    const int descriptorsBefore = OpenDescriptorCount();
    for (const CannotStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcess p;
        p.SetWorkDir(c.workDir);
        testing::internal::CaptureStderr();
        bool started = p.Start(c.cmdLine.c_str());
        // A poll after the failed start must add no output and report no I/O error.
        ProcessIO::PostAsyncReadReq();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(started);
        // The whole captured text is compared, so each failure logs exactly one line.
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(p.m_iStarts, 0);
        EXPECT_EQ(p.ReadEnd(), Platform::INVALID_HANDLE_VALUE);
        EXPECT_EQ(p.WriteEnd(), Platform::INVALID_HANDLE_VALUE);
        EXPECT_EQ(p.Process(), Platform::INVALID_HANDLE_VALUE);
        EXPECT_EQ(p.m_iIoErrors, 0);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "a failed start leaks no pipe end";
}

TEST(ProcessIOTest, StopEndsTheChildAndClosesTheEnds) {
    TestProcess p;
    ASSERT_TRUE(p.Start(TestPlayer("pipe_echo").c_str()));
    // Saved before Stop, which resets the handle to invalid.
    const Platform::ProcessHandle pid = p.Process();
    p.Stop();
    // Signal 0 only probes the process; -1 means it no longer exists, so it was killed and reaped.
    EXPECT_EQ(kill(pid, 0), -1) << "killed and collected";
    EXPECT_EQ(p.ReadEnd(), Platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(p.WriteEnd(), Platform::INVALID_HANDLE_VALUE);
    testing::internal::CaptureStderr();
    // The write after Stop fails and logs one line; the poll after it reports no I/O error.
    EXPECT_FALSE(p.WriteToProcess("x", 1));
    ProcessIO::PostAsyncReadReq();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WriteFile err. Bad file descriptor\n");
    EXPECT_EQ(p.m_iIoErrors, 0);
    p.Stop();  // a second stop kills nothing
}

// ---------------------------------------------------------------- writes

TEST(ProcessIOTest, WriteToChildThatClosedItsInputIsRefused) {
    TestProcess p;
    ASSERT_TRUE(p.Start(TestPlayer("pipe_close").c_str()));
    testing::internal::CaptureStderr();
    // It closes its input before its output: end of output means both are shut.
    bool closed = PollUntil([&] { return p.m_iIoErrors >= 1; });
    // The write is tried only after end of output, so the read error is always logged before the
    // write error.
    bool accepted = closed && p.WriteToProcess("BLUE\nOK\n", 8);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(err, "ReadFileEx err. Broken pipe\nWriteFile err. Broken pipe\n");
}

TEST(ProcessIOTest, LargeWriteToSlowReaderArrivesWholeAndInOrder) {
    // One MiB, far more than a pipe holds, so the write can only finish while the child reads.
    const size_t total = 1 << 20;
    std::string data(total, '\0');
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
    TestProcess p;
    ASSERT_TRUE(p.Start((TestPlayer("pipe_echo") + " -d 200").c_str()));
    testing::internal::CaptureStderr();
    // Accepted at once although the child reads slowly; changing the buffer just after shows that
    // the bytes sent do not depend on it later.
    bool accepted = p.WriteToProcess(data.data(), static_cast<uint32_t>(total));
    data[0] ^= 1;  // the caller's buffer is free at once
    // A slow reader needs a longer limit than the default 20 s.
    bool arrived = PollUntil([&] { return p.m_received.size() >= total; }, 60.0);
    for (int i = 0; i < 3; ++i) ProcessIO::PostAsyncReadReq();
    std::string err = testing::internal::GetCapturedStderr();
    // Restores the buffer before it is compared with what arrived.
    data[0] ^= 1;
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(p.m_received.size(), total);
    EXPECT_TRUE(p.m_received == data) << "bytes out of order or altered";
    EXPECT_EQ(err, "");
}

TEST(ProcessIOTest, WriteCutOffByTheChildLogsTheShortWrite) {
    TestProcess p;
    ASSERT_TRUE(p.Start((TestPlayer("pipe_echo") + " -s -n 1000").c_str()));
    const std::string data(1 << 20, 'z');
    testing::internal::CaptureStderr();
    bool accepted = p.WriteToProcess(data.data(), static_cast<uint32_t>(data.size()));
    bool ended = PollUntil([&] { return p.m_iIoErrors >= 1; });
    ProcessIO::PostAsyncReadReq();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(ended);
    const std::string head = "|Write err:32, len ";
    size_t at = err.find(head);
    ASSERT_NE(at, std::string::npos) << err;
    size_t end = 0;
    // stoul reports how many characters the number took, so the tail is checked right after it.
    unsigned long written = std::stoul(err.substr(at + head.size()), &end);
    EXPECT_EQ(err.compare(at + head.size() + end, 15, ": need 1048576\n"), 0) << err;
    // At least 1000 bytes but fewer than the full 1048576 were written before the child stopped
    // reading.
    EXPECT_GE(written, 1000u);
    EXPECT_LT(written, 1048576u);
}

// ---------------------------------------------------------------- the platform's write queue

struct WriteLog {
    std::vector<uint32_t> errors;
    std::vector<uint32_t> bytes;
    std::vector<Platform::IoRecord*> records;
};
// Global because RecordWrite is passed as a plain function and cannot capture.
WriteLog g_writeLog;

void RecordWrite(uint32_t error, uint32_t bytes, Platform::IoRecord* record) {
    g_writeLog.errors.push_back(error);
    g_writeLog.bytes.push_back(bytes);
    g_writeLog.records.push_back(record);
}

// Drains without blocking: poll with a zero timeout, reading until nothing is ready or read
// returns 0 or fails.
std::string ReadAvailable(int fd) {
    std::string got;
    char buf[65536];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The writes of one pipe complete in order, each only once wholly written.
TEST(ProcessIOTest, UnfinishedWritesGoOnInOrderAndCompleteWhenWritten) {
    g_writeLog = WriteLog();
    Platform::PipeHandle ours, theirs;
    // With TO_CHILD, ours is the write end and theirs the read end, which the test drains itself.
    ASSERT_TRUE(Platform::CreatePipe(Platform::PipeDirection::TO_CHILD, ours, theirs));
    const std::string big(1 << 20, 'a');
    const std::string small = "bcd";
    Platform::IoRecord first, second;
    // The first write alone overfills the pipe, so the second has to wait behind it.
    ASSERT_TRUE(Platform::WritePipeAsync(ours, big.data(), static_cast<uint32_t>(big.size()), &first, RecordWrite));
    ASSERT_TRUE(Platform::WritePipeAsync(ours, small.data(), 3, &second, RecordWrite));
    // Nothing has been read yet, so neither write may complete.
    Platform::RunDueCompletions();
    EXPECT_TRUE(g_writeLog.records.empty()) << "nothing is complete while the pipe is full";
    std::string got;
    // Up to 1000 rounds of draining and completing until both writes report.
    for (int i = 0; i < 1000 && g_writeLog.records.size() < 2; ++i) {
        got += ReadAvailable(theirs);
        Platform::RunDueCompletions();
    }
    // A last drain picks up the bytes of the small write.
    got += ReadAvailable(theirs);
    ASSERT_EQ(g_writeLog.records, (std::vector<Platform::IoRecord*>{&first, &second}));
    EXPECT_EQ(g_writeLog.errors, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(g_writeLog.bytes, (std::vector<uint32_t>{1u << 20, 3}));
    EXPECT_TRUE(got == big + small);

    // Closing the pipe ends what is still unfinished.
    g_writeLog = WriteLog();
    // The first record is used again; its earlier write has completed.
    ASSERT_TRUE(Platform::WritePipeAsync(ours, big.data(), static_cast<uint32_t>(big.size()), &first, RecordWrite));
    Platform::ClosePipe(ours);
    Platform::RunDueCompletions();
    ASSERT_EQ(g_writeLog.records.size(), 1u);
    // The write left unfinished when the pipe closes completes with ECANCELED and fewer bytes than
    // asked.
    EXPECT_EQ(g_writeLog.errors[0], static_cast<uint32_t>(ECANCELED));
    EXPECT_LT(g_writeLog.bytes[0], 1u << 20);
    Platform::ClosePipe(theirs);
}

}  // namespace
