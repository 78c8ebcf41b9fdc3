// Replacing a file through a temporary file beside it: what is left in the
// folder after each way a write can end, what the system refuses, and what
// another user's files in a shared folder can and can't make it do.
#include "replace_file.h"

#include "plain_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>
#endif

namespace {

const bytes old_content{'o', 'l', 'd'};
const char new_text[] = "new content";
const bytes new_content(new_text, new_text + std::strlen(new_text));

bool write_new_content(replace_file& out)
{
    return std::fwrite(new_text, 1, std::strlen(new_text), out.file) == std::strlen(new_text);
}

#ifndef _WIN32

// What a visible temporary file for out.bin is called: the target's name
// after a dot, then ".tonemill-" and six letters or digits.
bool is_temporary_name(const std::string& name)
{
    return std::regex_match(name, std::regex(R"(\.out\.bin\.tonemill-[A-Za-z0-9]{6})"));
}

// The users of the shared-folder cases, by number: whoever they are on this
// system, they are neither root nor each other.
constexpr uid_t nobody = 65534;
constexpr uid_t other_user = 1;

// Whether the folder's filesystem makes files without a name (O_TMPFILE).
bool has_unnamed_files(const fs::path& folder)
{
    int descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (descriptor < 0) {
        return false;
    }
    close(descriptor);
    return true;
}

// Runs attempt in a child process and gives back the numbers it gives, or
// nothing when the child did not end normally. As root, the child first
// becomes user (with that number as its group too, and no other groups).
// An alarm ends a child that waits for more than a few seconds.
std::optional<std::vector<int>> in_child(const std::function<std::vector<int>()>& attempt,
                                         std::optional<uid_t> user = std::nullopt)
{
    int results[2];
    if (pipe(results) != 0) {
        return std::nullopt;
    }
    pid_t child = fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        close(results[0]);
        if (user && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(*user, *user, *user) != 0 ||
             setresuid(*user, *user, *user) != 0)) {
            _exit(2);
        }
        alarm(5);
        std::vector<int> numbers = attempt();
        std::size_t size = numbers.size() * sizeof(int);
        _exit(write(results[1], numbers.data(), size) == static_cast<ssize_t>(size) ? 0 : 3);
    }
    close(results[1]);
    std::vector<int> numbers;
    int number = 0;
    while (read(results[0], &number, sizeof number) == sizeof number) {
        numbers.push_back(number);
    }
    close(results[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return numbers;
}

#endif

// How one write ended: errno from begin_replace (0 when it began), then from
// writing and finish_replace (0 when the file is in place).
struct write_outcome {
    int begin_error = 0;
    int finish_error = 0;
};

write_outcome write_through(const std::string& path, temporary_kind kind = temporary_kind::unnamed_where_possible)
{
    write_outcome outcome;
    replace_file out;
    errno = 0;
    if (!begin_replace(out, path.c_str(), kind)) {
        outcome.begin_error = errno;
        return outcome;
    }
    errno = 0;
    if (!write_new_content(out)) {
        outcome.finish_error = errno;
        abandon_replace(out);
    } else if (!finish_replace(out)) {
        outcome.finish_error = errno;
    }
    return outcome;
}

enum class run_as { this_user, normal_user, file_size_limit, normal_user_file_size_limit };

struct write_case {
    const char* what;
    std::function<std::string(const fs::path& dir)> make;  // prepares dir, gives the name to write
    run_as how;
    int begin_error;                      // errno begin_replace leaves, 0 when it begins
    int finish_error;                     // errno of the write or finish_replace, 0 when it ends in place
    std::vector<std::string> names;       // what dir holds afterwards
    std::string file;                     // a file in dir, and what it must hold afterwards
    bytes content;
    std::function<void(const fs::path& dir)> check = nullptr;  // anything more to see
};

std::string old_file(const fs::path& dir)
{
    write_file(dir / "out.bin", old_content);
    return (dir / "out.bin").string();
}

#ifndef _WIN32
// An old file longer than the new content, in dir/closed, a folder that only
// root may write; the file itself anyone may write (made mode 0666, which
// the umask can't narrow).
const bytes long_old_content(40, 'o');
std::string file_in_closed_folder(const fs::path& dir, bool old)
{
    fs::create_directory(dir / "closed");
    if (old) {
        write_file(dir / "closed" / "out.bin", long_old_content);
        fs::permissions(dir / "closed" / "out.bin", fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::group_write |
                                                        fs::perms::others_read | fs::perms::others_write);
    }
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    return (dir / "closed" / "out.bin").string();
}

// What dir/closed holds afterwards: out.bin alone (or nothing), with content.
std::function<void(const fs::path&)> closed_folder_holds(std::optional<bytes> content)
{
    return [content](const fs::path& dir) {
        fs::permissions(dir / "closed", fs::perms::owner_all);
        EXPECT_EQ(names_in(dir / "closed"), content ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
        if (content) {
            EXPECT_EQ(read_file(dir / "closed" / "out.bin"), *content);
        }
    };
}

// A link in the user's own folder, made of (link, what it holds) in order,
// in dir/links, to dir/real/file.bin ("ABS" for its absolute name).
write_case link_case(const char* what, std::vector<std::pair<std::string, std::string>> links, bool target_exists)
{
    auto make = [links, target_exists](const fs::path& dir) {
        fs::create_directory(dir / "links");
        fs::create_directory(dir / "real");
        if (target_exists) {
            write_file(dir / "real" / "file.bin", old_content);
        }
        for (const auto& [link, holds] : links) {
            fs::create_symlink(holds == "ABS" ? dir / "real" / "file.bin" : fs::path(holds), dir / "links" / link);
        }
        return (dir / "links" / "out.bin").string();
    };
    auto check = [](const fs::path& dir) {
        EXPECT_TRUE(fs::is_symlink(dir / "links" / "out.bin"));
        EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"file.bin"});
    };
    return {what, make, run_as::this_user, 0, 0, {"links", "real"}, "real/file.bin", new_content, check};
}
#endif

