/*
 * Carries out the page's file commands: on whole files, on folder entries, and on files kept open
 * under a resource id. Each path argument first passes the scope, which yields a ScopedPath, and
 * the work is then done on descriptors obtained from it instead of on the path text. An opened
 * file goes into the resource table under the calling window's label; later commands look it up by
 * label and id, and those that depend on its offset hold its lock. A second, small plug-in closes
 * such ids, one by one or all of a window's at once.
 */
#include "host/plugins/fs_plugin.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.hpp"
#include "host/core/binary_call.hpp"
#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

namespace fs = std::filesystem;

namespace {

// The default argument reads errno at the point of the call, before the string building in here
// can change it. A caller that has the error as a return value passes it explicitly.
std::string os_error(std::string_view what, const fs::path& path, int err = errno) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// The bytes of an argument: a view of the call's own bytes or text where it carries them (a write
// of a large buffer copies nothing before it reaches the file), else bytes of its own.
class ByteArg {
 public:
  explicit ByteArg(std::string_view borrowed) : borrowed_(borrowed) {}
  explicit ByteArg(std::string owned) : owned_(std::move(owned)), is_owned_(true) {}
  // The view is made on demand, not stored: moving a short std::string moves its characters to
  // another address, so a stored view would dangle once a ByteArg is moved into a Result.
  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : borrowed_; }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool is_owned_ = false;
};

// The bytes of `data`: raw bytes from the binary path, a list of byte values, or a text taken
// as its UTF-8 bytes. A text that was not valid Unicode is refused, never written as bytes. The
// result may borrow from `args`, which must outlive it.
Result<ByteArg> bytes_arg(const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) return fail("invalid arguments: missing `" + std::string(key) + "`");
  // This test must come before the next one. Both kinds are binary values in the JSON, and only
  // is_bridge_bytes tells raw bytes from a text that failed to decode.
  if (it->is_binary() && !is_bridge_bytes(*it))
    return fail("invalid arguments: `" + std::string(key) + "` is not valid Unicode text");
  if (it->is_binary()) {
    const auto& b = it->get_binary();
    return ByteArg(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  if (it->is_string()) return ByteArg(std::string_view(it->get_ref<const std::string&>()));
  if (!it->is_array()) return fail("invalid arguments: `" + std::string(key) + "` must be a list of bytes or a text");
  std::string out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    // A value above the signed 64-bit range turns negative in the conversion, so the lower bound
    // refuses it too. 200 becomes one byte, while 256, -1 and 1.0 are refused.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
      return fail("invalid arguments: `" + std::string(key) + "` must hold byte values from 0 to 255");
    out += static_cast<char>(v.get<std::int64_t>());
  }
  return ByteArg(std::move(out));
}

// File contents as a reply: raw bytes on the binary path, a list of byte values elsewhere.
Json byte_list(std::vector<std::uint8_t> bytes) { return Json::binary(std::move(bytes)); }

// The most a file read whole may hold: its bytes go to the page in one reply, which a page's
// string or buffer must be able to take, and are held here twice on the way.
constexpr std::size_t kWholeReadLimit = std::size_t{1} << 30;

std::string too_large(const fs::path& path) {
  return "failed to read " + path.string() + ": it holds more than " + std::to_string(kWholeReadLimit) +
         " bytes, the most a whole-file read takes";
}

// The whole content of `fd`, refused (before anything is read where the size tells) when it is
// more than a read may hold: a file's size says nothing of what it can be made to hold.
Result<std::vector<std::uint8_t>> read_fd(int fd, const fs::path& path) {
  std::vector<std::uint8_t> out;
  struct stat st;
  // The size serves as an early refusal and a reservation only. Files under /proc report zero,
  // pipes have no size, and a file may grow while it is read, so the loop below counts for itself.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > kWholeReadLimit) return fail(too_large(path));
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("failed to read", path));
    if (n == 0) break;
    // Checked before the append, so the buffer never exceeds the limit. A file of exactly 1 GiB
    // passes, because the next read returns 0 and ends the loop; one more byte is refused.
    if (out.size() + static_cast<std::size_t>(n) > kWholeReadLimit) return fail(too_large(path));
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_whole(const ScopedPath& path) {
  BRINEWELL_TRY_VALUE(auto fd, path.open(O_RDONLY));
  return read_fd(fd.get(), path.path());
}

