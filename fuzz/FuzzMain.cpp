// libFuzzer's entry into one target, chosen by FUZZ_TARGET_NAME at build time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzTargets.h"

namespace hostile {

void InvariantBroken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace hostile

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const hostile::FuzzTarget* target = [] {
    for (const hostile::FuzzTarget& t : hostile::FuzzTargets()) {
      if (std::strcmp(t.name, FUZZ_TARGET_NAME) == 0) return &t;
    }
    std::abort();
  }();
  target->run(data, size);
  return 0;
}
