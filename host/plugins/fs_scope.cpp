/*
 * Decides which paths a page may use and opens them so that the decision still holds at the moment
 * of use. The scope keeps allow patterns, deny patterns and picked paths behind one mutex; admit
 * normalises a path, tests the deny list, then looks for an entry that allows it and returns a
 * ScopedPath: a root folder, a path below it and the lookup rules. That value no longer needs the
 * scope. It opens its root anew for each operation, resolves the rest with openat2, and refuses
 * the program's own file and folder by checking descriptors.
 */
#include "host/plugins/fs_scope.hpp"

#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brinewell::host::plugins {

namespace fs = std::filesystem;

namespace {

// glibc has no wrapper for openat2 yet.
int openat2_call(int dir, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // The kernel rejects a non-zero mode unless a file may be created. O_TMPFILE contains the
  // O_DIRECTORY bit, so it has to be compared as a whole.
  how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = resolve;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
    if (fd < 0 && (errno == EAGAIN || errno == EINTR) && attempt < 16) continue;
    return static_cast<int>(fd);
  }
}

// The kernel's current path for an open object, or an empty string when it cannot be read, which
// `holds` takes as a reason to refuse.
std::string fd_path(int fd) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : p.string();
}

// The match must end at a separator: "/opt/app" contains "/opt/app/x" but not "/opt/application".
// A folder that already ends in a slash, such as "/", brings its own.
bool within(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  return path.size() > folder.size() && path.starts_with(folder) &&
         (folder.ends_with('/') || path[folder.size()] == '/');
}

// Makes a real folder name literal for fnmatch, so "/srv/a[1]" does not act as a character class.
std::string escape_wildcards(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Deny patterns: "*" and "?" stay within one path part; "/**" admits everything below.
bool glob_matches(const std::string& glob, const fs::path& path) {
  constexpr std::string_view below = "/**";
  if (glob.size() > below.size() && glob.ends_with(below)) {
    const std::string head = glob.substr(0, glob.size() - below.size());
    for (fs::path a = path; a.has_relative_path();) {
      a = a.parent_path();
      if (fnmatch(head.c_str(), a.c_str(), FNM_PATHNAME) == 0) return true;
    }
    return false;
  }
  return fnmatch(glob.c_str(), path.c_str(), FNM_PATHNAME) == 0;
}

fs::path without_trailing_slash(fs::path p) {
  // Also settles "." and ".." by text alone, without looking at links: "/a/./b/../c/" becomes
  // "/a/c". A lone "/" is kept.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.ends_with('/')) s.pop_back();
  return s;
}

// The folder a "$VAR" or absolute base names, as written and with its links resolved.
struct Base {
  fs::path lexical, canonical;
};

std::optional<Base> expand_base(const std::string& base, const AppFolders& folders, const fs::path& resource) {
  fs::path folder;
  if (base.starts_with('$')) {
    const auto slash = base.find('/');
    // In "$VAR/notes" the slash is at index 4, so the name is the 3 characters "VAR".
    const std::string name = base.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    auto var = scope_variable(name, folders, resource);
    if (!var || var->empty()) return std::nullopt;
    folder = *var;
    // The slash is left out because appending a path that starts with one would replace the folder
    // instead of extending it.
    if (slash != std::string::npos) folder /= base.substr(slash + 1);
  } else {
    folder = base;
  }
  if (!folder.is_absolute()) return std::nullopt;
  Base b;
  b.lexical = without_trailing_slash(folder);
  std::error_code ec;
  // Resolves links in the part that exists and keeps the rest as written, so a folder that has not
  // been made yet still gets a canonical form.
  fs::path c = fs::weakly_canonical(b.lexical, ec);
  b.canonical = ec ? b.lexical : without_trailing_slash(c);
  return b;
}

// `path` below `base`, or nothing when it is not there.
std::optional<fs::path> below(const fs::path& path, const fs::path& base) {
  // Compares whole components, so "/srv/docs2" is not below "/srv/docs", while "/srv/docs/a/b"
  // gives "a/b". The base itself gives an empty path, which differs from no result.
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  if (b != base.end()) return std::nullopt;
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  return rel;
}

std::size_t depth(const fs::path& rel) { return static_cast<std::size_t>(std::distance(rel.begin(), rel.end())); }

}  // namespace

