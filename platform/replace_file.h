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
// begin_replace_descriptor is the same without a stream: write to
// out.descriptor (write_fully in plain_io.h), for a program that uses no
// stream code at all.
//
// On Linux the temporary file has no name at all while it is written
// (O_TMPFILE), where the folder's filesystem allows it: a run killed before
// the end leaves nothing behind, except in the instant between giving it a
// temporary name and renaming that over an old target. Elsewhere it is
// ".NAME.tonemill-XXXXXX" beside the target NAME, created exclusively
// (another file of that name, whoever made it, is never opened). The six
// letters and digits are first those of the target's 16 slots, made from its
// name, then random ones, tried a bounded number of times. The temporary
// file is held open from its creation, and locked (flock) at once, until it
// has the target's; after a write succeeds, each slot name is looked up
// (the folder is never read), and a file of this user's there that no
// process holds locked or open (a lease says so), empty or not, is a killed
// run's leftover and is removed.
//
// Nothing here prints or ends the process; callers say what failed, from
// errno. Standard C plus POSIX, or the Windows API under _WIN32.
#ifndef TONEMILL_REPLACE_FILE_H
#define TONEMILL_REPLACE_FILE_H

#include <cstdio>

struct replace_file {
    std::FILE* file = nullptr;  // where to write, after begin_replace
    int descriptor = -1;        // where to write, after begin_replace_descriptor
    char* target = nullptr;     // the file finally written: the path, links followed
    char* temporary = nullptr;  // the temporary file's name; null when target is written directly
    bool unnamed = false;       // the temporary file has no name yet: temporary is the one it will get
    bool in_place = false;      // a regular file written where it is, as it can't be replaced
    int lock = -1;              // holds the temporary file's lock until it has the target's name
};

// Where the new content waits until it is complete.
enum class temporary_kind {
    unnamed_where_possible,  // no name on Linux where the filesystem has O_TMPFILE; else visible
    visible,                 // always ".NAME.tonemill-XXXXXX", as on a filesystem without O_TMPFILE
};

// Starts writing path and sets out.file.
//
// The path is first opened for writing as any program would open it, so the
// system itself decides what may be written: the file's permissions, and on
// Linux its protection of links in shared sticky folders
// (fs.protected_symlinks: another user's link in /tmp is not followed). That
// descriptor writes nothing to a regular file. A symbolic link the system
// follows leads to the file it names (even one that doesn't exist yet), and
// the temporary file goes beside that file; the link stays.
//
// A character device (/dev/null, /dev/full, a terminal, /dev/stdout on one)
// or a FIFO is written directly, as it can't be replaced: a FIFO only when it
// has a reader, as one without is refused at once (ENXIO) rather than waited
// on. A block device is refused (ENOTSUP): a disk is never overwritten.
//
// A regular file this user may write but not replace, in a folder where it
// may not create the temporary file or, in a sticky folder, another user's
// file, is written in place through the descriptor the system opened, as the
// shell writes it (out.in_place): cut to the new length when finished, and
// on a failure left holding whatever reached it.
//
// Another run replacing the same target between the open and the check that
// it is the file named is not a failure: the two steps are tried again, a
// bounded number of times.
//
// A new file gets the permissions a newly created file would get; a replaced
// file keeps its own. Returns false, with errno set and nothing created or
// changed, when path names a folder, a file this user may not write, a FIFO
// with no reader, a socket, or a new file where the temporary file can't be
// created. Windows writes nothing in place and leaves no lock.
bool begin_replace(replace_file& out, const char* path,
                   temporary_kind kind = temporary_kind::unnamed_where_possible);

// The same, setting out.descriptor instead of a stream.
bool begin_replace_descriptor(replace_file& out, const char* path,
                              temporary_kind kind = temporary_kind::unnamed_where_possible);

// Closes what begin_replace opened (flushing a stream first) and, if no
// write, the flush or the close failed, moves the temporary file over the
// target. Returns false on any failure, with errno from it; the temporary
// file is then removed and the target left unchanged (a target written
// directly or in place keeps whatever reached it). A failed write to out.descriptor is
// the caller's to see: it abandons instead.
bool finish_replace(replace_file& out);

// Closes what begin_replace opened and removes the temporary file, leaving
// the target as it was. For when the caller's own writes failed; errno is
// kept.
void abandon_replace(replace_file& out);

#endif
