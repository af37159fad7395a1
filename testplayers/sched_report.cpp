// Plays like idle until frame argv[2] (default 1).  There it waits until
// every thread of its parent (the referee) waits too, so that each has run
// its start, writes to the file argv[1] one line per thread, "tid policy
// nice", read from /proc/<parent>/task/<tid>/stat, and leaves without
// answering, which ends the match: a test under a scheduling policy that
// gets a processor only when one is idle plays no more than it must.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../players/PlayerIO.h"

namespace {

// How long to wait for the referee's threads to wait; the report is written
// anyway after it.
constexpr int QUIET_WAIT_MS = 60000;

struct ThreadStat {
    std::string tid;
    char state = '?';
    int policy = -1;
    int nice = 0;
};

// The state, nice value and scheduling policy in a stat line: fields 3, 19
// and 41, counted after the command name in parentheses, which may hold blanks.
bool ReadThread(const std::string& statPath, ThreadStat& thread) {
    FILE* file = fopen(statPath.c_str(), "r");
    if (!file) return false;
    char line[4096];
    const bool got = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    const char* rest = got ? strrchr(line, ')') : nullptr;
    if (!rest) return false;
    int field = 2;
    for (char* token = strtok(const_cast<char*>(rest + 1), " "); token; token = strtok(nullptr, " ")) {
        ++field;
        if (field == 3) thread.state = token[0];
        if (field == 19) thread.nice = atoi(token);
        if (field == 41) thread.policy = atoi(token);
    }
    return field >= 41;
}

std::vector<ThreadStat> ReadThreads(const std::string& tasks) {
    std::vector<ThreadStat> threads;
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        ThreadStat thread;
        thread.tid = entry->d_name;
        if (ReadThread(tasks + "/" + entry->d_name + "/stat", thread)) threads.push_back(thread);
    }
    closedir(dir);
    return threads;
}

// A thread that has never run shows as runnable; one that waits for work or
// for this player's answer has run up to there.
bool AllWait(const std::vector<ThreadStat>& threads) {
    for (const ThreadStat& thread : threads) {
        if (thread.state == 'R') return false;
    }
    return true;
}

std::vector<ThreadStat> ReadThreadsOnceTheyWait(const std::string& tasks) {
    std::vector<ThreadStat> threads = ReadThreads(tasks);
    for (int waited = 0; waited < QUIET_WAIT_MS && !AllWait(threads); ++waited) {
        usleep(1000);
        threads = ReadThreads(tasks);
    }
    return threads;
}

void Report(const char* path) {
    const std::vector<ThreadStat> threads =
        ReadThreadsOnceTheyWait("/proc/" + std::to_string(getppid()) + "/task");
    FILE* out = fopen(path, "w");
    if (!out) return;
    for (const ThreadStat& thread : threads) fprintf(out, "%s %d %d\n", thread.tid.c_str(), thread.policy, thread.nice);
    fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* path = argv[1];
    const int reportFrame = argc > 2 ? atoi(argv[2]) : 1;
    return playerio::ServeFrameNumbers([path, reportFrame](int frame, playerio::Answer&) {
        if (frame != reportFrame) return;
        Report(path);
        exit(0);
    });
}