ProgramFiles ProgramFiles::of_this_process() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return of(exe);
}

ProgramFiles ProgramFiles::of(const fs::path& exe) {
  ProgramFiles p;
  std::error_code ec;
  struct stat st;
  // Device and inode recognise the file and the folder under any name, including hard links and
  // other mounts. `holds` reads an inode of zero as unknown.
  if (::stat(exe.c_str(), &st) == 0) p.file_dev = st.st_dev, p.file_ino = st.st_ino;
  const fs::path dir = fs::weakly_canonical(exe.parent_path(), ec);
  p.dir = ec ? exe.parent_path().string() : dir.string();
  if (::stat(p.dir.c_str(), &st) == 0) p.dir_dev = st.st_dev, p.dir_ino = st.st_ino;
  return p;
}

bool ProgramFiles::holds(int fd) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;                                       // what cannot be told apart is refused
  if (file_ino && st.st_dev == file_dev && st.st_ino == file_ino) return true;  // also a hard link to it
  if (dir_ino && st.st_dev == dir_dev && st.st_ino == dir_ino) return true;
  // Only two objects are known by inode; whatever lies deeper in the program's folder is
  // recognised by its path.
  const std::string where = fd_path(fd);
  return where.empty() || within(where, dir);
}

// For calls that act on a name within a folder. Any name in the program's folder is refused, even
// one that does not exist yet. A link is judged as itself, since those calls change the link and
// not its target.
bool ProgramFiles::holds(int dir_fd, const std::string& name) const {
  if (holds(dir_fd)) return true;
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // nothing there yet
  return (file_ino && st.st_dev == file_dev && st.st_ino == file_ino) ||
         (dir_ino && st.st_dev == dir_dev && st.st_ino == dir_ino);
}

std::string outside_scope_message(const std::string& raw) {
  return "forbidden path: " + raw + " is outside the allowed file-system scope";
}

PathError scoped_error(std::string_view what, const ScopedPath& path, int err) {
  // openat2 reports EXDEV when a lookup would leave the root and ELOOP when it meets a link that
  // is not allowed. Marking both as Forbidden lets a caller tell a refusal from a missing file.
  if (err == EXDEV || err == ELOOP)
    return {PathError::Kind::Forbidden, "forbidden path: " + path.path().string() +
                                            " leads through a symbolic link out of the allowed file-system scope"};
  return {PathError::Kind::Failed, std::string(what) + " " + path.path().string() + ": " + std::strerror(err)};
}

namespace {

PathError program_message(const ScopedPath& p) {
  return {PathError::Kind::Forbidden, "forbidden path: " + p.path().string() + " is the program or lies in its folder"};
}

}  // namespace

Result<Fd> ScopedPath::open(int flags, mode_t mode) const {
  Fd root(openat2_call(AT_FDCWD, root_.c_str(), O_PATH | O_DIRECTORY, 0, 0));
  if (!root) return fail(scoped_error("failed to open", *this, errno));
  // The object is first found without access, checked, and then opened through that very
  // descriptor, so nothing is truncated or written before it is known not to be the program.
  Fd found(openat2_call(root.get(), rel_.empty() ? "." : rel_.c_str(), O_PATH, 0, resolve_));
  if (found) {
    if (program_.holds(found.get())) return fail(program_message(*this));
    // The reopening below cannot honour O_EXCL, because it goes through a link that always exists,
    // so the error is raised here.
    if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(scoped_error("failed to open", *this, EEXIST));
    const std::string self = "/proc/self/fd/" + std::to_string(found.get());
    // The /proc link leads to the object just checked, even if its name has since been given to
    // another. It is a magic link, which the rules in resolve_ forbid, so none are passed;
    // O_NOFOLLOW would refuse it as well. O_TRUNC remains and takes effect only now.
    Fd fd(openat2_call(AT_FDCWD, self.c_str(), flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), 0, 0));
    if (!fd) return fail(scoped_error("failed to open", *this, errno));
    return fd;
  }
  // errno still belongs to the lookup above. Only a missing file that the caller wants created
  // goes on.
  if (errno != ENOENT || !(flags & O_CREAT)) return fail(scoped_error("failed to open", *this, errno));
  BRINEWELL_TRY(parent());  // refuses a new file in the program's folder
  Fd fd(openat2_call(root.get(), rel_.c_str(), flags, mode, resolve_));
  if (!fd) return fail(scoped_error("failed to open", *this, errno));
  return fd;
}

