// Replacing a file through a temporary file beside it: on Linux an unnamed
// O_TMPFILE file given a name once complete, elsewhere (and on filesystems
// without O_TMPFILE) an exclusively created ".NAME.tonemill-XXXXXX", then a
// rename; on Windows GetTempFileName and a replacing MoveFileEx. Memory comes
// from malloc, so the program needs no C++ runtime for this.
#include "replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <csignal>
#include <sys/syscall.h>
#endif
#endif

namespace {

// A malloc'd copy of count bytes of text, with a terminating NUL.
char* copy_text(const char* text, std::size_t count)
{
    char* copy = static_cast<char*>(std::malloc(count + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, count);
        copy[count] = '\0';
    }
    return copy;
}

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// Length of the folder part of path, its last separator included; 0 when the
// name has no folder part (the current folder).
std::size_t folder_size(const char* path)
{
    std::size_t size = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (is_separator(path[i])) {
            size = i + 1;
        }
    }
    return size;
}

void release(replace_file& out)
{
    std::free(out.target);
    std::free(out.temporary);
    out = replace_file{};
}

#ifdef _WIN32

int close_descriptor(int descriptor)
{
    return _close(descriptor);
}

// errno for the last Windows error, for the caller's message.
void set_errno_from_last_error()
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:  // GetTempFileName in a folder that isn't there
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
    }
}

bool move_over(const char* temporary, const char* target)
{
    if (MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING) == 0) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

void remove_file(const char* name)
{
    DeleteFileA(name);
}

std::FILE* stream_on(int descriptor)
{
    return _fdopen(descriptor, "wb");
}

#else

int close_descriptor(int descriptor)
{
    return close(descriptor);
}

// After a failure: closes descriptor, keeping errno for the caller's message.
void close_keeping_errno(int descriptor)
{
    int failure = errno;
    close(descriptor);
    errno = failure;
}

// The calls made only for the temporary file's lock and the search for
// leftovers, made on Linux as the system calls themselves, like the rename
// below: each of the library's wrappers lies on a page of its own that
// nothing else touches, and together they added some 24 KB to tonemill's
// peak resident set.
#ifdef __linux__
int lock_now(int descriptor)
{
    return static_cast<int>(syscall(SYS_flock, descriptor, LOCK_EX | LOCK_NB));
}
uid_t this_user()
{
    return static_cast<uid_t>(syscall(SYS_geteuid));
}
int open_in(int folder, const char* name, int flags)
{
    return static_cast<int>(syscall(SYS_openat, folder, name, flags, 0));
}
int remove_in(int folder, const char* name)
{
    return static_cast<int>(syscall(SYS_unlinkat, folder, name, 0));
}
int second_descriptor(int descriptor)
{
    return static_cast<int>(syscall(SYS_fcntl, descriptor, F_DUPFD_CLOEXEC, 0));
}
// Whether descriptor is the only one open on its file anywhere: a write
// lease is granted only then (and only on this user's file). Were another
// process to open the file while the lease is held, the system would signal
// this one, SIGIO by default, which ends a process; SIGURG, ignored unless
// handled, is asked for instead. Gives 1 for alone, 0 for not, -1 where
// leases can't be had (a filesystem without them, leases turned off).
int alone_on_file(int descriptor)
{
    if (syscall(SYS_fcntl, descriptor, F_SETSIG, SIGURG) != 0) {
        return -1;
    }
    if (syscall(SYS_fcntl, descriptor, F_SETLEASE, F_WRLCK) == 0) {
        return 1;
    }
    return errno == EAGAIN ? 0 : -1;
}
#else
int lock_now(int descriptor)
{
    return flock(descriptor, LOCK_EX | LOCK_NB);
}
uid_t this_user()
{
    return geteuid();
}
int open_in(int folder, const char* name, int flags)
{
    return openat(folder, name, flags);
}
int remove_in(int folder, const char* name)
{
    return unlinkat(folder, name, 0);
}
int second_descriptor(int descriptor)
{
    return fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}
int alone_on_file(int)
{
    return -1;
}
#endif

bool move_over(const char* temporary, const char* target)
{
#if defined(__linux__) && defined(SYS_renameat)
    // The same rename, made as the system call itself: the GNU C library keeps
    // rename() among its printf code, and calling it there maps some 100 KB
    // of the library that nothing else in tonemill touches (bench/, peak
    // resident memory against the floor).
    return syscall(SYS_renameat, AT_FDCWD, temporary, AT_FDCWD, target) == 0;
#else
    return rename(temporary, target) == 0;
#endif
}

