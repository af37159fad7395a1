// The replay file's path in the test's own process: the pattern's expansion
// and its limit, the folders made on the way to the file, the check that a
// file could be written there, and the end of a match making the folders
// that its own time names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Game.h"
#include "Platform.h"
#include "ReplayTestSupport.h"
#include "RunProcess.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

}  // namespace

// The name buffer holds 1023 characters; what counts is the expansion, not
// the pattern.  Times are read in UTC here.
TEST(ReplayPath, ExpansionFitsIn1023Characters) {
    setenv("TZ", "UTC0", 1);
    tzset();
    const time_t when = 1706691907;  // 2024-01-31 09:05:07 UTC
    struct Case {
        const char* name;
        std::string pattern;
        bool fits;
        std::string path;
    };
    const Case cases[] = {
        {"fields in the folders", "r/%Y/%m/%d.%H.%M.%S.rep", true, "r/2024/01/31.09.05.07.rep"},
        {"1023 characters", std::string(1023, 'x'), true, std::string(1023, 'x')},
        {"1024 characters", std::string(1024, 'x'), false, ""},
        {"fields that expand to 1023", Repeat("%Y", 255) + "abc", true, Repeat("2024", 255) + "abc"},
        {"fields that expand to 1024", Repeat("%Y", 255) + "abcd", false, ""},
        {"empty pattern", "", true, ""},
    };
    for (const Case& c : cases) {
        std::string path = "left over";
        EXPECT_EQ(ExpandReplayPath(c.pattern, when, path), c.fits) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
}

// Paths under a fresh folder that holds a file "afile" and an empty folder
// "adir"; the error codes are those that LastError reports.
TEST(ReplayPath, FoldersAreMadeAndTheFileChecked) {
    const std::string dir = MakeTempDir("replay-path");
    WriteFile(dir + "/afile", "kept");
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0777), 0);
    struct Case {
        const char* name;
        std::string path;    // under dir, but for the empty path
        std::string folder;  // under dir: a folder that must exist afterwards, if any
        int makeError;       // 0: the folders are made
        int createError;     // 0: a file could be created (not looked at when the folders fail)
    };
    const Case cases[] = {
        {"several levels", "a/b/c/x.rep", "a/b/c", 0, 0},
        {"doubled slashes, dots", "d//e/./f/../x.rep", "d/e/f", 0, 0},
        {"into an existing folder", "adir/x.rep", "adir", 0, 0},
        {"an existing file", "afile", "", 0, 0},
        {"a file where the folder would be", "afile/x.rep", "", ENOTDIR, 0},
        {"a file further up", "afile/s/x.rep", "", ENOTDIR, 0},
        {"a folder name too long", std::string(300, 'n') + "/x.rep", "", ENAMETOOLONG, 0},
        {"the path is a folder", "adir", "", 0, EISDIR},
        {"the path ends in a folder", "g/h/", "g/h", 0, EISDIR},
        {"the empty path", "", "", 0, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? std::string() : dir + "/" + c.path;
        const bool made = Platform::MakeFoldersOf(path);
        EXPECT_EQ(made, c.makeError == 0);
        if (!made) {
            EXPECT_EQ(Platform::LastError(), static_cast<uint32_t>(c.makeError));
            continue;
        }
        if (!c.folder.empty()) {
            EXPECT_TRUE(IsDirectory(dir + "/" + c.folder));
        }
        const bool canCreate = Platform::CanCreateFile(path);
        EXPECT_EQ(canCreate, c.createError == 0);
        if (!canCreate) {
            EXPECT_EQ(Platform::LastError(), static_cast<uint32_t>(c.createError));
        }
    }
    // The check creates nothing and truncates nothing.
    EXPECT_FALSE(Exists(dir + "/a/b/c/x.rep"));
    EXPECT_FALSE(Exists(dir + "/adir/x.rep"));
    EXPECT_EQ(ReadFile(dir + "/afile"), "kept");
}

// A match that ends on another day than it began names other folders: the
// end makes them, whatever start-up made.
TEST(ReplayPath, TheEndMakesTheFoldersOfItsOwnTime) {
    const std::string dir = MakeTempDir("replay-end");
    Game* game = Game::GetInstance();
    if (game->GetRep().player_names_size() == 0) {
        game->GetRep().add_player_names("alpha");
        game->GetRep().add_player_names("beta");
    }
    game->SetReplayFile(dir + "/made/at/the/end.rep");
    game->WriteToReplay();
    const ReplayFile replay = ReadReplay(ReadFile(dir + "/made/at/the/end.rep"));
    ASSERT_EQ(replay.error, "");
    ASSERT_EQ(replay.header.player_names_size(), 2);
    EXPECT_EQ(replay.header.player_names(0), "alpha");
}
