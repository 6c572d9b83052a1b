#pragma once
// The memory the machine can still give this process: the kernel's estimate of available memory
// (MemAvailable), lowered by the room left under each memory limit of the process's control
// groups (memory.max less memory.current, version 2). A desktop sets no address-space limit, so
// work that holds much must ask this before it starts, not find out when the kernel ends it.
#include <cstdint>
#include <optional>
#include <string>

namespace brinewell {

// Nothing when neither the kernel's estimate nor a limit can be read.
std::optional<std::uint64_t> available_memory();

// The same from other roots, for tests: a meminfo file, the process's cgroup file and the cgroup
// file system's mount point.
std::optional<std::uint64_t> available_memory(const std::string& meminfo, const std::string& self_cgroup,
                                              const std::string& cgroup_root);

}  // namespace brinewell
