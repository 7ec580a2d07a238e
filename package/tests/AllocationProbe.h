// Watches the sizes asked of operator new while a probe is alive, so that a test can show that
// no allocation was sized by a field it has made hostile. The test executable that links
// AllocationProbe.cpp has its global operator new and delete replaced by counting ones.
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
