// How much memory the threads that prepare files for mkpatch may hold at once: each takes its
// share before it reads a file whole and gives it back when done, and waits while the others'
// shares leave no room for its own. A share larger than the whole budget is granted once nothing
// else is held, so every file is prepared, the largest ones alone.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mkpatch {

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t bytes) : bytes_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `share` bytes when they fit beside what is held (or nothing is held) and answers true;
  // false, taking nothing, otherwise.
  bool TryTake(uint64_t share) {
    std::lock_guard<std::mutex> lock(mutex_);
    return TakeLocked(share);
  }
  // Waits until `share` bytes fit as TryTake says, and takes them.
  void Take(uint64_t share) {
    std::unique_lock<std::mutex> lock(mutex_);
    returned_.wait(lock, [&] { return TakeLocked(share); });
  }
  // Gives back a share taken before.
  void Give(uint64_t share) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ -= share;
    }
    returned_.notify_all();
  }
  uint64_t Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

  // A share taken for as long as the hold lives.
  class Hold {
   public:
    Hold(MemoryBudget& budget, uint64_t share) : budget_(budget), share_(share) {
      budget_.Take(share_);
    }
    ~Hold() { budget_.Give(share_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MemoryBudget& budget_;
    uint64_t share_;
  };

 private:
  bool TakeLocked(uint64_t share) {
    if (held_ != 0 && share > bytes_ - std::min(bytes_, held_)) return false;
    held_ += share;
    return true;
  }

  const uint64_t bytes_;
  uint64_t held_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
};

}  // namespace mkpatch
