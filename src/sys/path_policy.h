// Where a new file may be put: the one home of the rule that keeps a run's reports from being
// caught by someone else, led where their path's giver did not mean them to go, or put in the
// place of something that is not theirs to take. A path is judged once, by JudgeNewFile, and what
// it judged is held by descriptor in the NewFilePlace it returns: every later step (the status of
// what is there, its removal, the folders made, the new file and its rename, the open of a FIFO
// or device) acts on the folders that were judged, never on the path's names again, so that
// nobody who swaps an element after the judgement changes where the file goes. What the rule
// protects against is a plant: an element that someone else put on the way. Places the running
// user chose are trusted.
//
// The walk goes one element at a time from the root (a relative path from the working directory,
// whose own way from the root is walked first, so that a relative path fares as its absolute form
// does): each element is opened without following (O_PATH | O_NOFOLLOW) and judged from the
// status of what was opened; a symbolic link is followed only by reading its text and walking
// that, ".." is the opened folder's own parent. It fails closed: a walk that cannot finish (a name
// or link text too long, more than 40 links, a folder it may not search, anything but "not there"
// where a folder may still be made or the file created) refuses the path with the system's
// reason, "open PATH: REASON". A new file's path is refused, with nothing removed, made or
// written, when it leads to (checked in this order):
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
// 3. A plant: "open PATH: permission denied". From the first directory that is sticky and that its
//    group or others may write (/tmp) on, that directory's own entries included, and until a ".."
//    or an absolute link leads out of it again, these are refused:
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
//    may write was put there by them. A sticky directory's owner vouches for its entries only
//    where that directory is not itself a stranger's element: one that a stranger made where
//    others may write vouches for nothing, whatever its mode. An owner that the run's user
//    namespace does not map (shown as the kernel's overflow id) is always a stranger: never the
//    running user, root or a vouching owner.
//    Not refused: a regular file at the path's name, which is replaced, never written into; a
//    symbolic link at the path's name that leads to a regular file, a directory or nothing, which
//    is replaced, not followed; a directory on the way that only its owner and its group may
//    write, whoever owns it (a team's folder, a user's own folder under /tmp).
//
// A descriptor link of /proc on the way to a folder (/proc/self/cwd, /dev/fd/N of a handed folder)
// is walked as that folder's own path from the root, as the working directory is, and must lead
// to the same folder; where it does not (no such path, a deleted folder), the path is refused
// with "permission denied". A path that passes and ends at a descriptor link of /proc names an
// open stream of a process: it is written into, never removed or replaced (NewFilePlace::stream).
// A descriptor of this process that it was handed is written through itself (NewFilePlace::fd),
// so that a pipe, a socket or a terminal that another user made receives the file as the run's
// own output does.
//
// Must never: refuse a path for an element that only the running user, root or a vouching sticky
// directory's owner in it could have put there; follow or feed a stranger's link, FIFO or device,
// or remove a stranger's directory, past a shared sticky directory; pass a path whose walk did not
// finish; act on a name that was not judged.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sys/os.h"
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

struct PlaceWalk;

// A new file's path as it was judged, with the folders it judged held open. Move-only: it owns
// its descriptors.
class NewFilePlace {
 public:
  // What the path leads to: what the writer does there.
  enum class End {
    nothing,  // nothing yet: a new file is made
    file,     // a regular file: replaced
    folder,   // a directory: removed, then a new file made
    node,     // a FIFO or a character device, written into; a socket or block device, refused
    stream,   // a descriptor link of /proc: an open stream, written into
  };

  NewFilePlace();
  ~NewFilePlace();
  NewFilePlace(NewFilePlace&&) noexcept;
  NewFilePlace& operator=(NewFilePlace&&) noexcept;

  // The path may not take a new file: the error to report (see the top of this file).
  MaybeError refused;
  // The path ends at a descriptor link of /proc: an open stream of a process, written into.
  bool stream = false;
  // A stream of this process that it was handed at start: its descriptor, else -1.
  int fd = -1;

  const std::string& path() const;
  End end() const;

  // The status of what the path leads to, its links followed as the system follows them (the
  // file behind a link at the name): "not there" while folders are to be made or where nothing is.
  StatResult Stat() const;
  // The status of the folder that takes the path's name: "not there" while it is to be made.
  StatResult FolderStat() const;
  // Removes what was judged to stand at the path's name (a link at the name goes, not what it
  // leads to): "remove PATH: REASON" on a failure. Something else put there since is left for the
  // write, which never writes into it; something gone since is "not there".
  MaybeError Remove();
  // Makes the folders that are not there yet, each with mode (less the umask) in the one made
  // before, then opened without following and judged as every element is: "mkdir PREFIX: REASON"
  // when one cannot be made. A plant met on the way is kept in refused, for the write to report.
  MaybeError MakeFolders(mode_t mode);

  // For the writer. The folders not made yet are reached, not made: "open PATH: REASON" when one
  // is not there. A plant met is kept in refused and returned.
  MaybeError Reach();
  // The folder that takes the path's name, once reached, and that name.
  int folder() const;
  const std::string& name() const;
  // Opens, for writing without blocking, the FIFO, device or stream that the path leads to (End
  // node or stream), and refuses it ("open PATH: permission denied") unless what was opened is
  // what was judged: the same device, inode, owner and type. A descriptor, or the error.
  Result<int> OpenJudged() const;

 private:
  friend NewFilePlace JudgeNewFile(const std::string& path);
  std::unique_ptr<PlaceWalk> walk_;
};

// The one question: may a new file be put at path, and how is it reached. A path holding a NUL
// byte is refused as the system refuses it ("open PATH: invalid argument"), and so is one that
// names no file (empty, or ending in "/", "." or ".."): "open PATH: is a directory".
NewFilePlace JudgeNewFile(const std::string& path);

// The file that a write through path reaches: path with the symbolic links of its last element
// followed (a link to a file that does not exist yet leads to that name). None after too many
// links. With descriptor given, the walk stops at a descriptor link of /proc and says so there.
std::optional<std::string> FollowLinks(std::string path, bool* descriptor = nullptr);

namespace path_policy_detail {
// Called with the path at the end of every judgement, before anything is done with it: where a
// test swaps an element to show that what was judged is what is used.
extern std::function<void(const std::string& path)> judged;
}  // namespace path_policy_detail

}  // namespace ostravel::sys
