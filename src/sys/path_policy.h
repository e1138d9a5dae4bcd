// Where a new file may be put: the one home of the rule that keeps a run's reports from being
// caught by someone else, led where their path's giver did not mean them to go, or put in the
// place of something that is not theirs to take. The report writer and the replacement module ask
// it one question, JudgeNewFile; nothing else decides it. What the rule protects against is a
// plant: an element that someone else put on the way. Places the running user chose are trusted.
//
// A new file's path is refused, with nothing removed, made or written, when it leads to (checked
// in this order):
//
// 1. A descriptor of the run's own: a descriptor link of this process (/dev/fd/N, /dev/stdout,
//    /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N) to a descriptor other than 0, 1 and
//    2 that was not open when the run started (NoteStartDescriptors), or to no descriptor at all.
//    Such a descriptor is the run's own file (its document, a lock), or nothing:
//    "open PATH: bad file descriptor".
// 2. The state document, by any name (a symbolic or hard link, a descriptor handed over on it): a
//    file read as the document or the file that the document's path leads to now (NoteDocument).
//    The save would put the document back over the new file and take that file's owner and mode:
//    "open PATH: is the state document".
// 3. A plant: "open PATH: permission denied". The path is walked as the system resolves it, links
//    followed as the system follows them, and a relative path from the root through the working
//    directory, so that it fares as its absolute form does. From the first directory that is
//    sticky and that its group or others may write (/tmp) on, that directory's own entries
//    included, and until a ".." or an absolute link leads out of it again, these are refused:
//    a. a stranger's symbolic link that is followed: on the way, or at the path's name when what
//       it leads to is written into as it stands (b);
//    b. a stranger's FIFO or device at the end of the path, which would be written into;
//    c. a stranger's directory at the path's name, which would be removed;
//    d. a directory on the way that others may write and that is not sticky, unless it is the
//       running user's or root's: anyone may put a link in it, or take the new file away.
//    An element is a stranger's when its owner is neither the running user nor root nor, for an
//    element in a sticky directory, that directory's owner (as the kernel's protected_symlinks and
//    protected_fifos take it, whatever those settings are), and when it stands in a directory that
//    someone else may write: one that its group or others may write, or that belongs neither to
//    the running user nor to root. What stands in a directory that only the running user or root
//    may write was put there by them.
//    Not refused: a regular file at the path's name, which is replaced, never written into; a
//    symbolic link at the path's name that leads to a regular file, a directory or nothing, which
//    is replaced, not followed; a directory on the way that only its owner and its group may
//    write, whoever owns it (a team's folder, a user's own folder under /tmp).
//
// A path that passes and ends at a descriptor link of /proc names an open stream of a process: it
// is written into, never removed or replaced (NewFilePlace::stream). A descriptor of this process
// that it was handed is written through itself (NewFilePlace::fd), so that a pipe, a socket or a
// terminal that another user made receives the file as the run's own output does.
//
// Must never: refuse a path for an element that only the running user, root or a sticky
// directory's owner in it could have put there; follow or feed a stranger's link, FIFO or device,
// or remove a stranger's directory, past a shared sticky directory.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "text/error.h"

namespace ostravel::sys {

// Notes the descriptors open at this moment as the ones the process was handed by its caller, so
// that a path naming one of them (/dev/fd/N) is honoured and a path naming any other is not. Called
// once at start, after the closed standard streams are opened and before any file is opened;
// until then every descriptor counts as handed over.
void NoteStartDescriptors();

// Notes the file read as the state document (its identity) and the document's path: no new file
// takes its place, by whatever name. Nothing is the document before one has been read.
void NoteDocument(const std::string& path, dev_t dev, ino_t ino);

// What a new file's path is, for the one that writes it.
struct NewFilePlace {
  // The path may not take a new file: the error to report (see the top of this file).
  MaybeError refused;
  // The path ends at a descriptor link of /proc: an open stream of a process, written into.
  bool stream = false;
  // A stream of this process that it was handed at start: its descriptor, else -1.
  int fd = -1;
};

// The one question: may a new file be put at path, and how is it reached. A path holding a NUL byte
// or empty is left to the system to refuse.
NewFilePlace JudgeNewFile(const std::string& path);

// The file that a write through path reaches: path with the symbolic links of its last element
// followed (a link to a file that does not exist yet leads to that name). None after too many
// links. With descriptor given, the walk stops at a descriptor link of /proc and says so there.
std::optional<std::string> FollowLinks(std::string path, bool* descriptor = nullptr);

}  // namespace ostravel::sys