// Every way a write can end, each in a folder of its own and a child process
// of its own (on Windows in this one): the outcome, and what is left.
TEST(FileReplacement, EveryWayAWriteEnds)
{
    std::vector<write_case> cases = {
        {"a new file", [](const fs::path& dir) { return (dir / "out.bin").string(); }, run_as::this_user, 0, 0,
         {"out.bin"}, "out.bin", new_content},
        {"an old file replaced", old_file, run_as::this_user, 0, 0, {"out.bin"}, "out.bin", new_content},
        {"a folder in its place",
         [](const fs::path& dir) {
             fs::create_directory(dir / "out.bin");
             return (dir / "out.bin").string();
         },
         run_as::this_user, EISDIR, 0, {"out.bin"}, "", {},
         [](const fs::path& dir) { EXPECT_TRUE(fs::is_empty(dir / "out.bin")); }},
        {"in a missing folder", [](const fs::path& dir) { return (dir / "no-such-folder" / "out.bin").string(); },
         run_as::this_user, ENOENT, 0, {}, "", {}},
#ifndef _WIN32
        {"a read-only file, as a user who may not write it",
         [](const fs::path& dir) {
             std::string name = old_file(dir);
             fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return name;
         },
         run_as::normal_user, EACCES, 0, {"out.bin"}, "out.bin", old_content},
        {"past the file-size limit, over an old file", old_file, run_as::file_size_limit, 0, EFBIG, {"out.bin"},
         "out.bin", old_content},
        {"past the file-size limit, a new file", [](const fs::path& dir) { return (dir / "out.bin").string(); },
         run_as::file_size_limit, 0, EFBIG, {}, "", {}},
        {"a full device, written directly", [](const fs::path&) { return std::string("/dev/full"); },
         run_as::this_user, 0, ENOSPC, {}, "", {},
         [](const fs::path&) { EXPECT_TRUE(fs::is_character_file("/dev/full")); }},
        {"a device, written directly", [](const fs::path&) { return std::string("/dev/null"); }, run_as::this_user,
         0, 0, {}, "", {}, [](const fs::path&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
        {"a link to a device, written directly",
         [](const fs::path& dir) {
             fs::create_symlink("/dev/null", dir / "out.bin");
             return (dir / "out.bin").string();
         },
         run_as::this_user, 0, 0, {"out.bin"}, "", {},
         [](const fs::path& dir) { EXPECT_EQ(fs::read_symlink(dir / "out.bin"), "/dev/null"); }},
        {"a FIFO with no reader, refused at once",
         [](const fs::path& dir) {
             mkfifo((dir / "out.bin").c_str(), 0666);
             return (dir / "out.bin").string();
         },
         run_as::this_user, ENXIO, 0, {"out.bin"}, "", {},
         [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "out.bin")); }},
        {"a socket",
         [](const fs::path& dir) {
             mknod((dir / "out.bin").c_str(), S_IFSOCK | 0666, 0);
             return (dir / "out.bin").string();
         },
         run_as::this_user, ENXIO, 0, {"out.bin"}, "", {},
         [](const fs::path& dir) { EXPECT_TRUE(fs::is_socket(dir / "out.bin")); }},
        link_case("a relative link to another folder", {{"out.bin", "../real/file.bin"}}, true),
        link_case("an absolute link", {{"out.bin", "ABS"}}, true),
        link_case("a chain of two links", {{"middle.bin", "../real/file.bin"}, {"out.bin", "middle.bin"}}, true),
        link_case("a link to a file not there yet", {{"out.bin", "../real/file.bin"}}, false),
        // A file this user may write, in a folder it may not: written in place,
        // as the shell writes it, and cut to the new length; failing there,
        // it keeps what reached it. A new file there is refused, as by the shell.
        {"a writable file in a folder this user may not write",
         [](const fs::path& dir) { return file_in_closed_folder(dir, true); }, run_as::normal_user, 0, 0, {"closed"},
         "", {}, closed_folder_holds(new_content)},
        {"the same, past the file-size limit",
         [](const fs::path& dir) { return file_in_closed_folder(dir, true); }, run_as::normal_user_file_size_limit, 0,
         EFBIG, {"closed"}, "", {}, [](const fs::path& dir) {
             bytes reached(new_content.begin(), new_content.begin() + 4);
             reached.insert(reached.end(), long_old_content.begin() + 4, long_old_content.end());
             closed_folder_holds(reached)(dir);
         }},
        {"a new file in a folder this user may not write",
         [](const fs::path& dir) { return file_in_closed_folder(dir, false); }, run_as::normal_user, EACCES, 0,
         {"closed"}, "", {}, closed_folder_holds(std::nullopt)},
        {"a loop of links",
         [](const fs::path& dir) {
             fs::create_symlink("b", dir / "a");
             fs::create_symlink("a", dir / "b");
             return (dir / "a").string();
         },
         run_as::this_user, ELOOP, 0, {"a", "b"}, "", {}},
#endif
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        std::string path = c.make(dir.path);
#ifdef _WIN32
        write_outcome outcome = write_through(path);
#else
        // A user other than root must reach the folder and write in it.
        fs::permissions(dir.path, fs::perms::all);
        auto attempt = [&] {
            if (c.how == run_as::file_size_limit || c.how == run_as::normal_user_file_size_limit) {
                // Writes fail past 4 bytes, with SIGXFSZ ignored as the programs do.
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{4, 4};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            write_outcome outcome = write_through(path);
            return std::vector<int>{outcome.begin_error, outcome.finish_error};
        };
        std::optional<std::vector<int>> numbers =
            in_child(attempt, c.how == run_as::normal_user || c.how == run_as::normal_user_file_size_limit
                                  ? std::optional<uid_t>(nobody)
                                  : std::nullopt);
        ASSERT_TRUE(numbers && numbers->size() == 2) << "the write waited, or could not be run as another user";
        write_outcome outcome{(*numbers)[0], (*numbers)[1]};
#endif
        EXPECT_EQ(outcome.begin_error, c.begin_error) << std::strerror(outcome.begin_error);
        EXPECT_EQ(outcome.finish_error, c.finish_error) << std::strerror(outcome.finish_error);
        EXPECT_EQ(names_in(dir.path), c.names);
        if (!c.file.empty()) {
            EXPECT_EQ(read_file(dir.path / c.file), c.content);
        }
        if (c.check) {
            c.check(dir.path);
        }
    }
}

// Until finished the target stays as it was, with the new content under no
// name at all on Linux (where the filesystem allows) or under a temporary
// name beside it; finished, the new content is in place; abandoned, the old
// content stays. The same through a stream or a descriptor, over an old file
// or none.
TEST(FileReplacement, TargetChangesOnlyWhenFinished)
{
#ifdef _WIN32
    const std::vector<temporary_kind> kinds = {temporary_kind::unnamed_where_possible};
#else
    const std::vector<temporary_kind> kinds = {temporary_kind::unnamed_where_possible, temporary_kind::visible};
#endif
    for (temporary_kind kind : kinds) {
        for (bool through_stream : {true, false}) {
            for (bool old : {false, true}) {
                for (bool finish : {true, false}) {
                    SCOPED_TRACE(std::string(kind == temporary_kind::visible ? "visible" : "unnamed if possible") +
                                 (through_stream ? ", stream" : ", descriptor") + (old ? ", old file" : ", new file") +
                                 (finish ? ", finished" : ", abandoned"));
                    temp_dir dir;
                    const fs::path target = dir.path / "out.bin";
                    if (old) {
                        write_file(target, old_content);
                    }
                    const std::vector<std::string> before = names_in(dir.path);
                    replace_file out;
                    if (through_stream) {
                        ASSERT_TRUE(begin_replace(out, target.string().c_str(), kind));
                        ASSERT_TRUE(write_new_content(out));
                        ASSERT_EQ(std::fflush(out.file), 0);
                    } else {
                        ASSERT_TRUE(begin_replace_descriptor(out, target.string().c_str(), kind));
                        EXPECT_EQ(out.file, nullptr);
                        ASSERT_TRUE(write_fully(out.descriptor, new_text, std::strlen(new_text)));
                    }

                    if (old) {
                        EXPECT_EQ(read_file(target), old_content);
                    } else {
                        EXPECT_FALSE(fs::exists(target));
                    }
                    std::vector<std::string> during = names_in(dir.path);
#ifdef _WIN32
                    EXPECT_EQ(during.size(), before.size() + 1);
#else
                    if (kind == temporary_kind::unnamed_where_possible && has_unnamed_files(dir.path)) {
                        EXPECT_EQ(during, before);
                    } else {
                        ASSERT_EQ(during.size(), before.size() + 1);
                        EXPECT_TRUE(is_temporary_name(during.front())) << during.front();
                    }
#endif

                    if (finish) {
                        ASSERT_TRUE(finish_replace(out));
                    } else {
                        abandon_replace(out);
                    }
                    EXPECT_EQ(out.file, nullptr);
                    EXPECT_EQ(out.temporary, nullptr);
                    if (finish || old) {
                        EXPECT_EQ(read_file(target), finish ? new_content : old_content);
                        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
                    } else {
                        EXPECT_TRUE(fs::is_empty(dir.path));
                    }
                }
            }
        }
    }
}

#ifndef _WIN32

// The file is replaced with the permissions it had; a new file gets those
// that fopen gives a new file.
TEST(FileReplacement, PermissionsOfTheOldFileOrOfANewOne)
{
    for (temporary_kind kind : {temporary_kind::unnamed_where_possible, temporary_kind::visible}) {
        SCOPED_TRACE(kind == temporary_kind::visible ? "visible" : "unnamed if possible");
        temp_dir dir;
        const fs::path fresh = dir.path / "fresh.bin";
        const fs::path made_by_fopen = dir.path / "fopen.bin";
        std::fclose(std::fopen(made_by_fopen.string().c_str(), "wb"));
        replace_file out;
        ASSERT_TRUE(begin_replace(out, fresh.string().c_str(), kind));
        ASSERT_TRUE(finish_replace(out));
        EXPECT_EQ(fs::status(fresh).permissions(), fs::status(made_by_fopen).permissions());

        const fs::path kept = dir.path / "kept.bin";
        const fs::perms odd = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        write_file(kept, old_content);
        fs::permissions(kept, odd);
        ASSERT_TRUE(begin_replace(out, kept.string().c_str(), kind));
        ASSERT_TRUE(finish_replace(out));
        EXPECT_EQ(fs::status(kept).permissions(), odd);
    }
}

// A run killed between creating the temporary file and moving it into place
// leaves nothing where the filesystem has unnamed files; elsewhere, one
// ".out.bin.tonemill-XXXXXX" that says whose it is. An old file stays whole.
TEST(FileReplacement, KilledRunLeavesNothingBehind)
{
    for (temporary_kind kind : {temporary_kind::unnamed_where_possible, temporary_kind::visible}) {
        for (bool old : {false, true}) {
            SCOPED_TRACE(std::string(kind == temporary_kind::visible ? "visible" : "unnamed if possible") +
                         (old ? ", old file" : ", new file"));
            temp_dir dir;
            const fs::path target = dir.path / "out.bin";
            if (old) {
                write_file(target, old_content);
            }
            // The child writes half the content, says so, and waits on a pipe
            // that never brings anything until it is killed.
            int ready[2];
            int never[2];
            ASSERT_EQ(pipe(ready), 0);
            ASSERT_EQ(pipe(never), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                replace_file out;
                if (!begin_replace_descriptor(out, target.c_str(), kind) ||
                    !write_fully(out.descriptor, new_text, std::strlen(new_text) / 2) || write(ready[1], "w", 1) != 1) {
                    _exit(1);
                }
                char nothing;
                (void)!read(never[0], &nothing, 1);
                _exit(1);
            }
            close(ready[1]);
            char said = 0;
            ASSERT_EQ(read(ready[0], &said, 1), 1) << "the child could not begin the write";
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            close(ready[0]);
            close(never[0]);
            close(never[1]);
            EXPECT_TRUE(WIFSIGNALED(status));

            std::vector<std::string> left = names_in(dir.path);
            std::vector<std::string> stray;
            for (const std::string& name : left) {
                if (name != "out.bin") {
                    stray.push_back(name);
                }
            }
            if (kind == temporary_kind::unnamed_where_possible && has_unnamed_files(dir.path)) {
                EXPECT_TRUE(stray.empty()) << stray.front();
            } else {
                ASSERT_EQ(stray.size(), 1u);
                EXPECT_TRUE(is_temporary_name(stray.front())) << stray.front();
            }
            EXPECT_EQ(fs::exists(target), old);
            if (old) {
                EXPECT_EQ(read_file(target), old_content);
            }
        }
    }
}

// A child process that begins a write of target with a visible temporary
// file, writes the first `written` bytes of the new content to it, and waits
// until it is killed; or, with hold_only, one that opens target for reading,
// without a lock, and waits.
struct waiting_child {
    pid_t child = -1;
    bool ready = false;

    waiting_child(const fs::path& target, std::size_t written, bool hold_only = false)
    {
        int said[2];
        int never[2];
        if (pipe(said) != 0 || pipe(never) != 0) {
            return;
        }
        child = fork();
        if (child == 0) {
            close(said[0]);
            close(never[1]);
            alarm(30);
            replace_file out;
            const bool began = hold_only ? open(target.c_str(), O_RDONLY) >= 0
                                         : begin_replace_descriptor(out, target.c_str(), temporary_kind::visible) &&
                                               write_fully(out.descriptor, new_text, written);
            if (!began || write(said[1], "w", 1) != 1) {
                _exit(1);
            }
            char nothing;
            (void)!read(never[0], &nothing, 1);
            _exit(1);
        }
        close(said[1]);
        close(never[0]);
        char got = 0;
        ready = child > 0 && read(said[0], &got, 1) == 1;
        close(said[0]);
        never_write = never[1];
    }
    void kill_it()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            child = -1;
            close(never_write);
        }
    }
    ~waiting_child() { kill_it(); }
    waiting_child(const waiting_child&) = delete;
    waiting_child& operator=(const waiting_child&) = delete;

  private:
    int never_write = -1;
};

