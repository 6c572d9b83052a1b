#pragma once
// The process's one network reactor: a thread of its own that drives every HTTP transfer of the
// program through one libcurl multi handle. No worker of the async runtime ever waits on a
// socket: a task starts a transfer here and suspends; the transfer's owner resumes it on the
// runtime when there is something to take (the response, a part of the body, the end).
//
// Transfers are objects owned jointly by their owner and, while running, by the reactor. The
// easy handle's callbacks and `finished` run on the reactor thread; owners guard what they share
// with those callbacks themselves.
#include <functional>
#include <memory>

typedef void CURL;

namespace brinewell::host {

class ReactorTransfer : public std::enable_shared_from_this<ReactorTransfer> {
 public:
  ReactorTransfer();
  virtual ~ReactorTransfer();
  ReactorTransfer(const ReactorTransfer&) = delete;
  ReactorTransfer& operator=(const ReactorTransfer&) = delete;

  // The easy handle, set up by the owner before it is started and not touched by the owner
  // while the transfer runs. Null when libcurl could not create one.
  CURL* easy() const { return easy_; }

  // Called on the reactor thread once the transfer has ended, with its CURLcode, unless it was
  // stopped before. The handle has left the multi handle; its information may still be read.
  virtual void finished(int curl_code) = 0;

 private:
  CURL* easy_;
};

class NetworkReactor {
 public:
  // The process's reactor; its thread starts on first use and ends when the program ends.
  static NetworkReactor& shared();
  ~NetworkReactor();
  NetworkReactor(const NetworkReactor&) = delete;
  NetworkReactor& operator=(const NetworkReactor&) = delete;

  // Starts the transfer; the reactor keeps it alive until it has finished or been stopped.
  void start(std::shared_ptr<ReactorTransfer> transfer);
  // Stops a transfer that may still run; `finished` is not called for it afterwards.
  void stop(std::shared_ptr<ReactorTransfer> transfer);
  // Lets a transfer whose write callback paused it receive again.
  void resume_receiving(std::shared_ptr<ReactorTransfer> transfer);

 private:
  NetworkReactor();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brinewell::host
