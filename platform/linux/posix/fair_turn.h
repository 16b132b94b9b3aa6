// Turns among processes taken in the order they were asked for: a ticket
// queue in the first page of a file that every taker maps, with the file's
// flock still held through each turn, so that no two hold a turn at once
// whatever becomes of the queue. A taker that dies in its turn, or while it
// waits for one, costs the others one patience before they pass it by.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/result.h"

namespace kestra {

class FairTurn {
 public:
  FairTurn() = default;
  FairTurn(const FairTurn&) = delete;
  FairTurn& operator=(const FairTurn&) = delete;
  ~FairTurn();

  // Maps the queue of the open file fd (grown to a page when shorter). A
  // file whose page is not a queue is left as it is: then Take waits for the
  // flock alone, in no order.
  void Attach(int fd);

  // Done once it is this process's turn and it holds the flock; kBusy when
  // that has not come within the time.
  Result<Done> Take(std::chrono::milliseconds within);
  void Leave();

  // Two counters beside the queue for the takers' own use, kept while the
  // file is; nullptr without the queue.
  std::atomic<std::uint64_t>* Counter(int which);
  // Turns asked for and not yet over (the one held among them); 0 without
  // the queue.
  std::uint32_t Asked() const;

  // How long a turn nobody takes is waited for before it is passed by.
  static constexpr std::chrono::milliseconds kPatience{200};

 private:
  struct Queue;
  int fd_ = -1;
  Queue* queue_ = nullptr;
  std::uint32_t ticket_ = 0;
  bool held_ = false;
};

}  // namespace kestra