// The names in dir not in before.
std::vector<std::string> new_names(const fs::path& dir, const std::vector<std::string>& before)
{
    std::vector<std::string> added;
    for (const std::string& name : names_in(dir)) {
        if (std::find(before.begin(), before.end(), name) == before.end()) {
            added.push_back(name);
        }
    }
    return added;
}

// Whether the folder's filesystem grants leases, by which a file held open
// elsewhere is told from a killed run's.
bool has_leases(const fs::path& folder)
{
    const fs::path probe = folder / "lease-probe";
    write_file(probe, {});
    const int descriptor = open(probe.c_str(), O_RDONLY);
#ifdef F_SETLEASE
    const bool granted = descriptor >= 0 && fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0;
#else
    const bool granted = false;
#endif
    if (descriptor >= 0) {
        close(descriptor);
    }
    fs::remove(probe);
    return granted;
}

// What may lie beside the target under a temporary file's name, and whether
// the next write that succeeds removes it: only a killed run's own, found
// under the names a run takes first, empty or not. The names are those real
// runs took, each killed once it had begun; a case then puts its own file
// there. A name of that form a run never takes first is not looked for (the
// folder is not read), so a user's own file of that form stays.
TEST(FileReplacement, OnlyKilledRunsOwnLeftoversAreRemoved)
{
    struct leftover_case {
        const char* what;
        std::size_t written;  // by the run that took the name before it was killed
        std::function<void(const fs::path& file)> make = nullptr;  // then done to its file
        bool removed = true;
    };
    const std::vector<leftover_case> cases = {
        {"a killed run's, empty", 0},
        {"a killed run's, half written", std::strlen(new_text) / 2},
        {"a killed run's, whole", std::strlen(new_text)},
        {"the same name as another file's second link", 2,
         [](const fs::path& file) { fs::create_hard_link(file, file.parent_path() / "kept.bin"); }, false},
        {"a symbolic link",
         0,
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("out.bin", file);
         },
         false},
        {"a folder", 0,
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         false},
    };
    for (temporary_kind kind : {temporary_kind::unnamed_where_possible, temporary_kind::visible}) {
        SCOPED_TRACE(kind == temporary_kind::visible ? "visible" : "unnamed if possible");
        temp_dir dir;
        const fs::path target = dir.path / "out.bin";
        write_file(target, old_content);
        // Each case's run, then one whose file another process will hold open
        // without a lock, then a live run, each begun while the others live.
        std::vector<std::unique_ptr<waiting_child>> runs;
        std::vector<std::string> slot_names;
        for (std::size_t i = 0; i <= cases.size() + 1; ++i) {
            const std::vector<std::string> before = names_in(dir.path);
            runs.push_back(std::make_unique<waiting_child>(target, i < cases.size() ? cases[i].written : 3));
            ASSERT_TRUE(runs.back()->ready) << i;
            const std::vector<std::string> added = new_names(dir.path, before);
            ASSERT_EQ(added.size(), 1u) << i;
            ASSERT_TRUE(is_temporary_name(added.front())) << added.front();
            slot_names.push_back(added.front());
        }
        for (std::size_t i = 0; i <= cases.size(); ++i) {
            runs[i]->kill_it();
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].make) {
                cases[i].make(dir.path / slot_names[i]);
            }
        }
        const std::string held_name = slot_names[cases.size()];
        const std::string live_name = slot_names[cases.size() + 1];
        const bool leases = has_leases(dir.path);
        waiting_child holder(dir.path / held_name, 0, true);
        ASSERT_TRUE(holder.ready);
        for (const char* name : {".out.bin.tonemill-backup", ".out.bin.tonemill-Ab3dE9", ".out.bin.tonemill-Short"}) {
            write_file(dir.path / name, old_content);
        }
        write_file(dir.path / (".other.bin.tonemill-" + slot_names.front().substr(slot_names.front().size() - 6)),
                   old_content);
        std::vector<std::string> expected = names_in(dir.path);
        if (leases) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                if (cases[i].removed) {
                    expected.erase(std::find(expected.begin(), expected.end(), slot_names[i]));
                }
            }
        }

        write_outcome outcome = write_through(target.string(), kind);
        EXPECT_EQ(outcome.begin_error, 0);
        EXPECT_EQ(outcome.finish_error, 0);
        EXPECT_EQ(read_file(target), new_content);
        if (!leases) {
            GTEST_SKIP() << "this filesystem grants no leases: a file held open can't be told from a killed run's";
        }
        EXPECT_EQ(names_in(dir.path), expected);

        // Once the live run and the holder are gone, their files are leftovers too.
        runs.back()->kill_it();
        holder.kill_it();
        for (const std::string& gone : {live_name, held_name}) {
            expected.erase(std::find(expected.begin(), expected.end(), gone));
        }
        outcome = write_through(target.string(), kind);
        EXPECT_EQ(outcome.finish_error, 0);
        EXPECT_EQ(names_in(dir.path), expected);
    }
}

