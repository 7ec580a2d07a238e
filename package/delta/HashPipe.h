// SHA-256 of a stream of pieces, computed on a thread of its own while the caller produces the
// next piece: applying a delta then costs the decoder's time, not the decoder's and the hash's.
// The thread starts with the second piece; a stream of one piece is hashed by Finish, since on a
// busy machine a new thread can take longer to get going than a small file takes to hash.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "package/delta/Sha256.h"

namespace package {

class HashPipe {
 public:
  // Pieces of up to `pieceSize` bytes.
  explicit HashPipe(std::size_t pieceSize);
  ~HashPipe();
  HashPipe(const HashPipe&) = delete;
  HashPipe& operator=(const HashPipe&) = delete;

  // Copies the piece; waits only while the thread still hashes the piece before the last.
  void Update(const void* data, std::size_t size);
  // The same without the copy, for bytes that stay where they are, unchanged, until Finish or
  // the destructor returns.
  void UpdateInPlace(const void* data, std::size_t size);
  // The digest of every piece, in order.
  Sha256Digest Finish();

 private:
  void Run();
  // Hands `size` bytes at `data` to the thread as the next piece, copied into the slot's own
  // buffer when `copy` is set.
  void Hand(const uint8_t* data, std::size_t size, bool copy);

  std::size_t pieceSize_;
  std::unique_ptr<uint8_t[]> buffers_[2];
  const uint8_t* pieces_[2] = {nullptr, nullptr};  // a buffer or the caller's bytes
  std::size_t sizes_[2] = {0, 0};
  bool full_[2] = {false, false};
  int nextToFill_ = 0;
  bool done_ = false;
  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace package
