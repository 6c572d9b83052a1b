#pragma once
// Work for the GTK main thread, run there in the order it was posted, from any thread.
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brinewell::host::desktop {

class MainQueue {
 public:
  MainQueue() : main_thread_(std::this_thread::get_id()) {}
  void post(std::function<void()> task);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  static int drain(void* self);
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace brinewell::host::desktop
