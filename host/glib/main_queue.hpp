#pragma once
// Work for the thread that runs a GLib main context (the GTK main thread, or the loopback
// server's thread), run there in the order it was posted, from any thread.
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brinewell::host::glib {

class MainQueue {
 public:
  // `context` is a GMainContext*; null means the default one. The creating thread is its owner
  // unless set_owner() is called from the thread that runs it.
  explicit MainQueue(void* context = nullptr) : context_(context), main_thread_(std::this_thread::get_id()) {}
  void post(std::function<void()> task);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void set_owner() { main_thread_ = std::this_thread::get_id(); }

 private:
  static int drain(void* self);
  void* context_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace brinewell::host::glib
