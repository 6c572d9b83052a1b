#pragma once
// The event plug-in: a page subscribes to and unsubscribes from events, and emits events to
// every window or to one. The page bridge calls listen and unlisten for every subscription, so
// what a window may hear is decided by its grants.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

class EventPlugin final : public Plugin {
 public:
  EventPlugin();
  // The subscriptions a window holds, as event names in order of subscription.
  std::vector<std::string> listeners_of(const std::string& window) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::uint64_t, std::string>> listeners_;  // window -> id -> event
};

// Event names are made of letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace brinewell::host::plugins
