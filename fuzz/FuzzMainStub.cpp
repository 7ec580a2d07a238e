// InvariantBroken for the seed generator, which runs no target.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTargets.h"

namespace hostile {

void InvariantBroken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace hostile
