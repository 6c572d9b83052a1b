/*
 * Turns the owners' calls into commands on a locked queue, which one thread applies in the order
 * they were posted. That thread then lets libcurl do its work, reports the transfers that ended
 * and sleeps until there is more to do. While it runs, other threads touch the multi handle only
 * through curl_multi_wakeup, which libcurl allows from any thread.
 */
#include "host/net/network_reactor.hpp"

#include "host/net/transfer_rules.hpp"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brinewell::host {

// The comma operator puts the global set-up before curl_easy_init(), whichever of a transfer or
// the reactor is created first.
ReactorTransfer::ReactorTransfer() : easy_((init_curl_once(), curl_easy_init())) {}

ReactorTransfer::~ReactorTransfer() {
  if (easy_) curl_easy_cleanup(easy_);
}

struct NetworkReactor::Impl {
  enum class Op { Start, Stop, Resume };

  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::pair<Op, std::shared_ptr<ReactorTransfer>>> commands;
  bool stopping = false;
  // Only the reactor thread touches these.
  std::map<CURL*, std::shared_ptr<ReactorTransfer>> running;
  std::thread thread;

  void post(Op op, std::shared_ptr<ReactorTransfer> transfer) {
    {
      std::lock_guard lock(mutex);
      commands.emplace_back(op, std::move(transfer));
    }
    // Comes after the push, so the woken loop finds the command. A wake-up sent before the poll
    // begins is not lost: it makes the next poll return at once.
    curl_multi_wakeup(multi);
  }

  void apply(Op op, const std::shared_ptr<ReactorTransfer>& transfer) {
    CURL* easy = transfer->easy();
    switch (op) {
      case Op::Start:
        if (!easy || curl_multi_add_handle(multi, easy) != CURLM_OK) {
          // Reported like any other failure, so that the owner's wait ends.
          transfer->finished(CURLE_FAILED_INIT);
          return;
        }
        running.emplace(easy, transfer);
        return;
      case Op::Stop:
        // Nothing is erased for a transfer that has already finished, and its handle is then left
        // alone.
        if (running.erase(easy)) curl_multi_remove_handle(multi, easy);
        return;
      case Op::Resume:
        if (running.contains(easy)) curl_easy_pause(easy, CURLPAUSE_CONT);
        return;
    }
  }

  void collect_finished() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;  // the message does not outlive the removal below
      auto it = running.find(easy);
      if (it == running.end()) continue;
      // Keeps the transfer alive past the erase, until finished() has returned.
      auto transfer = std::move(it->second);
      running.erase(it);
      curl_multi_remove_handle(multi, easy);
      transfer->finished(code);
    }
  }

  void loop() {
    std::vector<std::pair<Op, std::shared_ptr<ReactorTransfer>>> todo;
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Swapping out the whole batch lets commands be applied without the lock, so owners can
        // post meanwhile.
        todo.swap(commands);
      }
      for (auto& [op, transfer] : todo) apply(op, transfer);
      todo.clear();
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      collect_finished();
      // Sleeps until a socket is ready, libcurl's next timeout, or a wake-up from post().
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Handles leave the multi handle before clear() may destroy their transfers.
    for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi, easy);
    running.clear();
  }
};

NetworkReactor& NetworkReactor::shared() {
  static NetworkReactor reactor;
  return reactor;
}

NetworkReactor::NetworkReactor() : impl_(std::make_unique<Impl>()) {
  init_curl_once();
  impl_->multi = curl_multi_init();
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

NetworkReactor::~NetworkReactor() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  // The thread uses the multi handle until it ends, so joining comes before the cleanup.
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->commands.clear();
  curl_multi_cleanup(impl_->multi);
}

void NetworkReactor::start(std::shared_ptr<ReactorTransfer> transfer) {
  impl_->post(Impl::Op::Start, std::move(transfer));
}

void NetworkReactor::stop(std::shared_ptr<ReactorTransfer> transfer) {
  impl_->post(Impl::Op::Stop, std::move(transfer));
}

void NetworkReactor::resume_receiving(std::shared_ptr<ReactorTransfer> transfer) {
  impl_->post(Impl::Op::Resume, std::move(transfer));
}

}  // namespace brinewell::host
