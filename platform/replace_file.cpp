// Replacing a file through a temporary file beside it: on POSIX systems
// mkstemp and rename, on Windows GetTempFileName and a replacing MoveFileEx.
// Memory comes from malloc, so the program needs no C++ runtime for this.
#include "replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

// A malloc'd copy of the first head_size bytes of head followed by tail.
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

}  // namespace

#ifdef _WIN32

bool begin_replace(replace_file& out, const char* path)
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
            out.file = std::fopen(path, "wb");
            return out.file != nullptr;
        }
    }

    out.target = copy_text(path, std::strlen(path));
    std::size_t folder = folder_size(path);
    char* folder_name = folder == 0 ? copy_text(".", 1) : copy_text(path, folder);
    out.temporary = static_cast<char*>(std::malloc(MAX_PATH + 1));
    bool made = out.target != nullptr && folder_name != nullptr && out.temporary != nullptr &&
                GetTempFileNameA(folder_name, "tmp", 0, out.temporary) != 0;
    std::free(folder_name);
    if (!made) {
        std::free(out.temporary);
        out.temporary = nullptr;
        release(out);
        return false;
    }
    out.file = std::fopen(out.temporary, "wb");
    if (out.file == nullptr) {
        DeleteFileA(out.temporary);
        release(out);
        return false;
    }
    return true;
}

bool finish_replace(replace_file& out)
{
    bool ok = std::fflush(out.file) == 0 && std::ferror(out.file) == 0;
    ok = std::fclose(out.file) == 0 && ok;
    if (out.temporary != nullptr) {
        ok = ok && MoveFileExA(out.temporary, out.target, MOVEFILE_REPLACE_EXISTING) != 0;
        if (!ok) {
            DeleteFileA(out.temporary);
        }
    }
    release(out);
    return ok;
}

void abandon_replace(replace_file& out)
{
    std::fclose(out.file);
    if (out.temporary != nullptr) {
        DeleteFileA(out.temporary);
    }
    release(out);
}

#else

namespace {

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

// The permissions a newly created file gets here.
mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

bool begin_replace(replace_file& out, const char* path)
{
    out = replace_file{};
    struct stat status {};
    bool exists = false;
    out.target = follow_links(path, status, exists);
    if (out.target == nullptr) {
        return false;
    }
    mode_t mode = new_file_mode();
    if (exists) {
        if (S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            release(out);
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            out.file = std::fopen(out.target, "wb");
            std::free(out.target);
            out.target = nullptr;
            return out.file != nullptr;
        }
        if (access(out.target, W_OK) != 0) {
            release(out);
            return false;
        }
        mode = status.st_mode & 07777;
    }

    out.temporary = join(out.target, folder_size(out.target), ".tonemill-XXXXXX");
    int descriptor = out.temporary != nullptr ? mkstemp(out.temporary) : -1;
    if (descriptor < 0) {
        release(out);
        return false;
    }
    if (fchmod(descriptor, mode) != 0 || (out.file = fdopen(descriptor, "wb")) == nullptr) {
        close(descriptor);
        unlink(out.temporary);
        release(out);
        return false;
    }
    return true;
}

bool finish_replace(replace_file& out)
{
    bool ok = std::fflush(out.file) == 0 && std::ferror(out.file) == 0;
    ok = std::fclose(out.file) == 0 && ok;
    if (out.temporary != nullptr) {
        ok = ok && rename(out.temporary, out.target) == 0;
        if (!ok) {
            unlink(out.temporary);
        }
    }
    release(out);
    return ok;
}

void abandon_replace(replace_file& out)
{
    std::fclose(out.file);
    if (out.temporary != nullptr) {
        unlink(out.temporary);
    }
    release(out);
}

#endif
