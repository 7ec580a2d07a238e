// Writes the seed corpus of every fuzz target: fuzz_make_seeds FOLDER makes FOLDER/<target>/.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/FuzzTargets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  // Files are numbered from seed-1 in the order of seeds(), so a second run into the same FOLDER
  // writes over the same names.
  for (const hostile::FuzzTarget& target : hostile::FuzzTargets()) {
    const fs::path folder = fs::path(argv[1]) / target.name;
    fs::create_directories(folder);
    int n = 0;
    for (const hostile::Bytes& seed : target.seeds()) {
      // Binary mode keeps newline bytes in a seed from being translated on Windows.
      std::ofstream out(folder / ("seed-" + std::to_string(++n)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
    std::printf("%s: %d seeds\n", target.name, n);
  }
  return 0;
}
