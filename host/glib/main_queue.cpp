/*
 * Gathers tasks from any thread under one mutex and runs them in batches from a GLib source,
 * attached only when none is pending.
 */
#include "host/glib/main_queue.hpp"

#include <glib.h>

namespace brinewell::host::glib {

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainQueue::drain), this, nullptr);
  g_source_attach(source, static_cast<GMainContext*>(context_));
  g_source_unref(source);
}

int MainQueue::drain(void* self) {
  auto* q = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mutex_);
    batch.swap(q->tasks_);
    // Cleared together with the swap, so a task posted while the batch runs attaches a new source.
    q->scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace brinewell::host::glib
