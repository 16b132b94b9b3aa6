#include "platform/linux/posix/fair_turn.h"

#include <linux/futex.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <ctime>

#include "platform/linux/posix/flock_within.h"

namespace kestra {

namespace {

constexpr std::uint32_t kQueueMark = 0x4b545131;  // "KTQ1"
constexpr std::size_t kPage = 4096;
constexpr std::uint32_t kBells = 64;  // waiters ring on bell ticket % kBells

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* wait) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, wait, nullptr, 0);
}

// Ticket a comes before ticket b, also across the counter's wrap.
bool Before(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

}  // namespace

// The shared page. A file of zeros is an empty queue: its mark is set by the
// first to map it.
struct FairTurn::Queue {
  std::atomic<std::uint32_t> mark;
  std::atomic<std::uint32_t> next;     // the next ticket given
  std::atomic<std::uint32_t> serving;  // the ticket whose turn it is
  std::atomic<std::uint32_t> spare;
  std::atomic<std::uint64_t> counters[2];
  std::atomic<std::uint32_t> bells[kBells];
};

FairTurn::~FairTurn() {
  Leave();
  if (queue_ == nullptr) return;
  struct flock done {};
  done.l_type = F_UNLCK;
  done.l_whence = SEEK_SET;
  done.l_start = kPage - 1;
  done.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &done);
  ::munmap(queue_, kPage);
}

void FairTurn::Attach(int fd) {
  static_assert(sizeof(Queue) <= kPage);
  // Lock-free atomics work across processes in shared memory.
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                std::atomic<std::uint64_t>::is_always_lock_free);
  fd_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  // Only grown, never cut: another process may have it mapped.
  if (info.st_size < static_cast<off_t>(kPage) && ::ftruncate(fd, kPage) != 0) return;
  void* page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) return;
  auto* queue = static_cast<Queue*>(page);
  std::uint32_t mark = 0;
  if (!queue->mark.compare_exchange_strong(mark, kQueueMark) && mark != kQueueMark) {
    ::munmap(page, kPage);
    return;
  }
  // Every process that uses the queue holds a read lock on its last byte
  // while it does. The first after none did (all gone, or the machine
  // restarted) empties the tickets of those that died waiting, so that
  // nobody waits a patience for each of them.
  struct flock alone {};
  alone.l_type = F_WRLCK;
  alone.l_whence = SEEK_SET;
  alone.l_start = kPage - 1;
  alone.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &alone) == 0) {
    queue->serving.store(queue->next.load());
  }
  struct flock using_ = alone;
  using_.l_type = F_RDLCK;
  if (::fcntl(fd, F_OFD_SETLK, &using_) != 0) {
    ::munmap(page, kPage);
    return;
  }
  queue_ = queue;
}

Result<Done> FairTurn::Take(std::chrono::milliseconds within) {
  Leave();
  if (fd_ < 0) return Failure{.text = "has no file", .kind = FailureKind::kFailed};
  const auto until = std::chrono::steady_clock::now() + within;
  // A file cut short under it (someone emptied it) would end the process at
  // its next look at the page: the page goes, and the flock alone is left.
  struct stat info {};
  if (queue_ != nullptr && (::fstat(fd_, &info) != 0 || info.st_size < static_cast<off_t>(kPage))) {
    ::munmap(queue_, kPage);
    queue_ = nullptr;
  }
  if (queue_ != nullptr) {
    ticket_ = queue_->next.fetch_add(1);
    std::uint32_t seen = queue_->serving.load();
    auto seenSince = std::chrono::steady_clock::now();
    for (;;) {
      std::atomic<std::uint32_t>& bell = queue_->bells[ticket_ % kBells];
      const std::uint32_t rung = bell.load();
      const std::uint32_t serving = queue_->serving.load();
      // Its turn, or passed by while it could not take it.
      if (serving == ticket_ || Before(ticket_, serving)) break;
      const auto now = std::chrono::steady_clock::now();
      // Given up: its ticket is passed by after a patience, as a dead one's.
      if (now >= until) {
        return Failure{.text = "is held by another process", .kind = FailureKind::kBusy};
      }
      if (serving != seen) {
        seen = serving;
        seenSince = now;
      } else if (now - seenSince >= kPatience && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        // A turn nobody holds, a patience long: its taker died (in its turn
        // or waiting for it). The next ticket's turn, and its bell.
        if (queue_->serving.compare_exchange_strong(seen, seen + 1)) {
          queue_->bells[(seen + 1) % kBells].fetch_add(1);
          Futex(&queue_->bells[(seen + 1) % kBells], FUTEX_WAKE, INT_MAX, nullptr);
        }
        ::flock(fd_, LOCK_UN);
        seenSince = now;
        continue;
      }
      // Waits for its bell, and looks at the turn now and then.
      const auto left =
          std::min<std::chrono::steady_clock::duration>(until - now, kPatience / 2);
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000),
                          static_cast<long>(nanoseconds % 1'000'000'000)};
      Futex(&bell, FUTEX_WAIT, rung, &wait);
    }
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  Result<Done> locked = FlockWithin(fd_, std::max(left, std::chrono::milliseconds(0)));
  if (!locked) {
    held_ = true;  // the turn is passed on all the same
    Leave();
    return locked;
  }
  held_ = true;
  return Done{};
}

void FairTurn::Leave() {
  if (!held_) return;
  held_ = false;
  ::flock(fd_, LOCK_UN);
  if (queue_ == nullptr) return;
  // Passed by meanwhile, its turn is over already.
  std::uint32_t mine = ticket_;
  if (queue_->serving.compare_exchange_strong(mine, ticket_ + 1)) {
    std::atomic<std::uint32_t>& bell = queue_->bells[(ticket_ + 1) % kBells];
    bell.fetch_add(1);
    Futex(&bell, FUTEX_WAKE, INT_MAX, nullptr);
  }
}

std::atomic<std::uint64_t>* FairTurn::Counter(int which) {
  return queue_ != nullptr ? &queue_->counters[which] : nullptr;
}

std::uint32_t FairTurn::Asked() const {
  return queue_ != nullptr ? queue_->next.load() - queue_->serving.load() : 0;
}

}  // namespace kestra