Status<> write_all(int fd, std::string_view data, const fs::path& path) {
  // The qualified name picks the base function, which returns zero or an error number;
  // unqualified, the lookup would find the function being defined here.
  if (const int err = brinewell::write_all(fd, data.data(), data.size()))
    return fail(os_error("failed to write", path, err));
  return Ok{};
}

// Turns the page's options into open(2) flags, with `defaults` standing in for options the page
// leaves out. With O_RDONLY as default, {"append": true} keeps read on and implies write, which
// gives O_RDWR | O_APPEND.
int open_flags(const Json& o, int defaults) {
  const bool read = flag(o, "read", (defaults & O_ACCMODE) != O_WRONLY);
  const bool append = flag(o, "append");
  const bool write = flag(o, "write", (defaults & O_ACCMODE) != O_RDONLY) || append;
  int flags = O_CLOEXEC;
  // When the options switch off both read and write, the result is O_RDONLY.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  // Truncating and creating need write access. POSIX leaves O_RDONLY with O_TRUNC undefined, and
  // Linux may empty the file, so a read-only open must not carry the flag.
  if (flag(o, "truncate", (defaults & O_TRUNC) != 0) && write) flags |= O_TRUNC;
  if (flag(o, "create", (defaults & O_CREAT) != 0) && write) flags |= O_CREAT;
  // O_EXCL makes an entry that is already there an error. ScopedPath::open raises that error
  // itself, because it strips the flag when it reopens what it found.
  if (flag(o, "createNew")) flags |= O_CREAT | O_EXCL;
  return flags;
}

mode_t mode_of(const Json& o, mode_t fallback) {
  auto it = o.find("mode");
  // Only the permission, set-id and sticky bits pass: 0100644 becomes 0644. A mode that is missing
  // or not an integer gives the fallback.
  return it != o.end() && it->is_number_integer() ? static_cast<mode_t>(it->get<std::int64_t>() & 07777) : fallback;
}

Result<Fd> open_for_writing(const ScopedPath& path, const Json& o) {
  int flags = open_flags(o, O_WRONLY | O_CREAT | O_TRUNC);
  // Truncation is on by default here and would empty the file that an append means to extend.
  // {"append": true} thus ends as O_WRONLY | O_CREAT | O_APPEND.
  if (flags & O_APPEND) flags &= ~O_TRUNC;
  return path.open(flags, mode_of(o, 0666));
}

Status<> write_file(const ScopedPath& path, std::string_view data, const Json& o) {
  BRINEWELL_TRY_VALUE(auto fd, open_for_writing(path, o));
  return write_all(fd.get(), data, path.path());
}

