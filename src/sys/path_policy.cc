#include "sys/path_policy.h"

#include <dirent.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/os.h"
#include "text/path.h"
#include "text/split.h"

namespace ostravel::sys {
namespace {

constexpr int kMaxLinks = 40;  // as the system follows them

// The descriptors beyond 0, 1 and 2 that the process was started with, in order.
struct StartDescriptors {
  bool noted = false;
  std::vector<int> fds;
};

StartDescriptors& Handed() {
  static auto* handed = new StartDescriptors;
  return *handed;
}

bool HandedOver(int fd) {
  const StartDescriptors& h = Handed();
  return fd <= 2 || !h.noted || std::binary_search(h.fds.begin(), h.fds.end(), fd);
}

// name as /proc writes a descriptor number (digits, no leading zero), or -1.
int DescriptorNumber(std::string_view name) {
  if (name.empty() || name.size() > 9 || (name[0] == '0' && name.size() > 1)) return -1;
  int n = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The state document: every file read as it (usually one) and the path that names it.
struct Document {
  std::string path;
  std::vector<std::pair<dev_t, ino_t>> read;
};

Document& TheDocument() {
  static auto* doc = new Document;
  return *doc;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsDocument(const std::string& path) {
  const Document& doc = TheDocument();
  struct stat st;
  if (doc.read.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (std::find(doc.read.begin(), doc.read.end(), std::pair{st.st_dev, st.st_ino}) != doc.read.end()) {
    return true;
  }
  struct stat now;
  return ::stat(doc.path.c_str(), &now) == 0 && SameFile(st, now);
}

bool Sticky(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0;
}

// Others than its owner may add names here, and only a name's owner or the directory's may remove
// or rename one: where the rule starts to ask.
bool SharedSticky(const struct stat& dir) {
  return Sticky(dir) && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Someone else than the running user and root may have put what stands in dir there.
bool OthersMayPut(const struct stat& dir, uid_t me) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir.st_uid != me && dir.st_uid != 0);
}

// st, standing in dir, is a stranger's (see the top of the header).
bool Strangers(const struct stat& st, const struct stat& dir, uid_t me) {
  if (st.st_uid == me || st.st_uid == 0) return false;
  if (Sticky(dir) && st.st_uid == dir.st_uid) return false;
  return OthersMayPut(dir, me);
}

// A directory on the way that anyone may fill or empty, and that nobody trusted owns.
bool OpenToAll(const struct stat& dir, uid_t me) {
  return (dir.st_mode & S_IWOTH) != 0 && !Sticky(dir) && dir.st_uid != me && dir.st_uid != 0;
}

bool OnProc(const std::string& dir) {
  struct statfs fs;
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// dir is this process's table of descriptors in /proc, by whatever way it was reached.
bool OwnDescriptorTable(const struct stat& dir) {
  struct stat t;
  return (::stat("/proc/self/fd", &t) == 0 && SameFile(dir, t)) ||
         (::stat("/proc/thread-self/fd", &t) == 0 && SameFile(dir, t));
}

// Pushes the elements of p on a stack of elements still to walk, the first on top.
void PushElements(std::string_view p, std::vector<std::string>& todo) {
  const std::vector<std::string_view> parts = text::Split(p, '/');
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!part->empty()) todo.emplace_back(*part);
  }
}

// What the walk met.
struct Walk {
  bool plant = false;
  bool own_descriptor = false;
  bool stream = false;
  int fd = -1;
};

// Where a walk stands: a directory, named by the way so far with every ordinary link already
// replaced by its text, so that the system resolves ".." after it as it would along the path.
struct Way {
  std::string at;
  struct stat dir {};        // its status
  std::vector<bool> shared;  // per directory of the way from its start: sticky and shared
  int links = 0;

  // Past the first shared sticky directory: elements are asked who put them there.
  bool Asking() const { return std::find(shared.begin(), shared.end(), true) != shared.end(); }
  void Enter(std::string next, const struct stat& st) {
    at = std::move(next);
    dir = st;
    shared.push_back(SharedSticky(st));
  }
};

// Walks the elements on todo from way, telling in walk what it meets. With to_dir the elements
// lead to a directory to go into (the working directory), so the last is on the way too. False
// when it stopped before the last element: at a plant, at a file, or where the system would refuse
// to go on.
bool Follow(Way& way, std::vector<std::string>& todo, Walk& walk, bool to_dir = false) {
  const uid_t me = ::geteuid();
  // Past a link at the path's name: what follows counts only where the end is written into, for a
  // link to anything else is replaced, not followed.
  bool name_link = false;
  bool plant_if_fed = false;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    std::string next;
    next.reserve(way.at.size() + 1 + name.size());
    if (way.at != "/") next.append(way.at);
    next.push_back('/');
    next.append(name);
    if (name == "..") {
      if (::stat(next.c_str(), &way.dir) != 0) return false;
      way.at = std::move(next);
      if (way.shared.size() > 1) way.shared.pop_back();
      way.shared.back() = SharedSticky(way.dir);
      continue;
    }
    const int fd = DescriptorNumber(name);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      // A number missing from this process's table names no descriptor it was handed either.
      walk.own_descriptor = fd >= 0 && !HandedOver(fd) && OnProc(way.at) && OwnDescriptorTable(way.dir);
      return false;
    }
    const bool last = todo.empty() && !to_dir;
    const bool asked = way.Asking() && Strangers(st, way.dir, me);
    if (S_ISLNK(st.st_mode) && OnProc(way.at)) {
      // A link of /proc stands for something a process holds, which only the system can follow.
      const bool own_table = fd >= 0 && OwnDescriptorTable(way.dir);
      if (own_table && !HandedOver(fd)) {
        walk.own_descriptor = true;
        return false;
      }
      if (last) {
        walk.stream = true;
        walk.fd = own_table ? fd : -1;
        walk.plant = plant_if_fed;
        return true;
      }
      if (::stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      way.Enter(std::move(next), st);
    } else if (S_ISLNK(st.st_mode)) {
      if (asked) {
        if (!last && !name_link) {
          walk.plant = true;
          return false;
        }
        plant_if_fed = true;
      }
      name_link = name_link || last;
      if (++way.links > kMaxLinks) return false;
      std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
      const ssize_t n = ::readlink(next.c_str(), link.data(), link.size());
      if (n <= 0 || static_cast<size_t>(n) >= link.size()) return false;  // changed under us
      link.resize(static_cast<size_t>(n));
      if (link.front() == '/') {
        way.at.assign(1, '/');
        if (::stat("/", &way.dir) != 0) return false;
        way.shared.assign(1, SharedSticky(way.dir));
      }
      PushElements(link, todo);
    } else if (S_ISDIR(st.st_mode)) {
      if (last) {
        // Removed to make room, unless a link at the name stands for it (the link goes instead).
        walk.plant = asked && !name_link;
        return true;
      }
      if (way.Asking() && OpenToAll(st, me)) {
        if (!name_link) {
          walk.plant = true;
          return false;
        }
        plant_if_fed = true;
      }
      way.Enter(std::move(next), st);
    } else if (!last) {
      return false;  // a file on the way: the system goes no further
    } else {
      // A regular file is replaced; anything else is written into as it stands (or refused by the
      // writer: a socket, a block device).
      if (!S_ISREG(st.st_mode)) walk.plant = asked || plant_if_fed;
      return true;
    }
  }
  return true;
}

// The way from the root to the working directory, looked at once for each working directory: a
// relative path fares as its absolute form does, but the directories above the working directory
// need not be looked at again for every path. Having passed, they change only by the hands of
// their owners, whom the look vetted.
struct CwdWay {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t user = 0;  // whom the look was for
  bool plant = false;
  std::vector<bool> shared;  // as Way::shared, the working directory last
};

const CwdWay& WayToCwd(const struct stat& cwd) {
  static auto* known = new CwdWay;
  CwdWay& c = *known;
  const uid_t me = ::geteuid();
  if (c.known && c.dev == cwd.st_dev && c.ino == cwd.st_ino && c.user == me) return c;
  c = CwdWay();
  c.known = true;
  c.dev = cwd.st_dev;
  c.ino = cwd.st_ino;
  c.user = me;
  char name[PATH_MAX];
  Way way;
  way.at.assign(1, '/');
  if (::getcwd(name, sizeof name) != nullptr && name[0] == '/' && ::stat("/", &way.dir) == 0) {
    way.shared.assign(1, SharedSticky(way.dir));
    std::vector<std::string> todo;
    PushElements(name, todo);
    Walk walk;
    if (Follow(way, todo, walk, true) && SameFile(way.dir, cwd)) {
      c.shared = std::move(way.shared);
      return c;
    }
    c.plant = walk.plant;
  }
  // No way from the root (a working directory outside it, or gone): it stands alone.
  c.shared.assign(1, SharedSticky(cwd));
  return c;
}

Walk WalkPath(const std::string& path) {
  Walk walk;
  Way way;
  way.at.assign(1, path.front() == '/' ? '/' : '.');
  if (::stat(way.at.c_str(), &way.dir) != 0) return walk;
  if (way.at == "/") {
    way.shared.assign(1, SharedSticky(way.dir));
  } else {
    const CwdWay& cwd = WayToCwd(way.dir);
    if (cwd.plant) {
      walk.plant = true;
      return walk;
    }
    way.shared = cwd.shared;
    way.shared.back() = SharedSticky(way.dir);
  }
  std::vector<std::string> todo;
  PushElements(path, todo);
  (void)Follow(way, todo, walk);
  return walk;
}

}  // namespace

void NoteStartDescriptors() {
  StartDescriptors& h = Handed();
  h.fds.clear();
  DIR* dir = ::opendir("/proc/self/fd");
  // Without /proc no path names a descriptor, and nothing needs telling apart.
  h.noted = dir != nullptr;
  if (dir == nullptr) return;
  while (const struct dirent* e = ::readdir(dir)) {
    const int fd = DescriptorNumber(e->d_name);
    if (fd > 2 && fd != ::dirfd(dir)) h.fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(h.fds.begin(), h.fds.end());
}

void NoteDocument(const std::string& path, dev_t dev, ino_t ino) {
  Document& doc = TheDocument();
  doc.path = path;
  if (std::find(doc.read.begin(), doc.read.end(), std::pair{dev, ino}) == doc.read.end()) {
    doc.read.emplace_back(dev, ino);
  }
}

NewFilePlace JudgeNewFile(const std::string& path) {
  NewFilePlace place;
  if (path.empty() || HasNul(path)) return place;
  const Walk walk = WalkPath(path);
  if (walk.own_descriptor) {
    place.refused = PathError("open", path, EBADF);
  } else if (IsDocument(path)) {
    place.refused = PathError("open", path, "is the state document", EBUSY);
  } else if (walk.plant) {
    place.refused = PathError("open", path, EACCES);
  } else {
    place.stream = walk.stream;
    place.fd = walk.fd;
  }
  return place;
}

std::optional<std::string> FollowLinks(std::string path, bool* descriptor) {
  if (descriptor != nullptr) *descriptor = false;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // A link on /proc's file system stands for an open file of a process, not for a name.
    const text::PathParts parts = text::SplitPath(path);
    if (descriptor != nullptr && OnProc(parts.DirToOpen())) {
      *descriptor = true;
      return path;
    }
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) return std::nullopt;  // changed under us
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : std::string(parts.dir) + link;
  }
  return std::nullopt;
}

}  // namespace ostravel::sys
