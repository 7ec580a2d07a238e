// Watches the sizes asked of operator new while a probe is alive, so that a test can show that
// no allocation was sized by a field it has made hostile; and refuses large requests while a
// refusal is alive, so that a test can show how a shortage of memory is met. The test executable
// that links AllocationProbe.cpp has its global operator new and delete replaced by its own.
#pragma once

#include <cstddef>

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  // The largest single request since the probe was made.
  std::size_t Largest() const;
};

// While alive, every request to operator new above `limit` bytes fails as a machine out of memory
// would fail it: std::bad_alloc, or null from the nothrow form.
class AllocationRefusal {
 public:
  explicit AllocationRefusal(std::size_t limit);
  ~AllocationRefusal();
  AllocationRefusal(const AllocationRefusal&) = delete;
  AllocationRefusal& operator=(const AllocationRefusal&) = delete;

  // False in the address sanitizer's build, whose allocator cannot be made to refuse; a test
  // skips itself then.
  static bool Possible();
};