// Copies `in` over what `out` held, piece by piece, so a copy holds one buffer whatever the file's
// size. The holes of a sparse file stay holes: only the runs of data are read and written.
Status<> copy_content(int in, int out, const fs::path& from, const fs::path& to) {
  std::vector<char> buf(1 << 20);
  // Copies one run of data. A bounded run uses pread at explicit positions, because the SEEK_DATA
  // and SEEK_HOLE lookups below move the offset of `in`; a stream cannot be read by position and
  // uses plain read.
  auto copy_run = [&](off_t pos, off_t end) -> Status<> {  // end < 0: a stream, to its end
    while (end < 0 || pos < end) {
      const std::size_t want =
          end < 0 ? buf.size() : std::min<std::size_t>(buf.size(), static_cast<std::size_t>(end - pos));
      ssize_t n = end < 0 ? ::read(in, buf.data(), want) : ::pread(in, buf.data(), want, pos);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error("failed to read", from));
      // In a bounded run this means the source has become shorter since its size was taken; the
      // run ends without an error.
      if (n == 0) break;
      // Writing at the position the data had in the source is what leaves the gaps between runs
      // unwritten, and so holes in the target.
      if (end >= 0 && ::lseek(out, pos, SEEK_SET) < 0) return fail(os_error("failed to write", to));
      if (auto w = write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n)), to); !w) return w;
      pos += n;
    }
    return Ok{};
  };
  struct stat st, target;
  // A file copied onto itself (or onto a link of its own) is already its copy.
  if (::fstat(in, &st) == 0 && ::fstat(out, &target) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
    return Ok{};
  // This must follow the same-file test above, or copying a file onto itself would empty it.
  // EINVAL is let pass because targets such as pipes and devices cannot be truncated but can still
  // be written.
  if (::ftruncate(out, 0) != 0 && errno != EINVAL) return fail(os_error("failed to write", to));
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return copy_run(0, -1);
  // Walks from one run of data to the next. In a 10 MiB file with data only from 4 to 5 MiB,
  // SEEK_DATA gives 4 MiB and SEEK_HOLE 5 MiB, so 1 MiB is copied; the next SEEK_DATA fails with
  // ENXIO and ends the loop.
  const off_t size = st.st_size;
  for (off_t pos = 0; pos < size;) {
    off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;     // a hole up to the end
    if (data < 0) return copy_run(pos, size);  // the file system does not tell its holes
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    if (auto r = copy_run(data, hole); !r) return r;
    pos = hole;
  }
  // Sets the length to the size taken at the start. A hole at the end was never written, so
  // without this the target would stop after its last run of data.
  if (::ftruncate(out, size) != 0) return fail(os_error("failed to write", to));
  return Ok{};
}

// Nanoseconds are cut to whole milliseconds: 1 s and 500,000,000 ns give 1500.
std::int64_t millis(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// struct stat carries no birth time and no Windows attributes, so both are null. "readonly" looks
// at the mode bits alone: 0444 is read-only, 0644 is not, whoever the caller may be.
Json file_info(const struct stat& st) {
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", millis(st.st_mtim)},
              {"atime", millis(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & 0222) == 0},
              {"fileAttributes", nullptr},
              {"dev", static_cast<std::uint64_t>(st.st_dev)},
              {"ino", static_cast<std::uint64_t>(st.st_ino)},
              {"mode", static_cast<std::uint64_t>(st.st_mode)},
              {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
              {"uid", static_cast<std::uint64_t>(st.st_uid)},
              {"gid", static_cast<std::uint64_t>(st.st_gid)},
              {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
              {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
              {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

// Whether a link at the path itself is followed to what it names or described as the link.
enum class LastLink { Follow, Describe };

Reply stat_reply(const ScopedPath& path, LastLink last_link) {
  struct stat st;
  if (last_link == LastLink::Follow) {
    // O_PATH needs no read permission on the file itself, so a file the process may not read can
    // still be described.
    BRINEWELL_TRY_VALUE(auto fd, path.open(O_PATH));
    if (::fstat(fd.get(), &st) != 0) return fail(os_error("failed to stat", path.path()));
    return file_info(st);
  }
  // The scope folder has no parent inside the scope, and parent() would refuse it, so it is
  // described through its own descriptor.
  if (path.is_root()) return stat_reply(path, LastLink::Follow);
  BRINEWELL_TRY_VALUE(auto parent, path.parent());
  // Asking the parent's descriptor for the name, without following, describes a link itself, even
  // one whose target is gone.
  if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(os_error("failed to stat", path.path()));
  return file_info(st);
}

// Everything below an open folder, on descriptors and without following a link.
Status<> remove_below(int dir, const fs::path& shown) {
  // Opening "." gives a descriptor with a read position of its own, which a dup would share with
  // `dir`. fdopendir then takes it over and closedir closes it, hence the release.
  Fd copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy) return fail(os_error("failed to remove", shown));
  DIR* d = ::fdopendir(copy.release());
  if (!d) return fail(os_error("failed to remove", shown));
  // The names are collected before anything is removed, since readdir makes no promise about
  // entries that change while it walks. The stream is also closed before the recursion, so a deep
  // tree holds fewer descriptors.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto& name : names) {
    struct stat st;
    // An entry that has vanished meanwhile is passed over. Should something remain after all, the
    // caller's removal of the folder fails, as it takes only an empty one.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the fstatat, so
      // the removal cannot wander into another tree.
      Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return fail(os_error("failed to remove", shown / name));
      if (auto r = remove_below(sub.get(), shown / name); !r) return r;
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(os_error("failed to remove", shown / name));
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return fail(os_error("failed to remove", shown / name));
    }
  }
  return Ok{};
}

// Adds up the lengths of the regular files below a folder. It is a best effort: what cannot be
// opened or described counts as zero. A 100-byte file, a link to it and a subfolder with a 50-byte
// file give 150.
std::uint64_t size_below(int dir) {
  // The caller may pass an O_PATH descriptor, which cannot be listed, so the folder is opened
  // again for reading.
  Fd copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy) return 0;
  DIR* d = ::fdopendir(copy.release());
  if (!d) return 0;
  std::uint64_t total = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) total += size_below(sub.get());
    }
  }
  ::closedir(d);
  return total;
}