Result<ScopedPath::Parent, PathError> ScopedPath::parent() const {
  if (rel_.empty())
    return fail(PathError{PathError::Kind::Failed,
                          "failed to change " + path_.string() + ": it is a folder of the scope itself"});
  const fs::path rel(rel_);
  Parent p;
  // "a/b/c" splits into the folder "a/b", opened here, and the name "c", left for the caller's own
  // call. For a bare "c" the folder is the root, opened as ".".
  p.name = rel.filename().string();
  const std::string up = rel.parent_path().string();
  Fd root(openat2_call(AT_FDCWD, root_.c_str(), O_PATH | O_DIRECTORY, 0, 0));
  if (!root) return fail(scoped_error("failed to open", *this, errno));
  p.dir = Fd(openat2_call(root.get(), up.empty() ? "." : up.c_str(), O_PATH | O_DIRECTORY, 0, resolve_));
  if (!p.dir) return fail(scoped_error("failed to open", *this, errno));
  if (program_.holds(p.dir.get(), p.name)) return fail(program_message(*this));
  return p;
}

Status<> ScopedPath::make_folders(mode_t mode) const {
  // The scope folder is the application's own; it is made by name, everything below on descriptors.
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) return fail("failed to create directory " + root_.string() + ": " + ec.message());
  Fd cur(openat2_call(AT_FDCWD, root_.c_str(), O_PATH | O_DIRECTORY, 0, 0));
  if (!cur) return fail(scoped_error("failed to create directory", *this, errno));
  if (program_.holds(cur.get())) return fail(program_message(*this));
  // Each part is made and then opened from the folder before it, so a link met on the way falls
  // under resolve_. An existing folder is accepted; an existing file fails the O_DIRECTORY open.
  // With an empty rel_ only the scope folder is made.
  for (const auto& part : fs::path(rel_)) {
    const std::string name = part.string();
    if (::mkdirat(cur.get(), name.c_str(), mode) != 0 && errno != EEXIST)
      return fail(scoped_error("failed to create directory", *this, errno));
    Fd next(openat2_call(cur.get(), name.c_str(), O_PATH | O_DIRECTORY, 0, resolve_));
    if (!next) return fail(scoped_error("failed to create directory", *this, errno));
    if (program_.holds(next.get())) return fail(program_message(*this));
    cur = std::move(next);
  }
  return Ok{};
}

FsScope::FsScope() : program_(ProgramFiles::of_this_process()) {}

void FsScope::protect(ProgramFiles program) {
  std::lock_guard lock(mutex_);
  program_ = std::move(program);
}

void FsScope::configure(std::vector<std::string> allow, std::vector<std::string> deny, AppFolders folders) {
  std::lock_guard lock(mutex_);
  allow_.clear();
  for (auto& pattern : allow) {
    Entry e{pattern, Reach::Self, {}};
    if (pattern.ends_with("/**"))
      e = {pattern.substr(0, pattern.size() - 3), Reach::Below, {}};
    else if (pattern.ends_with("/*"))
      e = {pattern.substr(0, pattern.size() - 2), Reach::Direct, {}};
    // Wildcards in the middle of an allowed path are not part of this scope's language.
    if (e.base.find_first_of("*?[") != std::string::npos) continue;
    allow_.push_back(std::move(e));
  }
  deny_ = std::move(deny);
  folders_ = std::move(folders);
}