void remove_file(const char* name)
{
    unlink(name);
}

std::FILE* stream_on(int descriptor)
{
    return fdopen(descriptor, "wb");
}

#endif

}  // namespace

#ifdef _WIN32

bool begin_replace_descriptor(replace_file& out, const char* path, temporary_kind)
{
    out = replace_file{};
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            errno = EISDIR;
            return false;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            errno = EACCES;
            return false;
        }
    }
    // A device (NUL, CON) is written directly.
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        DWORD type = GetFileType(probe);
        CloseHandle(probe);
        if (type != FILE_TYPE_DISK) {
            out.descriptor = _open(path, _O_WRONLY | _O_BINARY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
            return out.descriptor >= 0;
        }
    }

    // GetTempFileName creates a new, empty file of a free name in the folder.
    out.target = copy_text(path, std::strlen(path));
    std::size_t folder = folder_size(path);
    char* folder_name = folder == 0 ? copy_text(".", 1) : copy_text(path, folder);
    out.temporary = static_cast<char*>(std::malloc(MAX_PATH + 1));
    bool made = out.target != nullptr && folder_name != nullptr && out.temporary != nullptr;
    if (!made) {
        errno = ENOMEM;
    } else if (GetTempFileNameA(folder_name, "tmp", 0, out.temporary) == 0) {
        set_errno_from_last_error();
        made = false;
    }
    std::free(folder_name);
    if (!made) {
        release(out);
        return false;
    }
    out.descriptor = _open(out.temporary, _O_WRONLY | _O_BINARY | _O_TRUNC);
    if (out.descriptor < 0) {
        remove_file(out.temporary);
        release(out);
        return false;
    }
    return true;
}

#else

namespace {

constexpr char empty_name[] = "";

// The temporary file's name: ".", the target's name, ".tonemill-" and six
// random letters and digits.
constexpr char temporary_mark[] = ".tonemill-";
constexpr std::size_t mark_size = sizeof temporary_mark - 1;
constexpr std::size_t random_size = 6;
// Names to try before giving up, each as unlikely as the last to be taken.
constexpr int temporary_attempts = 100;
#ifdef NAME_MAX
constexpr std::size_t longest_name = NAME_MAX;
#else
constexpr std::size_t longest_name = 255;
#endif
// The target's name is cut short where the whole would be too long.
constexpr std::size_t longest_kept_name = longest_name - 1 - mark_size - random_size;
// The names a temporary file of the target's takes first, in order: six
// letters and digits made from ".NAME.tonemill-" and the slot's number, so
// that they can be looked up by name, not searched for in the folder.
constexpr int temporary_slots = 16;
// Where leases can't be had: an empty temporary file this old (by its
// modification time) is no live run's, none being that long between
// creating its file and writing it.
constexpr long empty_leftover_seconds = 600;

// Writes value in decimal at text and gives the end of the digits.
char* put_number(char* text, unsigned long value)
{
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        *text++ = digits[--count];
    }
    return text;
}

// The first head_size bytes of head followed by tail, malloc'd.
char* join(const char* head, std::size_t head_size, const char* tail)
{
    std::size_t tail_size = std::strlen(tail);
    char* joined = static_cast<char*>(std::malloc(head_size + tail_size + 1));
    if (joined != nullptr) {
        std::memcpy(joined, head, head_size);
        std::memcpy(joined + head_size, tail, tail_size + 1);
    }
    return joined;
}