// Many runs killed at once, round after round, before they wrote a byte or
// at any point after: the write that follows each round leaves the target
// alone in the folder, so nothing piles up.
TEST(FileReplacement, KilledRunsLeftoversNeverPileUp)
{
    temp_dir dir;
    if (!has_leases(dir.path)) {
        GTEST_SKIP() << "this filesystem grants no leases: an empty leftover is removed only once old";
    }
    const fs::path target = dir.path / "out.bin";
    write_file(target, old_content);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<waiting_child>> runs;
        const int writers = 4 + round % 5;
        for (int i = 0; i < writers; ++i) {
            runs.push_back(std::make_unique<waiting_child>(target, (round + i) % 3 == 0 ? 5 : 0));
            ASSERT_TRUE(runs.back()->ready);
        }
        EXPECT_EQ(names_in(dir.path).size(), static_cast<std::size_t>(writers + 1));
        runs.clear();  // each killed
        write_outcome outcome = write_through(target.string(), round % 2 == 0 ? temporary_kind::visible
                                                                              : temporary_kind::unnamed_where_possible);
        ASSERT_EQ(outcome.begin_error, 0);
        ASSERT_EQ(outcome.finish_error, 0);
        ASSERT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
    }
}

#if defined(__linux__) && defined(__x86_64__)
// A child that replaces target, stopped by ptrace as it enters the rename
// system call: its temporary file is then named and locked.
struct stopped_at_rename {
    pid_t child = -1;
    bool stopped = false;

