#include "sys/path_policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "text/path.h"
#include "text/split.h"

namespace ostravel::sys {

namespace path_policy_detail {
std::function<void(const std::string& path)> judged;
}  // namespace path_policy_detail

namespace {

constexpr int kMaxLinks = 40;  // as the system follows them

// A descriptor closed with the last of its holders.
class Held {
 public:
  explicit Held(int fd) : fd_(fd) {}
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};
using HeldFd = std::shared_ptr<const Held>;

HeldFd Hold(int fd) {
  return std::make_shared<const Held>(fd);
}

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

bool IsDocument(const struct stat& st) {
  const Document& doc = TheDocument();
  if (doc.read.empty()) return false;
  if (std::find(doc.read.begin(), doc.read.end(), std::pair{st.st_dev, st.st_ino}) != doc.read.end()) {
    return true;
  }
  struct stat now;
  return ::stat(doc.path.c_str(), &now) == 0 && SameFile(st, now);
}

// Only to word a refusal already made: which of two reasons the path is given.
bool NamesDocument(const std::string& path) {
  struct stat st;
  return !TheDocument().read.empty() && ::stat(path.c_str(), &st) == 0 && IsDocument(st);
}

// ---- Who may have put an element where it stands.

// A number from a file of /proc/sys, or fallback where there is none.
long ReadNumber(const char* file, long fallback) {
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fallback;
  char buf[32];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return fallback;
  buf[n] = '\0';
  char* end = nullptr;
  const long v = std::strtol(buf, &end, 10);
  return end == buf ? fallback : v;
}

// The ranges of user ids that the process's user namespace maps; none known where the map cannot
// be read, so that the overflow id then counts as unmapped.
struct IdMap {
  std::vector<std::pair<unsigned long long, unsigned long long>> ranges;  // first, count
  bool Maps(uid_t id) const {
    for (const auto& [first, count] : ranges) {
      if (id >= first && id - first < count) return true;
    }
    return false;
  }
};

IdMap ReadIdMap(const char* file) {
  IdMap map;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return map;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  for (const std::string_view line : text::Split(text, '\n')) {
    unsigned long long inside = 0, outside = 0, count = 0;
    const std::string l(line);
    if (std::sscanf(l.c_str(), "%llu %llu %llu", &inside, &outside, &count) == 3) {
      map.ranges.emplace_back(inside, count);
    }
  }
  return map;
}

// An owner that the user namespace does not map: the system shows every such owner as its
// overflow id, so one id stands for anybody outside. Read once; a namespace's map is fixed once
// written, and the run never changes namespace.
bool Unmapped(uid_t uid) {
  static const uid_t overflow = static_cast<uid_t>(ReadNumber("/proc/sys/kernel/overflowuid", 65534));
  if (uid != overflow) return false;
  static const IdMap* map = new IdMap(ReadIdMap("/proc/self/uid_map"));
  return !map->Maps(uid);
}

bool Trusted(uid_t uid) {
  return (uid == ::geteuid() || uid == 0) && !Unmapped(uid);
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
bool OthersMayPut(const struct stat& dir) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !Trusted(dir.st_uid);
}

// A directory on the way that anyone may fill or empty, and that nobody trusted owns.
bool OpenToAll(const struct stat& dir) {
  return (dir.st_mode & S_IWOTH) != 0 && !Sticky(dir) && !Trusted(dir.st_uid);
}

// A folder the walk stands in or passed through, as it was when opened.
struct Folder {
  struct stat st {};
  bool shared = false;     // sticky and shared: the rule asks from here on
  bool strangers = false;  // itself a stranger's element, which vouches for nothing
  bool proc = false;       // on /proc, where links stand for what processes hold
};

// The sticky folder's owner vouches for what it put there, unless the folder is itself a plant.
bool Vouches(const Folder& dir) {
  return Sticky(dir.st) && !dir.strangers && !Unmapped(dir.st.st_uid);
}

// st, standing in dir, is a stranger's (see the top of the header).
bool Strangers(const struct stat& st, const Folder& dir) {
  if (Trusted(st.st_uid)) return false;
  if (Vouches(dir) && st.st_uid == dir.st.st_uid) return false;
  return OthersMayPut(dir.st);
}

bool OnProc(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// dir is this process's table of descriptors in /proc, by whatever way it was reached.
bool OwnDescriptorTable(const struct stat& dir) {
  struct stat t;
  return (::stat("/proc/self/fd", &t) == 0 && SameFile(dir, t)) ||
         (::stat("/proc/thread-self/fd", &t) == 0 && SameFile(dir, t));
}

// One element still to walk, or a check that the walk stands where a /proc link leads.
struct Item {
  std::string name;
  int element = -1;       // the path's own element this is or stands for; -1 for the working directory's way
  bool expanded = false;  // from a link's text
  bool exact = false;     // from a /proc link's text, which must lead where the link does
  bool check = false;     // no element: the walk must stand in the folder dev/ino
  dev_t dev = 0;
  ino_t ino = 0;
};

// How a walk that meets a folder that is not there goes on.
enum class Missing {
  stop,  // the judgement: it stops there, for the folders to be made later
  make,  // makes it
  fail,  // the write: "not there" is its error
};

}  // namespace

// The state of a walk: where it stands, what is left, and what it found.
struct PlaceWalk {
  std::string path;
  std::vector<size_t> ends;  // end offset in path of each of its own elements
  std::vector<Folder> way;   // from the root to where the walk stands
  HeldFd here;               // the descriptor of way.back()
  std::vector<Item> todo;    // a stack, the next on top
  size_t names = 0;          // items on todo that are elements
  int links = 0;