// Fills count bytes with random ones from the system. Should it have none to
// give, the clock and the process id stand in: the exclusive creation keeps
// that safe, only less hard to guess.
void random_bytes(unsigned char* bytes, std::size_t count)
{
#if defined(__linux__) && defined(SYS_getrandom)
    // As the system call, like the rename above: nothing else in the program
    // needs the library's wrapper. GRND_NONBLOCK is 1.
    constexpr unsigned int no_wait = 1;
    if (syscall(SYS_getrandom, bytes, count, no_wait) == static_cast<long>(count)) {
        return;
    }
#endif
    static unsigned long long state = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    state += static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 20) ^
             (static_cast<unsigned long long>(getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < count; ++i) {
        // splitmix64
        state += 0x9E3779B97F4A7C15ull;
        unsigned long long z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        bytes[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
}

// Puts six random letters and digits at text, each of the 62 as likely.
void put_random_letters(char* text)
{
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned letter_count = sizeof letters - 1;
    // Bytes at or above the last whole multiple of 62 are drawn again.
    constexpr unsigned usable = 256 / letter_count * letter_count;
    std::size_t placed = 0;
    while (placed < random_size) {
        unsigned char bytes[16];
        random_bytes(bytes, sizeof bytes);
        for (std::size_t i = 0; i < sizeof bytes && placed < random_size; ++i) {
            if (bytes[i] < usable) {
                text[placed++] = letters[bytes[i] % letter_count];
            }
        }
    }
}

// Puts slot's six letters and digits at random_at, made from the name
// before them, from prefix on (".NAME.tonemill-"): FNV-1a of it, the slot
// added and mixed as splitmix64 mixes, then six digits in base 62.
void put_slot_letters(const char* prefix, char* random_at, int slot)
{
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned long long letter_count = sizeof letters - 1;
    unsigned long long z = 14695981039346656037ull;
    for (const char* at = prefix; at != random_at; ++at) {
        z = (z ^ static_cast<unsigned char>(*at)) * 1099511628211ull;
    }
    z += 0x9E3779B97F4A7C15ull * static_cast<unsigned long long>(slot + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (std::size_t i = 0; i < random_size; ++i) {
        random_at[i] = letters[z % letter_count];
        z /= letter_count;
    }
}

// A malloc'd buffer for the temporary file's name, beside target: the folder,
// ".", target's own name (cut short when too long) and ".tonemill-", with
// room for the random letters and the NUL. Gives where those go in random_at.
char* temporary_name_for(const char* target, char*& random_at)
{
    std::size_t folder = folder_size(target);
    std::size_t name = std::strlen(target + folder);
    if (name > longest_kept_name) {
        name = longest_kept_name;
    }
    char* text = static_cast<char*>(std::malloc(folder + 1 + name + mark_size + random_size + 1));
    if (text == nullptr) {
        return nullptr;
    }
    char* at = text;
    std::memcpy(at, target, folder);
    at += folder;
    *at++ = '.';
    std::memcpy(at, target + folder, name);
    at += name;
    std::memcpy(at, temporary_mark, mark_size);
    at += mark_size;
    random_at = at;
    for (std::size_t i = 0; i < random_size; ++i) {
        at[i] = 'X';
    }
    at[random_size] = '\0';
    return text;
}

// Follows symbolic links from path to the name of the file finally meant,
// which need not exist. Gives a malloc'd name and, when it exists, its
// status; null on an error (a loop of links, no memory).
char* follow_links(const char* path, struct stat& status, bool& exists)
{
    // As many links as the system itself follows in one name.
    constexpr int max_links = 40;
    char* name = copy_text(path, std::strlen(path));
    for (int links = 0; name != nullptr; ++links) {
        if (lstat(name, &status) != 0) {
            if (errno != ENOENT) {
                break;
            }
            exists = false;
            return name;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return name;
        }
        if (links == max_links) {
            errno = ELOOP;
            break;
        }
        std::size_t capacity = static_cast<std::size_t>(status.st_size) + 1;
        char* link = static_cast<char*>(std::malloc(capacity + 1));
        ssize_t size = link != nullptr ? readlink(name, link, capacity) : -1;
        if (size < 0 || static_cast<std::size_t>(size) >= capacity) {
            // Gone or changed since lstat.
            std::free(link);
            break;
        }
        link[size] = '\0';
        // A relative link is read from the folder that holds it.
        char* next = link[0] == '/' ? copy_text(link, static_cast<std::size_t>(size))
                                    : join(name, folder_size(name), link);
        std::free(link);
        std::free(name);
        name = next;
    }
    std::free(name);
    return nullptr;
}

// Removes name (from folder) if it is a killed run's temporary file, and says
// so. name is one of the target's slot names; the file must be this user's,
// a regular file of one link, open nowhere else (a run holds its file open
// from the instant it is created until it has the target's name), locked by
// no process (a run locks its file before its first byte), and still the
// file under that name once found alone and locked here. Where leases can't
// tell whether it is open elsewhere, an empty one is taken only once old
// enough. Another user's file is never opened.
bool remove_if_left_behind(int folder, const char* name)
{
    struct stat named {};
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != this_user() || named.st_nlink != 1) {
        return false;
    }
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int held = open_in(folder, name, O_RDONLY | flags);
    if (held < 0 && errno == EACCES) {
        held = open_in(folder, name, O_WRONLY | flags);
    }
    if (held < 0) {
        return false;
    }
    struct stat opened {};
    bool removed = false;
    if (fstatat(held, empty_name, &opened, AT_EMPTY_PATH) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        // Whether it is open elsewhere is asked before its lock is taken,
        // and without leases a young empty one is let be unlocked: a live
        // run between creating its file and locking it must find the lock
        // free, or its file would go unlocked.
        int alone = alone_on_file(held);
        if (alone < 0) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            alone = opened.st_size > 0 || now.tv_sec - opened.st_mtime >= empty_leftover_seconds ? 1 : 0;
        }
        removed = alone == 1 && lock_now(held) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                  named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && remove_in(folder, name) == 0;
    }
    close(held);  // which ends the lock and the lease
    return removed;
}

// Makes the temporary file name (whose letters are at random_at) by make,
// which gives -1 with errno EEXIST for a name taken: the target's slot names
// in order, each once more when a killed run's file held it, then random
// names, so that no one's files of those names can block the write. Gives
// what make gave, or -1 with errno.
template <typename Make>
int under_free_name(char* name, std::size_t folder_length, char* random_at, Make make)
{
    for (int slot = 0; slot < temporary_slots; ++slot) {
        put_slot_letters(name + folder_length, random_at, slot);
        for (int again = 0; again < 2; ++again) {
            int made = make();
            if (made >= 0 || errno != EEXIST) {
                return made;
            }
            if (!remove_if_left_behind(AT_FDCWD, name)) {
                break;
            }
        }
    }
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        put_random_letters(random_at);
        int made = make();
        if (made >= 0 || errno != EEXIST) {
            return made;
        }
    }
    errno = EEXIST;
    return -1;
}