Reply ok_null(Status<> s) { return s ? Reply(Json(nullptr)) : Reply(fail(s.error())); }

}  // namespace

FsPlugin::FsPlugin(std::shared_ptr<FsScope> scope, std::shared_ptr<ResourceTable> resources)
    : Plugin("fs"), scope_(std::move(scope)), resources_(std::move(resources)) {
  // Many of the handlers registered here capture `this`, so the plug-in has to outlive the
  // commands that run on it.
  add_whole_file_commands();
  add_entry_commands();
  add_open_file_commands();
}

// Files read and written whole.
void FsPlugin::add_whole_file_commands() {
  add("read_file", [this](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto path, path_arg(r, "path"));
    BRINEWELL_TRY_VALUE(auto bytes, read_whole(path));
    return byte_list(std::move(bytes));
  });
  add("read_text_file", [this](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto path, path_arg(r, "path"));
    BRINEWELL_TRY_VALUE(auto bytes, read_whole(path));
    return Json(std::string(bytes.begin(), bytes.end()));
  });
  add("write_file", [this](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto path, path_arg(r, "path"));
    // `data` may be a view into r.args; the request stays alive until the body returns, which
    // covers the write.
    BRINEWELL_TRY_VALUE(auto data, bytes_arg(r.args, "data"));
    return ok_null(write_file(path, data.view(), options_of(r.args)));
  });
  add("write_text_file", [this](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto path, path_arg(r, "path"));
    BRINEWELL_TRY_VALUE(auto data, text_arg(r.args, "data"));
    return ok_null(write_file(path, data, options_of(r.args)));
  });
}