    explicit stopped_at_rename(const fs::path& target)
    {
        child = fork();
        if (child == 0) {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
                _exit(2);
            }
            raise(SIGSTOP);
            replace_file out;
            _exit(begin_replace(out, target.c_str()) && write_new_content(out) && finish_replace(out) ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
            return;
        }
        ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        for (;;) {
            if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0 || waitpid(child, &status, 0) != child ||
                !WIFSTOPPED(status)) {
                return;
            }
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                continue;
            }
            user_regs_struct registers {};
            ptrace(PTRACE_GETREGS, child, nullptr, &registers);
            const auto call = static_cast<long>(registers.orig_rax);
            if (call == SYS_rename || call == SYS_renameat || call == SYS_renameat2) {
                stopped = true;  // at its entry: the rename is not made yet
                return;
            }
        }
    }
    void kill_it()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            child = -1;
        }
    }
    ~stopped_at_rename() { kill_it(); }
};

// The run killed just before its rename leaves its temporary file; a write
// while it still lives leaves that file alone (it is locked), and the first
// write after it is dead removes it.
TEST(FileReplacement, RunKilledAtItsRenameLeavesNothingAfterTheNextWrite)
{
    temp_dir dir;
    const fs::path target = dir.path / "out.bin";
    write_file(target, old_content);
    stopped_at_rename run(target);
    if (!run.stopped) {
        GTEST_SKIP() << "the child can't be traced here";
    }
    std::vector<std::string> during = names_in(dir.path);
    ASSERT_EQ(during.size(), 2u);
    ASSERT_TRUE(is_temporary_name(during.front())) << during.front();

    write_outcome outcome = write_through(target.string());
    EXPECT_EQ(outcome.begin_error, 0);
    EXPECT_EQ(outcome.finish_error, 0);
    EXPECT_EQ(names_in(dir.path), during) << "a live run's temporary file was removed";

    run.kill_it();
    EXPECT_EQ(names_in(dir.path), during);
    outcome = write_through(target.string());
    EXPECT_EQ(outcome.finish_error, 0);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(read_file(target), new_content);
}
#endif