// Creates the temporary file name, exclusively, under a free name. Gives
// its descriptor, or -1.
int create_visible(char* name, std::size_t folder_length, char* random_at, mode_t mode)
{
    return under_free_name(name, folder_length, random_at, [&] {
        return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
}

#ifdef O_TMPFILE

// "/proc/self/fd/N": the name through which an unnamed file is linked into
// its folder.
constexpr char descriptor_folder[] = "/proc/self/fd/";
constexpr std::size_t descriptor_name_size = sizeof descriptor_folder + 20;

void put_descriptor_name(char* text, int descriptor)
{
    std::memcpy(text, descriptor_folder, sizeof descriptor_folder - 1);
    *put_number(text + sizeof descriptor_folder - 1, static_cast<unsigned long>(descriptor)) = '\0';
}

// Opens an unnamed file in the folder part of name (its first folder_length
// bytes; the current folder when there are none), or gives -1 with errno
// EOPNOTSUPP where the filesystem, the system or a missing /proc stands in
// the way, for a visible temporary file to be made instead.
int create_unnamed(char* name, std::size_t folder_length, mode_t mode)
{
    char kept = name[folder_length];
    name[folder_length] = '\0';
    int descriptor = open(folder_length == 0 ? "." : name, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    name[folder_length] = kept;
    if (descriptor < 0) {
        // A kernel without O_TMPFILE takes it as opening the folder to write.
        if (errno == EISDIR || errno == EINVAL) {
            errno = EOPNOTSUPP;
        }
        return -1;
    }
    char descriptor_name[descriptor_name_size];
    put_descriptor_name(descriptor_name, descriptor);
    if (access(descriptor_name, F_OK) != 0) {
        close(descriptor);
        errno = EOPNOTSUPP;
        return -1;
    }
    return descriptor;
}

// Gives the unnamed file its name: the target's own when nothing is there
// (placed is then set), or a fresh temporary name, to be renamed over it.
bool name_unnamed(replace_file& out, bool& placed)
{
    char descriptor_name[descriptor_name_size];
    put_descriptor_name(descriptor_name, out.descriptor);
    if (linkat(AT_FDCWD, descriptor_name, AT_FDCWD, out.target, AT_SYMLINK_FOLLOW) == 0) {
        placed = true;
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    char* random_at = out.temporary + std::strlen(out.temporary) - random_size;
    if (under_free_name(out.temporary, folder_size(out.target), random_at, [&] {
            return linkat(AT_FDCWD, descriptor_name, AT_FDCWD, out.temporary, AT_SYMLINK_FOLLOW);
        }) != 0) {
        return false;
    }
    out.unnamed = false;
    return true;
}

#endif

// Opens path as the system opens it for any program, following its links
// with their protection; O_NONBLOCK refuses a FIFO with no reader at once.
// Gives the descriptor and its status, -1 with errno ENOENT for no file
// there, or -1 and another errno when it is refused.
int open_as_any_program(const char* path, struct stat& found)
{
    int opened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        return -1;
    }
    // fstat itself, as fstatat with an empty name: the GNU C library's
    // fstat passes the system an empty name from its own read-only data,
    // whose reading maps some 40 KB of it that nothing else touches.
    if (fstatat(opened, empty_name, &found, AT_EMPTY_PATH) != 0) {
        close_keeping_errno(opened);
        return -1;
    }
    if (S_ISBLK(found.st_mode)) {
        close(opened);
        errno = ENOTSUP;
        return -1;
    }
    return opened;
}

// Another run may replace the target between the open and the check of the
// name: the two are tried this many times before EAGAIN is given.
constexpr int target_attempts = 20;

// Opens path and, for a regular file or none, sets out.target to the name
// of the file to replace, links followed, which must be the file the system
// opened (or, when it found none, still none). Gives the descriptor (-1 for
// none) in opened, with exists and status; or false with errno. A character
// device or a FIFO is set up to be written directly: out.descriptor.
bool find_target(replace_file& out, const char* path, int& opened, bool& exists, struct stat& status)
{
    for (int attempt = 0; attempt < target_attempts; ++attempt) {
        struct stat found {};
        opened = open_as_any_program(path, found);
        if (opened < 0 && errno != ENOENT) {
            return false;
        }
        if (opened >= 0 && !S_ISREG(found.st_mode)) {
            // A character device or a FIFO with a reader: written directly,
            // waiting as writes usually do.
            int flags = fcntl(opened, F_GETFL);
            if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                close_keeping_errno(opened);
                return false;
            }
            out.descriptor = opened;
            return true;
        }
        exists = false;
        out.target = follow_links(path, status, exists);
        if (out.target == nullptr) {
            close_keeping_errno(opened);
            return false;
        }
        if (exists == (opened >= 0) &&
            (!exists || (status.st_dev == found.st_dev && status.st_ino == found.st_ino))) {
            return true;
        }
        // It changed in between: another run put its file there.
        if (opened >= 0) {
            close(opened);
        }
        release(out);
    }
    errno = EAGAIN;
    return false;
}

// Whether the system would refuse to rename over the target: in a sticky
// folder, a file neither this user's nor the folder's owner's (root may).
bool sticky_refuses_rename(const char* target, const struct stat& status)
{
    const uid_t user = this_user();
    if (user == 0 || status.st_uid == user) {
        return false;
    }
    std::size_t folder = folder_size(target);
    char* folder_name = folder == 0 ? copy_text(".", 1) : copy_text(target, folder);
    struct stat folder_status {};
    bool refuses = folder_name != nullptr && stat(folder_name, &folder_status) == 0 &&
                   (folder_status.st_mode & S_ISVTX) != 0 && folder_status.st_uid != user;
    std::free(folder_name);
    return refuses;
}

// Makes out write the target in place through opened, blocking as writes do.
bool write_in_place(replace_file& out, int opened)
{
    int flags = fcntl(opened, F_GETFL);
    if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_keeping_errno(opened);
        release(out);
        return false;
    }
    std::free(out.temporary);
    out.temporary = nullptr;
    out.descriptor = opened;
    out.in_place = true;
    return true;
}

// Locks the new temporary file until it has the target's name, through a
// second descriptor that stays open after the first is closed. A filesystem
// without locks leaves it unlocked, and a later run then never removes it.
void lock_temporary(replace_file& out)
{
    if (lock_now(out.descriptor) == 0) {
        out.lock = second_descriptor(out.descriptor);
    }
}

// After a write that succeeded: each of the target's slot names looked up,
// and a killed run's temporary file there removed. A random name, taken only
// when every slot was, is not looked for: finding it would mean reading the
// whole folder. Nothing of this can fail the write.
void remove_leftovers(const replace_file& out)
{
    const std::size_t folder_length = folder_size(out.target);
    char* random_at = out.temporary + std::strlen(out.temporary) - random_size;
    for (int slot = 0; slot < temporary_slots; ++slot) {
        put_slot_letters(out.temporary + folder_length, random_at, slot);
        remove_if_left_behind(AT_FDCWD, out.temporary);
    }
}

}  // namespace

