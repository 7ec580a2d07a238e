// bench_gendata: writes a deterministic tree of files for the benchmarks, the same bytes on every
// run and machine.
//
//   bench_gendata DIR MIB            a mix like a game update: text (scripts, tables, logs),
//                                    structured binaries (records of slowly varying numbers) and
//                                    incompressible media, sized from 4 KiB to 16 MiB, under
//                                    Data/ and Client/ (bound for the archive) and other folders
//   bench_gendata DIR MIB --bulk     sixteen highly compressible files under Data/: cheap to
//                                    pack and to store, for the memory figure of a large package
//   bench_gendata DIR N --small      N small files (4 to 64 KiB) of the same three kinds, half
//                                    under Data/ and Client/, half in other folders: where the
//                                    cost per file, not per byte, decides
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Random = std::mt19937_64;

std::vector<std::string> Vocabulary(Random& random) {
  std::vector<std::string> words;
  const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    const int length = 2 + static_cast<int>(random() % 9);
    for (int c = 0; c < length; ++c)
      word += letters[std::min<uint64_t>(random() % 26, random() % 26)];
    words.push_back(word);
  }
  return words;
}

// Lines of words drawn with a skewed frequency, now and then a number, like scripts and tables.
std::string Text(Random& random, const std::vector<std::string>& words, std::size_t size) {
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    const int wordsInLine = 3 + static_cast<int>(random() % 12);
    for (int w = 0; w < wordsInLine; ++w) {
      const std::size_t pick = std::min(random() % words.size(), random() % words.size());
      text += words[pick];
      if (random() % 7 == 0) {
        text += '=';
        text += std::to_string(random() % 100000);
      }
      text += ' ';
    }
    text += '\n';
  }
  text.resize(size);
  return text;
}

// Records of 32 bytes: an id counting up, coordinates that drift, flags, and a few noisy bytes.
std::string Structured(Random& random, std::size_t size) {
  std::string data;
  data.reserve(size + 32);
  uint32_t id = static_cast<uint32_t>(random());
  float x = 0, y = 0, z = 0;
  while (data.size() < size) {
    auto put = [&data](const void* p, std::size_t n) {
      data.append(static_cast<const char*>(p), n);
    };
    ++id;
    x += static_cast<float>(random() % 200) / 100.0f - 1.0f;
    y += static_cast<float>(random() % 200) / 100.0f - 1.0f;
    z += static_cast<float>(random() % 20) / 100.0f;
    const uint32_t flags = 1u << (random() % 4);
    const uint64_t noise = random() & 0x0000FFFF00FF00FFull;
    put(&id, 4), put(&x, 4), put(&y, 4), put(&z, 4), put(&flags, 4), put(&noise, 8);
    const uint32_t pad = 0;
    put(&pad, 4);
  }
  data.resize(size);
  return data;
}

std::string Noise(Random& random, std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const uint64_t value = random();
    for (std::size_t b = 0; b < 8 && i + b < size; ++b)
      data[i + b] = static_cast<char>(value >> (8 * b));
  }
  return data;
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "bench_gendata: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void Mixed(const fs::path& root, uint64_t total) {
  Random random(20261215);
  const std::vector<std::string> words = Vocabulary(random);
  const char* folders[] = {"Data/Item",     "Data/Map", "Data/Sound", "Client/ui",
                           "Client/script", "bin",      "Docs"};
  uint64_t written = 0;
  for (int n = 0; written < total; ++n) {
    // Log-uniform from 4 KiB to 16 MiB.
    const double exponent = 12.0 + static_cast<double>(random() % 1201) / 100.0;
    std::size_t size = static_cast<std::size_t>(std::exp2(exponent));
    size = static_cast<std::size_t>(std::min<uint64_t>(size, total - written));
    const int kind = static_cast<int>(random() % 20);  // 7 text, 9 structured, 4 media
    const std::string folder = folders[random() % std::size(folders)];
    std::string bytes;
    std::string extension;
    if (kind < 7) {
      bytes = Text(random, words, size), extension = ".txt";
    } else if (kind < 16) {
      bytes = Structured(random, size), extension = ".dat";
    } else {
      bytes = Noise(random, size), extension = ".ogg";
    }
    Write(root / folder / ("file" + std::to_string(n) + extension), bytes);
    written += size;
  }
}

void Small(const fs::path& root, uint64_t count) {
  Random random(20261216);
  const std::vector<std::string> words = Vocabulary(random);
  const char* folders[] = {"Data/Item",   "Data/Map", "Data/Sound", "Client/ui", "bin",
                           "bin/plugins", "Docs",     "Scripts",    "Lang/en",   "Lang/de"};
  for (uint64_t n = 0; n < count; ++n) {
    // Log-uniform from 4 KiB to 64 KiB.
    const double exponent = 12.0 + static_cast<double>(random() % 401) / 100.0;
    const std::size_t size = static_cast<std::size_t>(std::exp2(exponent));
    const int kind = static_cast<int>(random() % 20);  // 8 text, 9 structured, 3 media
    const std::string folder = folders[random() % std::size(folders)];
    std::string bytes;
    std::string extension;
    if (kind < 8) {
      bytes = Text(random, words, size), extension = ".txt";
    } else if (kind < 17) {
      bytes = Structured(random, size), extension = ".bin";
    } else {
      bytes = Noise(random, size), extension = ".ogg";
    }
    Write(root / folder / ("file" + std::to_string(n) + extension), bytes);
  }
}

void Bulk(const fs::path& root, uint64_t total) {
  Random random(1);
  const std::vector<std::string> words = Vocabulary(random);
  // One page of text repeated: deflate stores it as long back-references.
  const std::string page = Text(random, words, 16 << 10);
  // Sixteen files whatever the total (of 64 KiB to 64 MiB each), more above 1 GiB: packages of
  // different sizes then keep the same number of lanes busy, so that their memory compares.
  const std::size_t fileSize =
      static_cast<std::size_t>(std::clamp<uint64_t>(total / 16, 64 << 10, 64 << 20));
  for (int n = 0; uint64_t{static_cast<uint64_t>(n)} * fileSize < total; ++n) {
    std::string bytes;
    bytes.reserve(fileSize);
    while (bytes.size() < fileSize)
      bytes += page;
    bytes.resize(fileSize);
    Write(root / "Data/Bulk" / ("bulk" + std::to_string(n) + ".dat"), bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[3] : "";
  if (argc < 3 || argc > 4 || (argc == 4 && mode != "--bulk" && mode != "--small")) {
    std::fprintf(stderr, "usage: bench_gendata DIR MIB [--bulk] | bench_gendata DIR N --small\n");
    return 2;
  }
  const uint64_t number = std::strtoull(argv[2], nullptr, 10);
  if (mode == "--small") {
    Small(argv[1], number);
  } else if (mode == "--bulk") {
    Bulk(argv[1], number << 20);
  } else {
    Mixed(argv[1], number << 20);
  }
  return 0;
}