// Entries of folders: whether they are there, what they are, making, removing, renaming, copying
// and listing them, their sizes.
void FsPlugin::add_entry_commands() {
  add_on_path("exists", [](const InvokeRequest&, const ScopedPath& path) -> Reply {
    // For the scope folder itself any failure to open it counts as not there.
    if (path.is_root()) return Json(static_cast<bool>(path.open(O_PATH)));
    auto parent = path.parent();
    if (!parent) {
      // A refusal must not look like a plain "no", so a forbidden path is an error and only other
      // failures count as absent.
      if (parent.error().kind == PathError::Kind::Forbidden) return fail(std::move(parent).error());
      return Json(false);  // the folder that would hold it is not there
    }
    struct stat st;
    // Links are not followed, so a link with a missing target exists.
    return Json(::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
  });
  add_on_path("stat",
              [](const InvokeRequest&, const ScopedPath& path) -> Reply { return stat_reply(path, LastLink::Follow); });
  add_on_path("lstat", [](const InvokeRequest&, const ScopedPath& path) -> Reply {
    return stat_reply(path, LastLink::Describe);
  });
  add_on_path("mkdir", [](const InvokeRequest& r, const ScopedPath& path) -> Reply {
    const Json& o = options_of(r.args);
    // The recursive form accepts folders that are already there, while the plain form fails with
    // EEXIST. The scope folder goes the recursive way in both cases, as it has no parent to be
    // made in.
    if (flag(o, "recursive")) return ok_null(path.make_folders(mode_of(o, 0777)));
    if (path.is_root()) return ok_null(path.make_folders(mode_of(o, 0777)));
    BRINEWELL_TRY_VALUE(auto parent, path.parent());
    if (::mkdirat(parent.dir.get(), parent.name.c_str(), mode_of(o, 0777)) != 0)
      return fail(os_error("failed to create directory", path.path()));
    return Json(nullptr);
  });
  add_on_path("remove", [](const InvokeRequest& r, const ScopedPath& path) -> Reply {
    // parent() refuses the scope folder itself and the program's file and folder, so none of these
    // can be removed.
    BRINEWELL_TRY_VALUE(auto parent, path.parent());
    const int dir = parent.dir.get();
    const char* name = parent.name.c_str();
    struct stat st;
    // Not following means that a link is removed as a link and its target stays.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error("failed to remove", path.path()));
    // Without "recursive" a folder goes only when it is empty; with it, the content is removed
    // first through the folder's own descriptor.
    if (S_ISDIR(st.st_mode)) {
      if (flag(options_of(r.args), "recursive")) {
        Fd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return fail(os_error("failed to remove", path.path()));
        BRINEWELL_TRY(remove_below(sub.get(), path.path()));
      }
      if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return fail(os_error("failed to remove", path.path()));
    } else if (::unlinkat(dir, name, 0) != 0) {
      return fail(os_error("failed to remove", path.path()));
    }
    return Json(nullptr);
  });
  add_on_paths("rename", "oldPath", "newPath",
               [](const InvokeRequest&, const ScopedPath& from, const ScopedPath& to) -> Reply {
                 BRINEWELL_TRY_VALUE(auto a, from.parent());
                 BRINEWELL_TRY_VALUE(auto b, to.parent());
                 // An existing file at the new name is replaced in one step, and a link is moved
                 // as a link. Between two file systems the call fails with EXDEV; there is no
                 // fallback to copying.
                 if (::renameat(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str()) != 0)
                   return fail(os_error("failed to rename", from.path()));
                 return Json(nullptr);
               });
  add_on_paths("copy_file", "fromPath", "toPath",
               [](const InvokeRequest&, const ScopedPath& from, const ScopedPath& to) -> Reply {
                 BRINEWELL_TRY_VALUE(auto in, from.open(O_RDONLY));
                 struct stat st;
                 // The source's permission bits are used only when the target is created, and the
                 // umask still applies; an existing target keeps its mode.
                 const mode_t mode = ::fstat(in.get(), &st) == 0 ? st.st_mode & 07777 : 0666;
                 // Truncation is off because opening would otherwise empty the source when both
                 // paths name one file. copy_content compares the two first and truncates
                 // afterwards.
                 BRINEWELL_TRY_VALUE(auto out, open_for_writing(to, Json{{"mode", mode}, {"truncate", false}}));
                 return ok_null(copy_content(in.get(), out.get(), from.path(), to.path()));
               });
  add_on_path("read_dir", [](const InvokeRequest&, const ScopedPath& path) -> Reply {
    BRINEWELL_TRY_VALUE(auto fd, path.open(O_RDONLY | O_DIRECTORY));
    DIR* d = ::fdopendir(fd.release());
    if (!d) return fail(os_error("failed to read directory", path.path()));
    Json entries = Json::array();
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st {};
      // An entry that vanished since it was listed still appears, with all three flags false. A
      // link reports only isSymlink, whatever it points to.
      const bool known = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      entries.push_back({{"name", e->d_name},
                         {"isDirectory", known && S_ISDIR(st.st_mode)},
                         {"isFile", known && S_ISREG(st.st_mode)},
                         {"isSymlink", known && S_ISLNK(st.st_mode)}});
    }
    ::closedir(d);
    return entries;
  });
  add_on_path("size", [](const InvokeRequest&, const ScopedPath& path) -> Reply {
    BRINEWELL_TRY_VALUE(auto fd, path.open(O_PATH));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(os_error("failed to get the size of", path.path()));
    if (!S_ISDIR(st.st_mode)) return Json(static_cast<std::uint64_t>(st.st_size));
    return Json(size_below(fd.get()));  // links inside are not followed, in or out of the scope
  });
  add_on_path("truncate", [](const InvokeRequest& r, const ScopedPath& path) -> Reply {
    // Without `len` the file is emptied. A length beyond the present end extends the file with
    // zeros.
    BRINEWELL_TRY_VALUE(auto len, r.args.contains("len") ? unsigned_arg(r.args, "len") : Result<std::uint64_t>(0));
    // No O_CREAT, so a missing file is an error and is not made.
    BRINEWELL_TRY_VALUE(auto fd, path.open(O_WRONLY));
    if (::ftruncate(fd.get(), static_cast<off_t>(len)) != 0) return fail(os_error("failed to truncate", path.path()));
    return Json(nullptr);
  });
}