bool begin_replace_descriptor(replace_file& out, const char* path, temporary_kind kind)
{
    out = replace_file{};
    int opened = -1;
    bool exists = false;
    struct stat status {};
    if (!find_target(out, path, opened, exists, status)) {
        return false;
    }
    if (out.descriptor >= 0) {
        return true;  // a device or a FIFO, written directly
    }
    if (exists && sticky_refuses_rename(out.target, status)) {
        return write_in_place(out, opened);
    }

    // A new file gets what open gives it under the umask; a replaced one
    // keeps its permissions.
    mode_t mode = exists ? status.st_mode & 07777 : 0666;
    char* random_at = nullptr;
    out.temporary = temporary_name_for(out.target, random_at);
    if (out.temporary == nullptr) {
        close_keeping_errno(opened);
        release(out);
        return false;
    }
    bool visible = true;
#ifdef O_TMPFILE
    if (kind == temporary_kind::unnamed_where_possible) {
        out.descriptor = create_unnamed(out.temporary, folder_size(out.target), mode);
        out.unnamed = out.descriptor >= 0;
        visible = !out.unnamed && errno == EOPNOTSUPP;
    }
#else
    (void)kind;
#endif
    if (visible) {
        out.descriptor = create_visible(out.temporary, folder_size(out.target), random_at, mode);
    }
    if (out.descriptor < 0) {
        // Nothing was created: a folder this user may not write holds a file
        // it may, which is written in place, as the shell would.
        if (opened >= 0 && (errno == EACCES || errno == EPERM)) {
            return write_in_place(out, opened);
        }
        close_keeping_errno(opened);
        release(out);
        return false;
    }
    if (opened >= 0) {
        close(opened);
    }
    lock_temporary(out);
    if (exists && fchmod(out.descriptor, mode) != 0) {
        abandon_replace(out);
        return false;
    }
    return true;
}