Result<ScopedPath> FsScope::admit(const std::string& raw, const fs::path& resource_dir) const {
  if (raw.empty()) return fail(std::string("forbidden path: the path is empty"));
  // System calls stop at a NUL, so the path opened would be shorter than the one that was checked.
  if (raw.find('\0') != std::string::npos) return fail("forbidden path: " + raw + " contains a NUL character");
  fs::path p(raw);
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("forbidden path: cannot resolve " + raw + ": " + ec.message());
    p = cwd / p;
  }
  // Normalising comes before any test, so "/a/b/../c" is judged as "/a/c" and not as something
  // below "/a/b".
  p = without_trailing_slash(p);

  std::lock_guard lock(mutex_);
  // The deny list is tested first and so wins over allowed and picked paths alike.
  for (const auto& pattern : deny_) {
    std::string glob = pattern;
    if (pattern.starts_with('$')) {
      const auto slash = pattern.find('/');
      auto base = expand_base(pattern.substr(0, slash), folders_, resource_dir);
      if (!base) continue;
      // Only the expanded folder is escaped; wildcards written after the variable keep their
      // meaning.
      glob = escape_wildcards(base->lexical.string()) + (slash == std::string::npos ? "" : pattern.substr(slash));
    }
    if (glob_matches(glob, p)) return fail(outside_scope_message(raw));
  }

  auto try_entry = [&](const Entry& e) -> std::optional<ScopedPath> {
    auto base = expand_base(e.base, folders_, resource_dir);
    if (!base) return std::nullopt;
    // A path may name the folder through a link or by its real place. With "/home/docs" linked to
    // "/data/docs", both "/home/docs/a" and "/data/docs/a" give "a" below the root "/data/docs".
    for (const fs::path* spelling : {&base->lexical, &base->canonical}) {
      auto rel = below(p, *spelling);
      if (!rel) continue;
      const std::size_t d = depth(*rel);
      // Depth 0 is the base itself and 1 an entry directly in it. Something like "a/b", at depth
      // 2, fits Below only.
      const bool fits = (e.reach == Reach::Self && d == 0) || (e.reach == Reach::Direct && d <= 1) ||
                        e.reach == Reach::Below || (e.reach == Reach::Exact && d == 1 && rel->string() == e.name);
      if (!fits) continue;
      ScopedPath s;
      s.path_ = p;
      s.root_ = base->canonical;
      s.rel_ = rel->string();
      s.links_admitted_ = e.reach == Reach::Below;
      // In a tree, links are followed as long as they stay beneath the root; for the other reaches
      // any link on the way makes the open fail.
      s.resolve_ = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (s.links_admitted_ ? 0 : RESOLVE_NO_SYMLINKS);
      // A copy, so a later protect() does not change paths that were already admitted.
      s.program_ = program_;
      return s;
    }
    return std::nullopt;
  };
  // A tree admits links beneath it, so it is preferred over a folder's direct entries.
  for (Reach preferred : {Reach::Below, Reach::Self, Reach::Direct, Reach::Exact})
    for (const auto* list : {&allow_, &picked_})
      for (const auto& e : *list)
        if (e.reach == preferred)
          if (auto s = try_entry(e)) return std::move(*s);
  std::string message = "forbidden path: " + raw;
  if (p.string() != raw) message += " (resolved to " + p.string() + ")";
  return fail(message + " is outside the allowed file-system scope");
}

void FsScope::allow_picked(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = without_trailing_slash(fs::weakly_canonical(path, ec));
  if (ec || !resolved.is_absolute()) return;
  // False also for a name that does not exist yet, so a new file chosen for saving is admitted by
  // its exact name.
  const bool folder = fs::is_directory(resolved, ec);
  std::lock_guard lock(mutex_);
  // Kept as the dialog named it; the scope matches either spelling of the folder.
  const fs::path named = without_trailing_slash(path);
  if (folder) {
    // A picked folder admits itself and its direct entries, but nothing deeper.
    picked_.push_back({named.string(), Reach::Self, {}});
    picked_.push_back({named.string(), Reach::Direct, {}});
  } else {
    // For "/srv/docs/a.txt" the base is "/srv/docs" and the name "a.txt", so the other files in
    // that folder stay refused.
    picked_.push_back({named.parent_path().string(), Reach::Exact, named.filename().string()});
  }
}

}  // namespace brinewell::host::plugins