// Open files held by resource id.
void FsPlugin::add_open_file_commands() {
  // Shared by "open" and "create", which differ only in their defaults; the page's options
  // override these, so "create" with {"truncate": false} keeps the old content. The descriptor
  // passes to the OpenFile, and the page gets only the id.
  auto open_file = [this](const InvokeRequest& r, int defaults) -> Reply {
    BRINEWELL_TRY_VALUE(auto path, path_arg(r, "path"));
    const Json& o = options_of(r.args);
    BRINEWELL_TRY_VALUE(auto fd, path.open(open_flags(o, defaults), mode_of(o, 0666)));
    BRINEWELL_TRY_VALUE(auto rid, resources_->add(r.access.window_label, std::make_shared<OpenFile>(fd.release())));
    return Json(rid);
  };
  add("open", [open_file](const InvokeRequest& r) { return open_file(r, O_RDONLY); });
  add("create", [open_file](const InvokeRequest& r) { return open_file(r, O_RDWR | O_CREAT | O_TRUNC); });
  auto held = [this](const InvokeRequest& r) -> Result<std::shared_ptr<OpenFile>> {
    BRINEWELL_TRY_VALUE(auto rid, unsigned_arg(r.args, "rid"));
    // The lookup takes the calling window's label along with the id, the same pair under which
    // open_file added it.
    return resources_->get(r.access.window_label, rid);
  };
  add("read", [held](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto file, held(r));
    BRINEWELL_TRY_VALUE(auto len, unsigned_arg(r.args, "len"));
    // One call returns at most 64 MiB, so a request for 100 MiB comes back short and the page has
    // to read again. An empty reply to a non-zero length means the end of the file.
    std::vector<std::uint8_t> buf(std::min<std::uint64_t>(len, 64u << 20));
    // Commands run in the background, so two may use one file at once; the lock covers the shared
    // offset.
    std::lock_guard lock(file->lock());
    ssize_t n;
    do n = ::read(file->fd(), buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail(std::string("failed to read: ") + std::strerror(errno));
    buf.resize(static_cast<std::size_t>(n));
    return byte_list(std::move(buf));
  });
  add("write", [held](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto file, held(r));
    BRINEWELL_TRY_VALUE(auto data, bytes_arg(r.args, "data"));
    // Held over the whole of write_all, which may take several system calls, so that another read,
    // write or seek cannot fall between the pieces.
    std::lock_guard lock(file->lock());
    BRINEWELL_TRY(write_all(file->fd(), data.view(), "the open file"));
    // The full size is the right count, because write_all either writes everything or fails.
    return Json(data.view().size());
  });
  add("seek", [held](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto file, held(r));
    auto offset = r.args.find("offset");
    if (offset == r.args.end() || !offset->is_number_integer())
      return fail(std::string("invalid arguments: `offset` must be an integer"));
    auto whence = r.args.contains("whence") ? unsigned_arg(r.args, "whence") : Result<std::uint64_t>(0);
    if (!whence || *whence > 2) return fail(std::string("invalid arguments: `whence` must be 0, 1 or 2"));
    const int w[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    std::lock_guard lock(file->lock());
    // With `whence` 2, an offset of -10 in a 100-byte file gives position 90. A result before the
    // start of the file fails and leaves the offset where it was.
    off_t pos = ::lseek(file->fd(), static_cast<off_t>(offset->get<std::int64_t>()), w[*whence]);
    if (pos < 0) return fail(std::string("failed to seek: ") + std::strerror(errno));
    return Json(static_cast<std::uint64_t>(pos));
  });
  add("fstat", [held](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto file, held(r));
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) return fail(std::string("failed to stat: ") + std::strerror(errno));
    return file_info(st);
  });
  add("ftruncate", [held](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto file, held(r));
    BRINEWELL_TRY_VALUE(auto len, r.args.contains("len") ? unsigned_arg(r.args, "len") : Result<std::uint64_t>(0));
    // The offset does not move, so this takes no lock; a write after shortening may begin beyond
    // the new end and leave a gap of zeros.
    if (::ftruncate(file->fd(), static_cast<off_t>(len)) != 0)
      return fail(std::string("failed to truncate: ") + std::strerror(errno));
    return Json(nullptr);
  });
}

