// Where the inflated bytes of one entry go. Applying an entry first chooses its output, then
// inflates the stream into it, then commits it when the stream inflated cleanly to exactly the
// recorded size. An output destroyed without a commit leaves no trace of the entry.
#pragma once

#include <cstddef>

namespace package {

class EntryOutput {
 public:
  virtual ~EntryOutput() = default;

  // Appends inflated bytes. Never asked for more than the entry's recorded size in total. Throws
  // platform::FileError.
  virtual void Write(const void* data, std::size_t size) = 0;
  // Makes the written bytes the entry's contents. False when that cannot be done; the entry then
  // fails and nothing of it stays.
  virtual bool Commit() = 0;
};

}  // namespace package
