#pragma once
// Which paths the file-system plug-in may touch: the configured allow and deny patterns over the
// application's folders, plus every file or folder the user picked in a dialog during this run.
//
// A path is never checked and then used by name. The scope admits it lexically to one of its
// folders, opens that folder, and the caller then acts on descriptors beneath it: openat2 with
// RESOLVE_BENEATH keeps every step inside the folder, symbolic links are followed only where the
// entry admits a whole tree (and only while they stay in it), and nothing that is the program or
// lies in the program's folder is ever handed out.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_descriptor.hpp"
#include "host/plugins/app_paths.hpp"
#include "host/result.hpp"

namespace brinewell::host::plugins {

using brinewell::Fd;

// The program's own file and folder, which no page operation may reach.
struct ProgramFiles {
  dev_t file_dev = 0, dir_dev = 0;
  ino_t file_ino = 0, dir_ino = 0;
  std::string dir;  // canonical
  static ProgramFiles of_this_process();
  static ProgramFiles of(const std::filesystem::path& executable);
  // Whether the open object is the program, its folder or anything in that folder.
  bool holds(int fd) const;
  // The same for the entry `name` of the open folder `dir`, without following a link.
  bool holds(int dir, const std::string& name) const;
};

// Why an operation on a scoped path failed: the scope refused the path (its text starts with
// "forbidden path: "), or the operating system failed the operation. The text is the page's answer,
// and a caller that answers with the text alone passes the error up as its text.
struct PathError {
  enum class Kind { Forbidden, Failed };
  Kind kind;
  std::string text;

  operator std::string() && { return std::move(text); }
};

// A path the scope admitted: the open folder of the scope entry that admits it, and the path
// below that folder. Every operation goes through it.
class ScopedPath {
 public:
  const std::filesystem::path& path() const { return path_; }  // as the page named it, made absolute
  bool is_root() const { return rel_.empty(); }

  // Opens the object (open(2) flags; O_CLOEXEC is added, O_NOFOLLOW is not needed).
  Result<Fd> open(int flags, mode_t mode = 0) const;
  // The folder that holds the object, opened (O_PATH), and the object's name in it. Fails for
  // the scope folder itself.
  struct Parent {
    Fd dir;
    std::string name;
  };
  Result<Parent, PathError> parent() const;
  // Creates the missing folders down to the object (the scope folder itself included).
  Status<> make_folders(mode_t mode) const;

 private:
  friend class FsScope;
  std::filesystem::path path_;   // absolute, lexically normal
  std::filesystem::path root_;   // the scope folder, canonical
  std::string rel_;              // below root_, "" for the root itself
  bool links_admitted_ = false;  // links that stay beneath the root may be followed
  std::uint64_t resolve_ = 0;    // openat2 resolve flags
  ProgramFiles program_;
};

class FsScope {
 public:
  FsScope();
  // Patterns: "$VAR", "$VAR/*" (direct entries), "$VAR/**" (everything below), or absolute
  // paths of the same three forms; shell wildcards in deny patterns.
  void configure(std::vector<std::string> allow, std::vector<std::string> deny, AppFolders folders);

  // The admitted path; else "forbidden path: ..." with the reason.
  Result<ScopedPath> admit(const std::string& raw, const std::filesystem::path& resource_dir) const;

  // A file the user picked joins the scope; a picked folder joins with its direct entries.
  void allow_picked(const std::filesystem::path& path);

  const ProgramFiles& program() const { return program_; }
  // Which program the scope keeps out of reach (this process's own unless told otherwise).
  void protect(ProgramFiles program);

 private:
  enum class Reach { Self, Direct, Below, Exact };
  struct Entry {
    std::string base;  // "$VAR/..." or an absolute path; for Exact the folder of the file
    Reach reach;
    std::string name;  // Exact: the file's name
  };

  mutable std::mutex mutex_;
  std::vector<Entry> allow_;
  std::vector<std::string> deny_;
  std::vector<Entry> picked_;
  AppFolders folders_;
  ProgramFiles program_;
};

// The shared refusal texts.
std::string outside_scope_message(const std::string& raw);

// Turns an errno of an operation on a scoped path into the page's error text; a link that
// leads out of the scope (or one where links are not admitted) is a forbidden path.
PathError scoped_error(std::string_view what, const ScopedPath& path, int err);

}  // namespace brinewell::host::plugins