Status<> FsPlugin::initialise(const AppContext& context) {
  // Replaces the allow and deny lists and the folders behind the "$" names; paths picked in a
  // dialog stay admitted.
  scope_->configure(context.capabilities.fs_allow, context.capabilities.fs_deny,
                    app_folders(context.identity.identifier));
  return Ok{};
}

// A body runs away from the calling thread and gives its answer by returning a Reply, so it must
// not settle the resolver itself.
void FsPlugin::add(std::string name, Body body) {
  add_command(std::move(name), [body = std::move(body)](InvokeRequest&& r) { in_background(std::move(r), body); });
}

void FsPlugin::add_on_path(std::string name, PathBody body) {
  add(std::move(name), [this, body = std::move(body)](const InvokeRequest& r) -> Reply {
    BRINEWELL_TRY_VALUE(auto path, path_arg(r, "path"));
    return body(r, path);
  });
}

void FsPlugin::add_on_paths(std::string name, std::string first, std::string second, TwoPathBody body) {
  add(std::move(name),
      [this, first = std::move(first), second = std::move(second),
       body = std::move(body)](const InvokeRequest& r) -> Reply {
        BRINEWELL_TRY_VALUE(auto a, path_arg(r, first));
        BRINEWELL_TRY_VALUE(auto b, path_arg(r, second));
        return body(r, a, b);
      });
}

Result<ScopedPath> FsPlugin::path_arg(const InvokeRequest& r, std::string_view key) const {
  BRINEWELL_TRY_VALUE(auto raw, text_arg(r.args, key));
  fs::path resource;
  // Without an app or a resource folder this stays empty, and scope entries whose variable expands
  // to nothing are passed over.
  if (r.app)
    if (auto dir = r.app->resource_dir()) resource = *dir;
  return scope_->admit(raw, resource);
}

ResourcesPlugin::ResourcesPlugin(std::shared_ptr<ResourceTable> resources)
    : Plugin("resources"), resources_(resources) {
  add_command("close", [resources = std::move(resources)](InvokeRequest&& r) {
    auto rid = unsigned_arg(r.args, "rid");
    if (!rid) return settle(r.resolver, fail(rid.error()));
    auto closed = resources->close(r.access.window_label, *rid);
    settle(r.resolver, closed ? Reply(Json(nullptr)) : Reply(fail(closed.error())));
  });
}

// Drops whatever the window still holds, so files the page never closed do not stay open under its
// label.
void ResourcesPlugin::page_left(const std::string& window) { resources_->close_all(window); }

}  // namespace brinewell::host::plugins