// Another process replacing the target as fast as it can, by renames: every
// write of this one still succeeds, and the target is always one whole file.
TEST(FileReplacement, AnotherRunReplacingTheTargetIsNoFailure)
{
    temp_dir dir;
    const fs::path target = dir.path / "out.bin";
    write_file(target, new_content);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        alarm(30);
        const fs::path next = dir.path / "next.bin";
        for (;;) {
            const int made = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (made < 0 || !write_fully(made, new_text, std::strlen(new_text)) || close(made) != 0 ||
                rename(next.c_str(), target.c_str()) != 0) {
                _exit(1);
            }
        }
    }
    int failures = 0, first_error = 0;
    for (int round = 0; round < 1500; ++round) {
        write_outcome outcome = write_through(target.string());
        const int error = outcome.begin_error != 0 ? outcome.begin_error : outcome.finish_error;
        if (error != 0) {
            first_error = first_error != 0 ? first_error : error;
            ++failures;
        }
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(failures, 0) << std::strerror(first_error);
    EXPECT_EQ(read_file(target), new_content);
}

TEST(FileReplacement, FifoWithAReaderIsWrittenDirectly)
{
    temp_dir dir;
    const fs::path fifo = dir.path / "out.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    replace_file out;
    ASSERT_TRUE(begin_replace(out, fifo.c_str()));
    EXPECT_EQ(out.temporary, nullptr);
    ASSERT_TRUE(write_new_content(out));
    EXPECT_TRUE(finish_replace(out));
    char got[64];
    ssize_t size = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(bytes(got, got + (size > 0 ? size : 0)), new_content);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(FileReplacement, BlockDeviceIsRefused)
{
    // A node for the first loop device, made in the test's folder; a loop
    // device with nothing attached takes no write either way.
    temp_dir dir;
    const fs::path disk = dir.path / "disk";
    if (mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
        GTEST_SKIP() << "no block device can be made here: " << std::strerror(errno);
    }
    int probe = open(disk.c_str(), O_WRONLY | O_NONBLOCK);
    if (probe < 0) {
        GTEST_SKIP() << "the loop device can't be opened here: " << std::strerror(errno);
    }
    close(probe);
    write_outcome outcome = write_through(disk.string());
    EXPECT_EQ(outcome.begin_error, ENOTSUP) << std::strerror(outcome.begin_error);
    EXPECT_TRUE(fs::is_block_file(disk));
}

// fs.protected_symlinks set to 1 for as long as this lives (by its file under
// /proc/sys, as sysctl -w does), and its old value put back after.
struct protected_symlinks_on {
    static constexpr const char* setting = "/proc/sys/fs/protected_symlinks";
    std::string old_value;
    bool on = false;

    protected_symlinks_on()
    {
        bytes value = fs::exists(setting) ? read_file(setting) : bytes{};
        old_value.assign(value.begin(), value.end());
        if (old_value != "1\n" && !old_value.empty()) {
            write_setting("1\n");
        }
        bytes now = fs::exists(setting) ? read_file(setting) : bytes{};
        on = now == bytes{'1', '\n'};
    }
    ~protected_symlinks_on()
    {
        if (!old_value.empty() && old_value != "1\n") {
            write_setting(old_value);
        }
    }
    static void write_setting(const std::string& value)
    {
        int descriptor = open(setting, O_WRONLY);
        if (descriptor >= 0) {
            (void)!write(descriptor, value.data(), value.size());
            close(descriptor);
        }
    }
};

// A shared sticky folder (mode 1777, root's), and beside it nobody's own
// folder, both open to the two users.
struct shared_folders {
    temp_dir dir;
    fs::path shared = dir.path / "shared";
    fs::path home = dir.path / "home";

    shared_folders()
    {
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory(home);
        chown(home.c_str(), nobody, nobody);
    }
    // A file of nobody's in home holding the old content.
    fs::path nobodys_file(const std::string& name)
    {
        write_file(home / name, old_content);
        chown((home / name).c_str(), nobody, nobody);
        return home / name;
    }
    // A link in the shared folder, made by owner.
    void link(const std::string& name, const fs::path& to, uid_t owner)
    {
        fs::create_symlink(to, shared / name);
        lchown((shared / name).c_str(), owner, owner);
    }
};

// Another user's link in a sticky folder leads nowhere when the system
// protects such links: nobody's own file behind it stays whole, and a file
// the link names but that isn't there is not made. The rule is the system's
// own: nobody's own link, and one of the folder's owner, are followed.
TEST(SharedFolder, AnotherUsersLinkIsNotFollowed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "making another user's link and setting fs.protected_symlinks need root";
    }
    protected_symlinks_on protection;
    if (!protection.on) {
        GTEST_SKIP() << "fs.protected_symlinks can't be set to 1 on this machine";
    }
    shared_folders folders;
    const fs::path important = folders.nobodys_file("important");
    folders.link("theirs.bin", important, other_user);
    folders.link("theirs-new.bin", folders.home / "new.bin", other_user);
    folders.link("mine.bin", folders.nobodys_file("mine.bin"), nobody);
    folders.link("folders.bin", folders.nobodys_file("folders.bin"), 0);

    std::optional<std::vector<int>> numbers = in_child(
        [&] {
            // What the system itself says to nobody's "echo x > theirs.bin".
            int shell_would = open((folders.shared / "theirs.bin").c_str(), O_WRONLY) < 0 ? errno : 0;
            std::vector<int> found{shell_would};
            for (const char* name : {"theirs.bin", "theirs-new.bin", "mine.bin", "folders.bin"}) {
                write_outcome outcome = write_through((folders.shared / name).string());
                found.push_back(outcome.begin_error);
                found.push_back(outcome.finish_error);
            }
            return found;
        },
        nobody);
    ASSERT_TRUE(numbers && numbers->size() == 9) << "could not run as nobody";
    ASSERT_EQ((*numbers)[0], EACCES) << "the system follows another user's link: its protection is not on";
    EXPECT_EQ((*numbers)[1], EACCES) << "theirs.bin";
    EXPECT_EQ((*numbers)[3], EACCES) << "theirs-new.bin";
    EXPECT_EQ((*numbers)[5], 0) << "mine.bin";
    EXPECT_EQ((*numbers)[6], 0) << "mine.bin";
    EXPECT_EQ((*numbers)[7], 0) << "folders.bin";
    EXPECT_EQ((*numbers)[8], 0) << "folders.bin";
    EXPECT_EQ(read_file(important), old_content);
    EXPECT_FALSE(fs::exists(folders.home / "new.bin"));
    EXPECT_EQ(read_file(folders.home / "mine.bin"), new_content);
    EXPECT_EQ(read_file(folders.home / "folders.bin"), new_content);
    EXPECT_EQ(names_in(folders.home), (std::vector<std::string>{"folders.bin", "important", "mine.bin"}));

    // tonemill itself, run there by nobody, refuses to write through it.
    folders.link("Velmora.85s", important, other_user);
    fs::copy_file(fixture("pattern-im-bmp3.bmp"), folders.shared / "pic.bmp");
    std::optional<run_result> run = run_as_normal_user(TONEMILL_BINARY, folders.shared, {"pic.bmp"});
    ASSERT_TRUE(run) << "setpriv is missing";
    EXPECT_EQ(run->out, banner + "Unable to write file Velmora.85s.\n");
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(read_file(important), old_content);
}

