// Replacing a file through a temporary file beside it: on POSIX systems an
// exclusively created ".tonemill-N" and rename, on Windows GetTempFileName
// and a replacing MoveFileEx. Memory comes from malloc, so the program needs
// no C++ runtime for this.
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
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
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

// errno for the last Windows call's failure, as the C library's own calls
// would set it, so the reason reads as on POSIX systems; others leave it.
void errno_from_last_error()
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
        break;
    }
}

int close_descriptor(int descriptor)
{
    return _close(descriptor);
}

bool move_over(const char* temporary, const char* target)
{
    if (MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING) == 0) {
        errno_from_last_error();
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

bool begin_replace_descriptor(replace_file& out, const char* path)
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
    bool made = out.target != nullptr && folder_name != nullptr && out.temporary != nullptr &&
                GetTempFileNameA(folder_name, "tmp", 0, out.temporary) != 0;
    if (!made) {
        errno_from_last_error();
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

// Creates a temporary file in the folder part of target (its first
// folder_length bytes), named ".tonemill-N" with the lowest count N whose
// name is free: creating it exclusively means no other process, no earlier
// file of that name, is ever written. Gives its descriptor and sets name, or -1.
int create_temporary(const char* target, std::size_t folder_length, mode_t mode, char*& name)
{
    constexpr char prefix[] = ".tonemill-";
    constexpr unsigned long attempts = 1000;
    // Room for the folder, the prefix and the count.
    name = static_cast<char*>(std::malloc(folder_length + sizeof prefix + 20));
    if (name == nullptr) {
        return -1;
    }
    std::memcpy(name, target, folder_length);
    std::memcpy(name + folder_length, prefix, sizeof prefix - 1);
    char* count_text = name + folder_length + sizeof prefix - 1;
    for (unsigned long count = 0; count < attempts; ++count) {
        *put_number(count_text, count) = '\0';
        int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool begin_replace_descriptor(replace_file& out, const char* path)
{
    out = replace_file{};
    struct stat status {};
    bool exists = false;
    out.target = follow_links(path, status, exists);
    if (out.target == nullptr) {
        return false;
    }
    // A new file gets what open gives it under the umask; a replaced one
    // keeps its permissions.
    mode_t mode = 0666;
    if (exists) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            release(out);
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            int descriptor = open(out.target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            release(out);
            out.descriptor = descriptor;
            return descriptor >= 0;
        }
        if (access(out.target, W_OK) != 0) {
            release(out);
            return false;
        }
        mode = status.st_mode & 07777;
    }

    out.descriptor = create_temporary(out.target, folder_size(out.target), mode, out.temporary);
    if (out.descriptor < 0 || (exists && fchmod(out.descriptor, mode) != 0)) {
        if (out.descriptor >= 0) {
            close(out.descriptor);
            unlink(out.temporary);
        }
        release(out);
        return false;
    }
    return true;
}

#endif

bool begin_replace(replace_file& out, const char* path)
{
    if (!begin_replace_descriptor(out, path)) {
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
        ok = std::fclose(out.file) == 0 && ok;
    } else {
        ok = close_descriptor(out.descriptor) == 0;
    }
    if (out.temporary != nullptr) {
        ok = ok && move_over(out.temporary, out.target);
        if (!ok) {
            remove_file(out.temporary);
        }
    }
    release(out);
    return ok;
}

void abandon_replace(replace_file& out)
{
    if (out.file != nullptr) {
        std::fclose(out.file);
    } else if (out.descriptor >= 0) {
        close_descriptor(out.descriptor);
    }
    if (out.temporary != nullptr) {
        remove_file(out.temporary);
    }
    release(out);
}