  // Before the link at the path's own element followed last: where its folders start, should it
  // lead to nothing.
  struct Start {
    int element = -1;
    std::vector<Folder> way;
    HeldFd here;
    int links = 0;
  } start;

  bool name_link = false;     // walking the text of a link at the path's name
  bool plant_if_fed = false;  // that link, or a folder on its way, is a plant if the end is fed

  // How the walk in progress meets a folder that is not there, and its failure there.
  Missing missing = Missing::stop;
  mode_t folder_mode = 0;
  MaybeError failed;

  // The outcome.
  int refusal = 0;  // errno of a refusal
  bool plant = false;
  bool own_descriptor = false;
  bool stopped = false;  // folders to be made: todo starts with the first of them
  bool done = false;
  // The folder that takes the path's name, and what stood at the name when judged.
  Folder name_dir;
  HeldFd name_fd;
  std::string name;
  bool at_present = false;
  struct stat at_st {};
  // What the path leads to, and the folder and name it was found at.
  NewFilePlace::End end = NewFilePlace::End::nothing;
  struct stat end_st {};
  HeldFd end_dir;
  std::string end_name;
  int handed = -1;

  void Refuse(int err) { refusal = err; }
  void Plant() {
    plant = true;
    Refuse(EACCES);
  }
  bool Asking() const {
    return std::any_of(way.begin(), way.end(), [](const Folder& f) { return f.shared; });
  }
  bool Stopped() const { return refusal != 0 || stopped || done || failed; }
  bool OwnName(const Item& item) const {
    return !item.expanded && item.element >= 0 && static_cast<size_t>(item.element) + 1 == ends.size();
  }

  void PushText(std::string_view text, const Item& from, bool exact);
  void PushElements(size_t first);
  bool StartAtRoot();
  void Enter(HeldFd fd, const struct stat& st, bool strangers);
  void Up();
  // Walks what is left on todo; a folder that is not there is met as missing says.
  MaybeError Run(Missing how, mode_t mode);
  void Step(const Item& item);
  void Link(const Item& item, const HeldFd& fd, bool last, bool theirs);
  void ProcLink(const Item& item, const HeldFd& fd, bool last);
  void NotThere(const Item& item);
  void Reached(const Item& item, const struct stat& st);
  std::string Prefix(int element) const {
    return text::CleanPath(std::string_view(path).substr(0, ends[static_cast<size_t>(element)]));
  }
};

namespace {

// readlink of the link open as fd (O_PATH): 0 with its text, or the errno.
int ReadLinkText(int fd, std::string& text) {
  text.resize(PATH_MAX);
  const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
  if (n < 0) return errno;
  if (static_cast<size_t>(n) >= text.size()) return ENAMETOOLONG;
  text.resize(static_cast<size_t>(n));
  return text.empty() ? ENOENT : 0;
}

StatResult InfoOf(const struct stat& st) {
  StatResult r;
  r.info = FileInfoOf(st);
  return r;
}

}  // namespace

void PlaceWalk::PushText(std::string_view text, const Item& from, bool exact) {
  const std::vector<std::string_view> parts = text::Split(text, '/');
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part->empty()) continue;
    Item it;
    it.name = std::string(*part);
    it.element = from.element;
    it.expanded = true;
    it.exact = exact || from.exact;
    todo.push_back(std::move(it));
    ++names;
  }
}