// Another user's file in the sticky folder that nobody may write: the
// system lets nobody write it but not rename over it, so it is written in
// place, keeping its owner, as the shell would write it.
TEST(SharedFolder, AnotherUsersWritableFileIsWrittenInPlace)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "making another user's file needs root";
    }
    shared_folders folders;
    const fs::path theirs = folders.shared / "out.bin";
    write_file(theirs, bytes(40, 'o'));
    chown(theirs.c_str(), other_user, other_user);
    fs::permissions(theirs, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    struct stat before {};
    ASSERT_EQ(stat(theirs.c_str(), &before), 0);
    std::optional<std::vector<int>> numbers = in_child(
        [&] {
            write_outcome outcome = write_through(theirs.string());
            return std::vector<int>{outcome.begin_error, outcome.finish_error};
        },
        nobody);
    ASSERT_TRUE(numbers) << "could not run as nobody";
    EXPECT_EQ(*numbers, (std::vector<int>{0, 0}));
    EXPECT_EQ(read_file(theirs), new_content);
    struct stat after {};
    ASSERT_EQ(stat(theirs.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, other_user);
    EXPECT_EQ(names_in(folders.shared), std::vector<std::string>{"out.bin"});
}

// Another user's files in a shared folder, named as temporary files once
// were and as they are now (every name a run takes first among them), never
// stop nobody writing there, and are left as they were.
TEST(SharedFolder, PlantedTemporariesNeverBlockWriting)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's files needs root";
    }
    shared_folders folders;
    constexpr int planted = 1000;
    for (int i = 0; i < planted; ++i) {
        const fs::path name = folders.shared / (".tonemill-" + std::to_string(i));
        write_file(name, {});
        chown(name.c_str(), other_user, other_user);
    }
    for (const char* name : {".out.bin.tonemill-AAAAAA", ".out.bin.tonemill-XXXXXX", ".out.bin.tonemill-000000"}) {
        write_file(folders.shared / name, {});
        chown((folders.shared / name).c_str(), other_user, other_user);
    }
    // The names runs take first, from as many runs at once as there are,
    // then given to the other user, empty.
    {
        const std::vector<std::string> planted_before = names_in(folders.shared);
        std::vector<std::unique_ptr<waiting_child>> runs;
        for (int i = 0; i < 16; ++i) {
            runs.push_back(std::make_unique<waiting_child>(folders.shared / "out.bin", 0));
            ASSERT_TRUE(runs.back()->ready);
        }
        runs.clear();
        const std::vector<std::string> slots = new_names(folders.shared, planted_before);
        ASSERT_EQ(slots.size(), 16u);
        for (const std::string& name : slots) {
            chown((folders.shared / name).c_str(), other_user, other_user);
        }
    }
    const std::vector<std::string> before = names_in(folders.shared);

    const std::string target = (folders.shared / "out.bin").string();
    std::optional<std::vector<int>> numbers = in_child(
        [&] {
            std::vector<int> found;
            for (temporary_kind kind : {temporary_kind::unnamed_where_possible, temporary_kind::visible}) {
                // A new file, then the same replaced.
                for (int round = 0; round < 2; ++round) {
                    write_outcome outcome = write_through(target, kind);
                    found.push_back(outcome.begin_error);
                    found.push_back(outcome.finish_error);
                }
                unlink(target.c_str());
            }
            write_outcome outcome = write_through(target);
            found.push_back(outcome.begin_error);
            found.push_back(outcome.finish_error);
            return found;
        },
        nobody);
    ASSERT_TRUE(numbers) << "could not run as nobody";
    EXPECT_EQ(*numbers, std::vector<int>(10, 0));
    EXPECT_EQ(read_file(target), new_content);

    std::vector<std::string> after = names_in(folders.shared);
    after.erase(std::find(after.begin(), after.end(), "out.bin"));
    EXPECT_EQ(after, before);
    for (const std::string& name : before) {
        struct stat status {};
        ASSERT_EQ(lstat((folders.shared / name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_uid, other_user) << name;
        EXPECT_EQ(status.st_size, 0) << name;
    }
}

#endif

}  // namespace
