// ctest-timeout: 300
// The player guide's code blocks, run as written, in order, as a competitor
// runs them from the top folder of a fresh checkout that has been built: the
// sh blocks by sh, the python blocks by the system's Python.  The block that
// makes the build is marked in the guide and left out: this test runs in one.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

namespace fs = std::filesystem;

const std::string GUIDE = SOURCE_DIR "/docs/players.md";
const std::string SKIP_MARK = "<!-- Not run by tests/unit/GuideBlocksTest.cpp";

struct Block {
    std::string language;  // the fence's info string: "sh", "python", ...
    std::string text;
    int line = 0;          // of the opening fence, from 1
    bool skipped = false;  // marked in the guide as not to be run here
};

// The fenced blocks of a Markdown text, in order.
std::vector<Block> FencedBlocks(const std::string& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    std::string line;
    std::string lastText;  // the last line outside a block that was not blank
    bool inside = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.compare(0, 3, "```") == 0) {
            if (!inside) {
                blocks.push_back(Block{line.substr(3), "", number, lastText.compare(0, SKIP_MARK.size(), SKIP_MARK) == 0});
            }
            inside = !inside;
        } else if (inside) {
            blocks.back().text += line + "\n";
        } else if (!line.empty()) {
            lastText = line;
        }
    }
    return blocks;
}

// A working folder that looks like a fresh checkout after its build: the
// source folders, linked in, and build/ with the referee and the example
// players.  The blocks write at the top and under build/, which are this
// folder's own.
std::string MakeCheckout() {
    const std::string dir = MakeTempDir("guide");
    if (dir.empty()) return dir;
    for (const fs::directory_entry& entry : fs::directory_iterator(SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name == ".git" || name == "replay" || name.compare(0, 5, "build") == 0) continue;
        fs::create_directory_symlink(entry.path(), dir + "/" + name);
    }
    fs::create_directory(dir + "/build");
    fs::create_symlink(ZVREF_PATH, dir + "/build/zvref");
    fs::create_directory_symlink(PLAYER_DIR, dir + "/build/players");
    return dir;
}

// Removes the folder when it goes: what the blocks write runs to hundreds of
// megabytes (a whole match's messages).
struct RemovedAtEnd {
    std::string dir;
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

RunResult RunBlock(const Block& block, const std::string& dir) {
    RunOptions options;
    options.workDir = dir;
    options.unsetEnv = {"DISPLAY"};
    options.timeoutSeconds = SANITIZED ? 1800 : 600;
    if (block.language == "python") return RunProcess({"/usr/bin/python3", "-c", block.text}, options);
    return RunProcess({"/bin/sh", "-e", "-c", block.text}, options);
}

// The result lines among a block's output whose status is not "Successful".
std::string FailedMatches(const std::string& out) {
    std::string failed;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 11, "{\"status\":\"") == 0 && line.compare(11, 11, "Successful\"") != 0) failed += line + "\n";
    }
    return failed;
}

}  // namespace

TEST(Guide, EveryCommandBlockRunsAsWritten) {
    const std::vector<Block> blocks = FencedBlocks(ReadFile(GUIDE));
    ASSERT_FALSE(blocks.empty()) << "no fenced block in " << GUIDE;

    const std::string dir = MakeCheckout();
    ASSERT_FALSE(dir.empty());
    RemovedAtEnd removed{dir};
    int run = 0;
    for (const Block& block : blocks) {
        ASSERT_TRUE(block.language == "sh" || block.language == "python")
            << "a block at line " << block.line << " of " << GUIDE << " in '" << block.language
            << "': commands go in sh or python blocks, and what a program prints in indented ones";
        if (block.skipped) continue;
        SCOPED_TRACE("the block at line " + std::to_string(block.line) + ":\n" + block.text);
        RunResult result = RunBlock(block, dir);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(FailedMatches(result.out), "") << result.err;
        EXPECT_EQ(result.err.find("Traceback"), std::string::npos) << result.err;
        ++run;
    }
    // A guide whose blocks were all marked would pass with nothing run.
    EXPECT_GT(run, 0);
}