// Puts the path's own elements from first on onto todo.
void PlaceWalk::PushElements(size_t first) {
  for (size_t i = ends.size(); i-- > first;) {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    std::string_view part = std::string_view(path).substr(begin, ends[i] - begin);
    while (!part.empty() && part.front() == '/') part.remove_prefix(1);
    Item it;
    it.name = std::string(part);
    it.element = static_cast<int>(i);
    todo.push_back(std::move(it));
    ++names;
  }
}

bool PlaceWalk::StartAtRoot() {
  const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    Refuse(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  way.assign(1, Folder{st, SharedSticky(st), false, OnProc(fd)});
  here = Hold(fd);
  return true;
}

void PlaceWalk::Enter(HeldFd fd, const struct stat& st, bool strangers) {
  way.push_back(Folder{st, SharedSticky(st), strangers, OnProc(fd->get())});
  here = std::move(fd);
}

// ".." from where the walk stands: the opened folder's own parent, which must be the folder the
// walk came through, so that the way from the root, and what the rule asks there, stays known.
// The root's parent is the root.
void PlaceWalk::Up() {
  const int fd = ::openat(here->get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    Refuse(errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  HeldFd parent = Hold(fd);
  if (way.size() == 1) {
    if (!SameFile(st, way.back().st)) Refuse(EACCES);  // a root with a parent: moved away
    return;
  }
  if (!SameFile(st, way[way.size() - 2].st)) {
    Refuse(EACCES);  // moved since it was entered: its way from the root is not known
    return;
  }
  way.pop_back();
  here = std::move(parent);
}

MaybeError PlaceWalk::Run(Missing how, mode_t mode) {
  missing = how;
  folder_mode = mode;
  failed.reset();
  stopped = false;
  while (!todo.empty() && !Stopped()) {
    Item item = std::move(todo.back());
    todo.pop_back();
    if (item.check) {
      const struct stat& here = way.back().st;
      if (here.st_dev != item.dev || here.st_ino != item.ino) Refuse(EACCES);
      continue;
    }
    --names;
    const bool last = names == 0;
    if (item.name == "." || item.name == "..") {
      if (item.name == "..") Up();
      // Only a link's text ends so (the path's own end was refused before the walk): what the
      // link at the name leads to is this folder.
      if (last && !Stopped()) {
        end = NewFilePlace::End::folder;
        end_st = way.back().st;
        done = true;
      }
      continue;
    }
    Step(item);
  }
  return failed;
}

void PlaceWalk::Step(const Item& item) {
  const bool last = names == 0;
  const Folder dir = way.back();
  const int fd = ::openat(here->get(), item.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const int number = DescriptorNumber(item.name);
    // A number missing from this process's table names no descriptor it was handed either.
    if (err == ENOENT && dir.proc && number >= 0 && !HandedOver(number) && OwnDescriptorTable(dir.st)) {
      own_descriptor = true;
      Refuse(EBADF);
      return;
    }
    if (err != ENOENT) {
      Refuse(err);
      return;
    }
    NotThere(item);
    return;
  }
  HeldFd opened = Hold(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Refuse(errno);
    return;
  }
  if (OwnName(item)) {
    // The path's own name: what stands there is what a removal takes.
    name_dir = dir;
    name_fd = here;
    name = item.name;
    at_present = true;
    at_st = st;
  }
  const bool theirs = Strangers(st, dir);
  if (S_ISLNK(st.st_mode)) {
    if (dir.proc) {
      ProcLink(item, opened, last);
    } else {
      Link(item, opened, last, theirs);
    }
    return;
  }
  const bool asked = Asking() && theirs;
  if (S_ISDIR(st.st_mode) && !last) {
    if (Asking() && OpenToAll(st)) {
      if (!name_link) {
        Plant();
        return;
      }
      plant_if_fed = true;
    }
    Enter(std::move(opened), st, theirs);
    return;
  }
  if (!last) {
    Refuse(ENOTDIR);  // a file on the way: the system goes no further
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // Removed to make room, unless a link at the name stands for it (the link goes instead).
    if (asked && !name_link) {
      Plant();
      return;
    }
    end = NewFilePlace::End::folder;
  } else if (S_ISREG(st.st_mode)) {
    end = NewFilePlace::End::file;
  } else {
    // Written into as it stands, or refused by the writer (a socket, a block device).
    if (asked || plant_if_fed) {
      Plant();
      return;
    }
    end = NewFilePlace::End::node;
  }
  Reached(item, st);
}

void PlaceWalk::Reached(const Item& item, const struct stat& st) {
  end_st = st;
  end_dir = here;
  end_name = item.name;
  done = true;
}

void PlaceWalk::Link(const Item& item, const HeldFd& fd, bool last, bool theirs) {
  if (Asking() && theirs) {
    if (!last && !name_link) {
      Plant();
      return;
    }
    plant_if_fed = true;
  }
  // Past a link at the path's name, what follows counts only where the end is written into: a
  // link to anything else is replaced, not followed.
  name_link = name_link || last;
  if (++links > kMaxLinks) {
    Refuse(ELOOP);
    return;
  }
  if (!item.expanded && item.element >= 0 && !last) {
    start = Start{item.element, way, here, links - 1};
  }
  std::string text;
  if (const int err = ReadLinkText(fd->get(), text)) {
    if (err != ENOENT) {
      Refuse(err);
      return;
    }
    // An empty text leads nowhere, as the system takes it.
    Item none = item;
    none.expanded = true;
    NotThere(none);
    return;
  }
  if (text.front() == '/' && !StartAtRoot()) return;
  PushText(text, item, false);
}

// A link of /proc stands for something a process holds. At the end of the path it is a stream,
// written into; on the way it must be a folder, walked as that folder's own path from the root
// (the link's text) and found to be that same folder.
void PlaceWalk::ProcLink(const Item& item, const HeldFd& fd, bool last) {
  const Folder dir = way.back();
  const int number = DescriptorNumber(item.name);
  const bool own_table = number >= 0 && OwnDescriptorTable(dir.st);
  if (own_table && !HandedOver(number)) {
    own_descriptor = true;
    Refuse(EBADF);
    return;
  }
  struct stat target;
  if (::fstatat(here->get(), item.name.c_str(), &target, 0) != 0) {
    Refuse(errno);
    return;
  }
  if (last) {
    if (plant_if_fed) {
      Plant();
      return;
    }
    end = NewFilePlace::End::stream;
    handed = own_table ? number : -1;
    Reached(item, target);
    return;
  }
  if (!S_ISDIR(target.st_mode)) {
    Refuse(ENOTDIR);
    return;
  }
  if (++links > kMaxLinks) {
    Refuse(ELOOP);
    return;
  }
  std::string text;
  if (const int err = ReadLinkText(fd->get(), text)) {
    Refuse(err == ENOENT ? EACCES : err);
    return;
  }
  // The folder's path from the root: a relative text (the link "self") goes on from /proc.
  if (text.front() == '/' && !StartAtRoot()) return;
  Item check;
  check.check = true;
  check.dev = target.st_dev;
  check.ino = target.st_ino;
  todo.push_back(std::move(check));
  PushText(text, item, true);
}

void PlaceWalk::NotThere(const Item& item) {
  const bool last = names == 0;
  if (item.exact || item.element < 0) {
    // A /proc link's folder, or the working directory, without a way from the root.
    Refuse(item.exact ? EACCES : ENOENT);
    return;
  }
  if (last || name_link) {
    // Nothing at the name, or a link at the name that leads to nothing: a new file goes there.
    if (OwnName(item)) {
      name_dir = way.back();
      name_fd = here;
      name = item.name;
      at_present = false;
    }
    end = NewFilePlace::End::nothing;
    todo.clear();
    names = 0;
    done = true;
    return;
  }
  if (item.expanded) {
    // A link on the way leads to nothing: the folders to make start at the link's own name, which
    // no folder can take.
    if (missing == Missing::stop) {
      way = start.way;
      here = start.here;
      links = start.links;
      todo.clear();
      names = 0;
      PushElements(static_cast<size_t>(start.element));
      stopped = true;
    } else if (missing == Missing::make) {
      failed = PathError("mkdir", Prefix(item.element), EEXIST);
    } else {
      failed = PathError("open", path, ENOENT);
    }
    return;
  }
  if (missing == Missing::stop) {
    todo.push_back(item);
    ++names;
    stopped = true;
    return;
  }
  if (missing == Missing::fail) {
    failed = PathError("open", path, ENOENT);
    return;
  }
  const std::string shown = Prefix(item.element);
  if (::mkdirat(here->get(), item.name.c_str(), folder_mode) != 0 && errno != EEXIST) {
    failed = PathError("mkdir", shown, errno);
    return;
  }
  // Whatever is at the name now is opened without following and judged; a folder made by
  // someone else in the meantime serves as one made here would, anything else does not.
  const int fd = ::openat(here->get(), item.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    failed = PathError("mkdir", shown, errno);
    return;
  }
  HeldFd made = Hold(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failed = PathError("mkdir", shown, errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    failed = PathError("mkdir", shown, EEXIST);
    return;
  }
  if (Asking() && OpenToAll(st)) {
    Plant();
    return;
  }
  const bool theirs = Strangers(st, way.back());
  Enter(std::move(made), st, theirs);
}

// ---- NewFilePlace

NewFilePlace::NewFilePlace() : walk_(std::make_unique<PlaceWalk>()) {}
NewFilePlace::~NewFilePlace() = default;
NewFilePlace::NewFilePlace(NewFilePlace&&) noexcept = default;
NewFilePlace& NewFilePlace::operator=(NewFilePlace&&) noexcept = default;

const std::string& NewFilePlace::path() const {
  return walk_->path;
}

NewFilePlace::End NewFilePlace::end() const {
  return walk_->end;
}

int NewFilePlace::folder() const {
  return walk_->done && walk_->name_fd ? walk_->name_fd->get() : -1;
}

const std::string& NewFilePlace::name() const {
  return walk_->name;
}

StatResult NewFilePlace::Stat() const {
  const PlaceWalk& w = *walk_;
  if (refused) {
    StatResult r;
    r.err = refused;
    return r;
  }
  if (!w.done || w.end == End::nothing) {
    StatResult r;
    r.err = PathError("stat", w.path, ENOENT);
    return r;
  }
  return InfoOf(w.end_st);
}

StatResult NewFilePlace::FolderStat() const {
  const PlaceWalk& w = *walk_;
  if (w.stopped || !w.done) {
    StatResult r;
    r.err = PathError("stat", text::DirPath(w.path), ENOENT);
    return r;
  }
  return InfoOf(w.name_dir.st);
}

MaybeError NewFilePlace::Remove() {
  PlaceWalk& w = *walk_;
  if (!w.done || !w.at_present) return PathError("remove", w.path, ENOENT);
  struct stat now;
  if (::fstatat(w.name_fd->get(), w.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return PathError("remove", w.path, errno);
  }
  // Something else stands there now: it is not what was judged, and not removed. The new file
  // takes the name by a rename, which never writes into what it replaces.
  if (!SameFile(now, w.at_st) || (now.st_mode & S_IFMT) != (w.at_st.st_mode & S_IFMT)) return std::nullopt;
  if (::unlinkat(w.name_fd->get(), w.name.c_str(), S_ISDIR(w.at_st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return PathError("remove", w.path, errno);
  }
  w.at_present = false;
  if (S_ISLNK(w.at_st.st_mode) || w.end == End::file || w.end == End::folder) w.end = End::nothing;
  return std::nullopt;
}

MaybeError NewFilePlace::MakeFolders(mode_t mode) {
  PlaceWalk& w = *walk_;
  if (refused || !w.stopped) return std::nullopt;
  if (MaybeError failed = w.Run(Missing::make, mode)) return failed;
  if (w.refusal != 0) refused = PathError("open", w.path, w.refusal);
  return std::nullopt;
}

MaybeError NewFilePlace::Reach() {
  PlaceWalk& w = *walk_;
  if (refused) return refused;
  if (!w.stopped) return std::nullopt;
  if (MaybeError failed = w.Run(Missing::fail, 0)) return failed;
  if (w.refusal != 0) refused = PathError("open", w.path, w.refusal);
  return refused;
}

Result<int> NewFilePlace::OpenJudged() const {
  const PlaceWalk& w = *walk_;
  Result<int> r;
  r.value = -1;
  if (refused) {
    r.err = refused;
    return r;
  }
  // A stream's link of /proc is what the job follows; anything else is not followed.
  const int follow = w.end == End::stream ? 0 : O_NOFOLLOW;
  const int fd =
      ::openat(w.end_dir->get(), w.end_name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
  if (fd < 0) {
    r.err = PathError("open", w.path, errno);
    return r;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !SameFile(st, w.end_st) || st.st_uid != w.end_st.st_uid ||
      (st.st_mode & S_IFMT) != (w.end_st.st_mode & S_IFMT)) {
    ::close(fd);
    r.err = PathError("open", w.path, EACCES);
    return r;
  }
  r.value = fd;
  return r;
}

// ---- The judgement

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

namespace {

// The path names no file: its last element is none, or ".", or "..".
bool NamesNoFile(std::string_view path) {
  const std::string_view name = text::SplitPath(path).name;
  return name.empty() || name == "." || name == "..";
}

void Judge(PlaceWalk& w) {
  const std::string& path = w.path;
  if (HasNul(path)) {
    w.Refuse(EINVAL);
    return;
  }
  if (path.size() >= PATH_MAX) {
    w.Refuse(ENAMETOOLONG);
    return;
  }
  if (NamesNoFile(path)) {
    w.Refuse(EISDIR);
    return;
  }
  for (size_t i = 0; i < path.size();) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > i) w.ends.push_back(end);
    i = end + 1;
  }
  if (!w.StartAtRoot()) return;
  w.PushElements(0);
  if (path.front() != '/') {
    // The working directory's own way from the root comes first, and must end where the working
    // directory is.
    const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat cwd;
    if (fd < 0 || ::fstat(fd, &cwd) != 0) {
      w.Refuse(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    std::string name(PATH_MAX, '\0');
    if (::getcwd(name.data(), name.size()) == nullptr) {
      w.Refuse(errno);
      return;
    }
    name.resize(std::char_traits<char>::length(name.c_str()));
    if (name.empty() || name.front() != '/') {
      w.Refuse(EACCES);
      return;
    }
    Item check;
    check.check = true;
    check.dev = cwd.st_dev;
    check.ino = cwd.st_ino;
    w.todo.push_back(std::move(check));
    w.PushText(name, Item(), false);  // of no element of the path: it cannot be made
  }
  (void)w.Run(Missing::stop, 0);  // a judgement fails by refusing, never otherwise
}

}  // namespace

NewFilePlace JudgeNewFile(const std::string& path) {
  NewFilePlace place;
  PlaceWalk& w = *place.walk_;
  w.path = path;
  Judge(w);
  if (w.own_descriptor) {
    place.refused = PathError("open", path, EBADF);
  } else if ((w.done && w.end != NewFilePlace::End::nothing && IsDocument(w.end_st)) ||
             (w.plant && NamesDocument(path))) {
    place.refused = PathError("open", path, "is the state document", EBUSY);
  } else if (w.refusal != 0) {
    place.refused = PathError("open", path, w.refusal);
  } else {
    place.stream = w.done && w.end == NewFilePlace::End::stream;
    place.fd = place.stream ? w.handed : -1;
  }
  if (path_policy_detail::judged) path_policy_detail::judged(path);
  return place;
}

std::optional<std::string> FollowLinks(std::string path, bool* descriptor) {
  if (descriptor != nullptr) *descriptor = false;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // A link on /proc's file system stands for an open file of a process, not for a name.
    const text::PathParts parts = text::SplitPath(path);
    struct statfs fs;
    if (descriptor != nullptr && ::statfs(parts.DirToOpen().c_str(), &fs) == 0 &&
        fs.f_type == PROC_SUPER_MAGIC) {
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
