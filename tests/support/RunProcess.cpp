/*
 * Forks and runs a program with its three standard streams on pipes, writes the given text to its
 * input and closes it, then drains output and error under a deadline with poll, killing it on
 * timeout or once its output reaches a size. It then reaps the child with wait4 for its status and
 * processor time. The helpers build on RunProcess: they play windowless matches one at a time or
 * side by side, make temporary directories, read and write files, and filter logs.
 */
#include "RunProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

namespace {

// A monotonic clock, so the deadline and the wall time do not move if the system clock is changed.
double NowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs only in the forked child and never returns. dup2 leaves the copies on 0, 1 and 2 open
// across exec, while the O_CLOEXEC originals close. putenv keeps the string itself, hence the
// strdup copy. A failed chdir exits with 126 and a failed exec with 127, which the parent sees as
// exitCode.
void ChildExec(const std::vector<std::string>& argv, const RunOptions& options, int inFd, int outFd, int errFd) {
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    for (const std::string& name : options.unsetEnv) unsetenv(name.c_str());
    for (const std::string& kv : options.extraEnv) putenv(strdup(kv.c_str()));
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Leave only the three standard descriptors open in the program under test.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace

RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC closes these ends at exec in any child, so only the copies on the standard
    // descriptors reach the program.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        result.err = "pipe failed";
        return result;
    }
    const double start = NowSeconds();
    pid_t pid = fork();
    if (pid == 0) ChildExec(argv, options, inPipe[0], outPipe[1], errPipe[1]);
    // The parent drops the child's ends, so output and error reach end of file once the child's
    // side closes.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A write to a child that has already closed its input then fails instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    if (!options.stdinText.empty()) {
        ssize_t ignored = write(inPipe[1], options.stdinText.data(), options.stdinText.size());
        (void)ignored;
    }
    // Closing gives the child end of file on its input.
    close(inPipe[1]);

    const double deadline = NowSeconds() + options.timeoutSeconds;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    // Runs until both streams have hit end of file or an error (read returns 0 or less).
    while (open > 0) {
        double left = deadline - NowSeconds();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // The extra millisecond keeps a remainder under 1 ms from truncating to 0: 0.0004 s left
        // gives 0 + 1 = 1 ms. A failed poll retries with the time left recomputed.
        int n = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (n < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so that a closed end is seen as a read returning
            // 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
            }
        }
        // Checked once per round, so output may overshoot the limit by up to one buffer (65536
        // bytes).
        if (options.stopAtOutputSize > 0 && result.out.size() >= options.stopAtOutputSize) {
            result.stopped = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    // Closes whatever a timeout or stop left open.
    for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    int status = 0;
    rusage usage;
    // Waits for the child's end, immediately so after SIGKILL. The usage gives its user and system
    // time.
    wait4(pid, &status, 0, &usage);
    result.wallSeconds = NowSeconds() - start;
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                        usage.ru_stime.tv_usec / 1e6;
    // After a signal, exitCode stays at -1.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult RunReferee(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = {ZVREF_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, options);
}

MatchRun PlayWindowlessMatch(const std::string& dir, std::vector<std::string> command, const std::string& player1,
                             const std::string& player2) {
    // The map, the replay path and the two players follow the caller's command, in that order.
    for (const std::string& arg : {std::string("-m"), std::string(SOURCE_DIR "/maps/demo.txt"), std::string("-r"),
                                   dir + "/match.rep", player1, player2})
        command.push_back(arg);
    RunOptions options;
    // Without DISPLAY the referee can open no window.
    options.unsetEnv = {"DISPLAY"};
    options.workDir = dir;
    options.timeoutSeconds = 900;
    MatchRun match;
    match.run = RunProcess(command, options);
    // Read after the process has ended; empty when no replay was written.
    match.replay = ReadFile(dir + "/match.rep");
    return match;
}

std::vector<MatchRun> PlayWindowlessMatches(const std::vector<MatchSetup>& setups) {
    std::vector<std::future<MatchRun>> playing;
    for (const MatchSetup& setup : setups) {
        playing.push_back(std::async(std::launch::async, [&setup] {
            return PlayWindowlessMatch(setup.dir, setup.command, setup.player1, setup.player2);
        }));
    }
    std::vector<MatchRun> runs;
    // Waiting in order keeps the runs in setup order; every future is waited on before return, so
    // the captured references to setups are used only during the call.
    for (std::future<MatchRun>& match : playing) runs.push_back(match.get());
    return runs;
}

std::string MakeTempDir(const std::string& prefix) {
    std::string pattern = prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* dir = mkdtemp(buf.data());
    // Empty when no directory could be made.
    if (!dir) return std::string();
    // Absolute, so that it still names the directory from a child's own working directory.
    char* absolute = realpath(dir, nullptr);
    std::string path = absolute ? absolute : dir;
    free(absolute);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CountOccurrences(const std::string& haystack, const std::string& needle) {
    int count = 0;
    // The search resumes past each match, so matches do not overlap: "aa" occurs twice in "aaaa".
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + needle.size()))
        ++count;
    return count;
}

std::string WithoutLinesHolding(const std::string& log, const std::string& needle, int* removed) {
    std::string kept;
    int count = 0;
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        // A last line without a newline is still taken whole.
        end = end == std::string::npos ? log.size() : end + 1;
        if (log.substr(from, end - from).find(needle) != std::string::npos) {
            ++count;
        } else {
            kept.append(log, from, end - from);
        }
        from = end;
    }
    if (removed) *removed = count;
    return kept;
}

std::string MatchLogWithoutWindowLine(const RunResult& run) {
    int warnings = 0;
    // A wrong count fails the test but still returns the filtered log.
    std::string log = WithoutLinesHolding(run.err, NO_WINDOW_WARNING, &warnings);
    EXPECT_EQ(warnings, 1) << "the windowless match's warning, once";
    return log;
}