#endif

bool begin_replace(replace_file& out, const char* path, temporary_kind kind)
{
    if (!begin_replace_descriptor(out, path, kind)) {
        return false;
    }
    out.file = stream_on(out.descriptor);
    if (out.file == nullptr) {
        abandon_replace(out);
        return false;
    }
    return true;
}

bool finish_replace(replace_file& out)
{
    bool ok = true;
    if (out.file != nullptr) {
        ok = std::fflush(out.file) == 0 && std::ferror(out.file) == 0;
    }
    // An unnamed file is given its name before it is closed, which would end it.
    // It then has the target's name (placed) or the temporary one.
    bool placed = false;
#if !defined(_WIN32) && defined(O_TMPFILE)
    if (ok && out.unnamed) {
        ok = name_unnamed(out, placed);
    }
#endif
#ifndef _WIN32
    // A file written in place ends where the new content does.
    if (ok && out.in_place) {
        const off_t end = lseek(out.descriptor, 0, SEEK_CUR);
        ok = end >= 0 && ftruncate(out.descriptor, end) == 0;
    }
#endif
    int closed = out.file != nullptr ? std::fclose(out.file) : close_descriptor(out.descriptor);
    ok = closed == 0 && ok;
    // Clean-up after a failure keeps errno, for the caller's message.
    int failure = errno;
    if (!ok) {
        if (placed) {
            remove_file(out.target);
        } else if (out.temporary != nullptr && !out.unnamed) {
            remove_file(out.temporary);
        }
    } else if (out.temporary != nullptr && !placed) {
        ok = move_over(out.temporary, out.target);
        failure = errno;
        if (!ok) {
            remove_file(out.temporary);
        }
    }
#ifndef _WIN32
    if (out.lock >= 0) {
        close(out.lock);
    }
    if (ok && out.temporary != nullptr) {
        remove_leftovers(out);
    }
#endif
    errno = failure;
    release(out);
    return ok;
}

void abandon_replace(replace_file& out)
{
    int failure = errno;
    if (out.file != nullptr) {
        std::fclose(out.file);
    } else if (out.descriptor >= 0) {
        close_descriptor(out.descriptor);
    }
    if (out.temporary != nullptr && !out.unnamed) {
        remove_file(out.temporary);
    }
#ifndef _WIN32
    if (out.lock >= 0) {
        close(out.lock);
    }
#endif
    release(out);
    errno = failure;
}
