// Replacing a file through a temporary file beside it: what is left in the
// folder after each way a write can end.
#include "replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_support.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const bytes old_content{'o', 'l', 'd'};
const char new_text[] = "new content";
const bytes new_content(new_text, new_text + std::strlen(new_text));

// Every name in a folder, so a temporary file left behind shows.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool write_new_content(replace_file& out)
{
    return std::fwrite(new_text, 1, std::strlen(new_text), out.file) == std::strlen(new_text);
}

TEST(ReplaceFile, NewFileAppearsOnlyWhenFinished)
{
    temp_dir dir;
    const fs::path target = dir.path / "out.bin";
    replace_file out;
    ASSERT_TRUE(begin_replace(out, target.string().c_str()));
    ASSERT_TRUE(write_new_content(out));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(finish_replace(out));
    EXPECT_EQ(read_file(target), new_content);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(out.file, nullptr);
}

TEST(ReplaceFile, OldFileStaysWholeUntilFinished)
{
    temp_dir dir;
    const fs::path target = dir.path / "out.bin";
    write_file(target, old_content);
    replace_file out;
    ASSERT_TRUE(begin_replace(out, target.string().c_str()));
    ASSERT_TRUE(write_new_content(out));
    std::fflush(out.file);
    EXPECT_EQ(read_file(target), old_content);
    ASSERT_TRUE(finish_replace(out));
    EXPECT_EQ(read_file(target), new_content);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
}

TEST(ReplaceFile, AbandonedWriteLeavesTheOldFileAndNoTemporary)
{
    temp_dir dir;
    const fs::path target = dir.path / "out.bin";
    write_file(target, old_content);
    replace_file out;
    ASSERT_TRUE(begin_replace(out, target.string().c_str()));
    ASSERT_TRUE(write_new_content(out));
    abandon_replace(out);
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
}

TEST(ReplaceFile, FolderInThePlaceIsRefused)
{
    temp_dir dir;
    fs::create_directory(dir.path / "out.bin");
    replace_file out;
    EXPECT_FALSE(begin_replace(out, (dir.path / "out.bin").string().c_str()));
    EXPECT_EQ(out.file, nullptr);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
    EXPECT_TRUE(fs::is_empty(dir.path / "out.bin"));
}

TEST(ReplaceFile, MissingFolderIsRefused)
{
    temp_dir dir;
    replace_file out;
    EXPECT_FALSE(begin_replace(out, (dir.path / "no-such-folder" / "out.bin").string().c_str()));
    EXPECT_TRUE(fs::is_empty(dir.path));
}

#ifndef _WIN32

// The file is replaced with the permissions it had; a new file gets those
// that fopen gives a new file.
TEST(ReplaceFile, PermissionsOfTheOldFileOrOfANewOne)
{
    temp_dir dir;
    const fs::path fresh = dir.path / "fresh.bin";
    const fs::path made_by_fopen = dir.path / "fopen.bin";
    std::fclose(std::fopen(made_by_fopen.string().c_str(), "wb"));
    replace_file out;
    ASSERT_TRUE(begin_replace(out, fresh.string().c_str()));
    ASSERT_TRUE(finish_replace(out));
    EXPECT_EQ(fs::status(fresh).permissions(), fs::status(made_by_fopen).permissions());

    const fs::path kept = dir.path / "kept.bin";
    write_file(kept, old_content);
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(begin_replace(out, kept.string().c_str()));
    ASSERT_TRUE(finish_replace(out));
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ReplaceFile, FailedWriteKeepsTheOldFile)
{
    // Past the file-size limit a write fails (with SIGXFSZ ignored, as the
    // programs do) after the first bytes.
    temp_dir dir;
    const fs::path target = dir.path / "out.bin";
    write_file(target, old_content);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small_limit = old_limit;
    small_limit.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);

    replace_file out;
    bool begun = begin_replace(out, target.string().c_str());
    bool written = begun && write_new_content(out);
    bool finished = begun && written && finish_replace(out);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_TRUE(begun);
    EXPECT_FALSE(finished);
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
}

// A link is followed to the file it names, which is replaced beside itself;
// the link stays a link.
TEST(ReplaceFile, LinksLeadToTheFileTheyName)
{
    struct link_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // (link, what it holds), made in order
        bool target_exists;
    };
    const std::vector<link_case> cases = {
        {"relative, to another folder", {{"out.bin", "../real/file.bin"}}, true},
        {"absolute", {{"out.bin", "ABS"}}, true},
        {"a chain of two", {{"middle.bin", "../real/file.bin"}, {"out.bin", "middle.bin"}}, true},
        {"to a file not there yet", {{"out.bin", "../real/file.bin"}}, false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        fs::create_directory(dir.path / "links");
        fs::create_directory(dir.path / "real");
        const fs::path real_file = dir.path / "real" / "file.bin";
        if (c.target_exists) {
            write_file(real_file, old_content);
        }
        for (const auto& [link, holds] : c.links) {
            fs::create_symlink(holds == "ABS" ? real_file : fs::path(holds), dir.path / "links" / link);
        }
        replace_file out;
        ASSERT_TRUE(begin_replace(out, (dir.path / "links" / "out.bin").string().c_str()));
        ASSERT_TRUE(write_new_content(out));
        ASSERT_TRUE(finish_replace(out));
        EXPECT_EQ(read_file(real_file), new_content);
        EXPECT_TRUE(fs::is_symlink(dir.path / "links" / "out.bin"));
        EXPECT_EQ(names_in(dir.path / "real"), std::vector<std::string>{"file.bin"});
    }
}

TEST(ReplaceFile, LoopOfLinksIsRefused)
{
    temp_dir dir;
    fs::create_symlink("b", dir.path / "a");
    fs::create_symlink("a", dir.path / "b");
    replace_file out;
    EXPECT_FALSE(begin_replace(out, (dir.path / "a").string().c_str()));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a", "b"}));
}

TEST(ReplaceFile, DeviceIsWrittenDirectly)
{
    // /dev/null, named or through a link, is opened as it is: no temporary
    // file, nothing moved over it.
    temp_dir dir;
    fs::create_symlink("/dev/null", dir.path / "out.bin");
    for (const std::string& name : {std::string("/dev/null"), (dir.path / "out.bin").string()}) {
        SCOPED_TRACE(name);
        replace_file out;
        ASSERT_TRUE(begin_replace(out, name.c_str()));
        EXPECT_EQ(out.temporary, nullptr);
        ASSERT_TRUE(write_new_content(out));
        EXPECT_TRUE(finish_replace(out));
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_TRUE(fs::is_symlink(dir.path / "out.bin"));
    }
}

TEST(ReplaceFile, FullDeviceReportsTheFailedWrite)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    replace_file out;
    ASSERT_TRUE(begin_replace(out, "/dev/full"));
    write_new_content(out);
    EXPECT_FALSE(finish_replace(out));
}

// A read-only file is refused to a user who may not write it. Root may, so
// when run as root the case runs in a child that has become "nobody".
TEST(ReplaceFile, ReadOnlyFileIsRefusedToANormalUser)
{
    temp_dir dir;
    fs::permissions(dir.path, fs::perms::all);
    const fs::path target = dir.path / "out.bin";
    write_file(target, old_content);
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
            _exit(2);
        }
        replace_file out;
        _exit(begin_replace(out, target.string().c_str()) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the read-only file was taken; 2: could not become nobody";
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
}

#endif

}  // namespace
