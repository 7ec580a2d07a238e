/*
 * Hashes a stream through two slots that the caller fills and a worker thread empties, both
 * alternating from slot 0, so the pieces reach the hash in order. A slot is the caller's while its
 * full_ flag is false and the thread's while it is true. Once the thread runs, the flags and done_
 * change only under mutex_, and changed_ announces it. Finish and the destructor set done_ and
 * join.
 */
#include "package/delta/HashPipe.h"

#include <cstring>

namespace package {

HashPipe::HashPipe(std::size_t pieceSize) : pieceSize_(pieceSize) {
  buffers_[0] = std::make_unique_for_overwrite<uint8_t[]>(pieceSize);
  buffers_[1] = std::make_unique_for_overwrite<uint8_t[]>(pieceSize);
}

HashPipe::~HashPipe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HashPipe::Update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size != 0) {
    const std::size_t piece = std::min(size, pieceSize_);
    Hand(bytes, piece, /*copy=*/true);
    bytes += piece;
    size -= piece;
  }
}

void HashPipe::UpdateInPlace(const void* data, std::size_t size) {
  if (size != 0) Hand(static_cast<const uint8_t*>(data), size, /*copy=*/false);
}

void HashPipe::Hand(const uint8_t* data, std::size_t size, bool copy) {
  // The first piece waits in its slot; the thread, started with the second, takes it first.
  if (!thread_.joinable() && full_[0]) thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !full_[nextToFill_]; });
  const int slot = nextToFill_;
  lock.unlock();
  // Copied without the lock: the slot is still marked empty, so the thread leaves it alone and can
  // hash the other one meanwhile.
  if (copy) std::memcpy(buffers_[slot].get(), data, size);
  lock.lock();
  pieces_[slot] = copy ? buffers_[slot].get() : data;
  sizes_[slot] = size;
  full_[slot] = true;
  nextToFill_ = 1 - slot;
  lock.unlock();
  changed_.notify_all();
}

void HashPipe::Run() {
  int slot = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return full_[slot] || done_; });
    // A full slot is hashed even after done_ is set, so no piece handed over earlier is lost.
    if (!full_[slot]) return;  // done, and nothing left
    lock.unlock();
    hash_.Update(pieces_[slot], sizes_[slot]);
    lock.lock();
    full_[slot] = false;
    lock.unlock();
    changed_.notify_all();
    slot = 1 - slot;
  }
}

Sha256Digest HashPipe::Finish() {
  if (!thread_.joinable()) {
    if (full_[0]) hash_.Update(pieces_[0], sizes_[0]);
    full_[0] = false;
    return hash_.Finish();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // hash_ is the thread's until the join.
  return hash_.Finish();
}

}  // namespace package
