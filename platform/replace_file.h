// Writing a file so that a failed write never damages the file it replaces.
//
// The new content goes to a temporary file in the target's own folder, which
// is moved over the target only once every byte is written and the close
// succeeded; on any failure the temporary file is removed and the target is
// left exactly as it was.
//
//   replace_file out;
//   if (!begin_replace(out, "Velmora.85s")) { /* refused: print, give up */ }
//   bool ok = std::fwrite(data, 1, size, out.file) == size;
//   if (!ok) { abandon_replace(out); /* print */ }
//   else if (!finish_replace(out)) { /* print */ }
//
// Nothing here prints or ends the process; callers say what failed.
// Standard C plus POSIX, or the Windows API under _WIN32.
#ifndef TONEMILL_REPLACE_FILE_H
#define TONEMILL_REPLACE_FILE_H

#include <cstdio>

struct replace_file {
    std::FILE* file = nullptr;  // where to write, once begin_replace succeeded
    char* target = nullptr;     // the file finally written: the path, links followed
    char* temporary = nullptr;  // the temporary file; null when target is written directly
};

// Starts writing path and sets out.file. A symbolic link is followed to the
// file it names (even one that doesn't exist yet), and the temporary file goes
// beside that file. Something that exists and is neither a folder nor a
// regular file (a device such as /dev/stdout, a named pipe) is opened and
// written directly, as it can't be replaced. A new file gets the permissions
// a newly created file would get; a replaced file keeps its own.
// Returns false, with nothing created and nothing changed, when path names a
// folder, an existing file this user may not write, or a place where the
// temporary file can't be created.
bool begin_replace(replace_file& out, const char* path);

// Flushes and closes out.file and, if no write, the flush or the close
// failed, moves the temporary file over the target. Returns false on any
// failure; the temporary file is then removed and the target left unchanged
// (a target written directly keeps whatever reached it).
bool finish_replace(replace_file& out);

// Closes out.file and removes the temporary file, leaving the target as it
// was. For when the caller's own writes failed.
void abandon_replace(replace_file& out);

#endif
