#include "package/PackageWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "archive/NameKey.h"
#include "package/ArchiveRouting.h"
#include "package/InstallationPaths.h"
#include "package/PackageLocator.h"
#include "platform/FolderPath.h"
#include "platform/SafePath.h"

namespace package {

using namespace package_format;

namespace {

// A zlib deflater that is always ended, also when a file error unwinds through it.
class Deflater {
 public:
  // The zeroed stream selects zlib's default allocators and has avail_in at 0, which makes the
  // first pass of AddStream's loop read input.
  explicit Deflater(int level) {
    std::memset(&stream_, 0, sizeof stream_);
    if (deflateInit(&stream_, level) != Z_OK) {
      throw std::bad_alloc();  // the level was checked; only memory can be missing
    }
  }
  ~Deflater() { deflateEnd(&stream_); }
  // A copy would share zlib's internal state with the original, and both destructors would end it.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  z_stream& stream() { return stream_; }

 private:
  z_stream stream_;
};

// Also refuses -1, which zlib itself would take as its default level.
void CheckLevel(int level) {
  if (level < 0 || level > 9) {
    throw std::invalid_argument("zlib level " + std::to_string(level) +
                                " is not one of 0 (store) to 9 (smallest)");
  }
}

// Length is counted in bytes, not characters. "Data/a.dat" passes, while "" and "Data/" are
// refused because no file name is left after the last separator.
void CheckStoredPath(const std::string& path) {
  const std::string quoted = "the stored path \"" + path + "\"";
  if (path.size() > kMaxStoredPathLength) {
    throw std::invalid_argument(quoted + " is " + std::to_string(path.size()) +
                                " bytes long; a package holds at most " +
                                std::to_string(kMaxStoredPathLength));
  }
  if (path.find('\0') != std::string::npos) {
    throw std::invalid_argument(quoted + " contains a NUL byte");
  }
  if (path.empty() || platform::EndsWithSeparator(path)) {
    throw std::invalid_argument(quoted + " names no file");
  }
  if (!platform::IsSafeRelativePath(path)) {
    throw std::invalid_argument(quoted +
                                " would not stay inside the installation folder (it has a \"..\" "
                                "component, a ':' or a device name such as CON)");
  }
}

// The limit itself is refused: 2^31 - 1 passes and 2^31 throws. Sizes and offsets that pass
// therefore fit the 32-bit fields of a DirectoryRecord, and the casts to uint32_t lose nothing.
void CheckBelowLimit(uint64_t value, const std::string& path) {
  if (value >= kPackageLimit) {
    throw std::length_error("cannot add \"" + path + "\": the package would reach 2 GiB");
  }
}

// What two stored paths that name one file share, as the patcher finds them: an archive name by
// the archive's key, a plain file as Windows reads its path. A path Windows cannot read keeps its
// bytes (it is refused where it is applied, and names no other path's file).
std::string LandingKey(const std::string& path) {
  if (IsArchiveBound(path)) return "archive " + archive::NameKey(path);
  const std::string key = InstallationPathKey(path);
  return key.empty() ? "stored " + path : "file " + key;
}

}  // namespace

void RefuseSignedStub(platform::FileSystem& fileSystem, const std::string& stubPath) {
  if (HasSecurityEntry(fileSystem, stubPath).value_or(false)) {
    throw std::invalid_argument("the stub " + stubPath +
                                " is signed: a package appended behind its signature would "
                                "invalidate it. Make the patch from the unsigned updater, then "
                                "sign the patch");
  }
}

PackageWriter::PackageWriter(platform::File& out, int level)
    : out_(out),
      level_(level),
      inBuffer_(std::make_unique_for_overwrite<uint8_t[]>(kChunkSize)),
      outBuffer_(std::make_unique_for_overwrite<uint8_t[]>(kChunkSize)) {
  CheckLevel(level);
}

// Does not call Finish: a writer destroyed before that leaves the streams in the file without a
// directory or footer.
PackageWriter::~PackageWriter() = default;

void PackageWriter::SetLevel(int level) {
  // Checked before the assignment, so a refused level leaves the former one in force.
  CheckLevel(level);
  level_ = level;
}

void PackageWriter::CheckOpen() const {
  if (finished_) throw std::logic_error("the package is already finished");
}

void PackageWriter::AddFile(const std::string& path, platform::File& source) {
  source.Seek(0, platform::SeekFrom::begin);
  AddStream(path,
            [&source](void* buffer, std::size_t count) { return source.Read(buffer, count); });
}

void PackageWriter::AddBytes(const std::string& path, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t done = 0;
  AddStream(path, [&](void* buffer, std::size_t count) {
    // Hands out what is left, one chunk at a time: 1.5 MiB of data gives 1 MiB, then 0.5 MiB, then
    // the 0 that AddStream takes as the end.
    const std::size_t n = std::min(count, size - done);
    // `data` may be null when `size` is 0, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (n != 0) std::memcpy(buffer, bytes + done, n);
    done += n;
    return n;
  });
}

void PackageWriter::AddStream(const std::string& path, const ReadFunction& read) {
  CheckOpen();
  CheckStoredPath(path);
  // Taken before anything is written, as this is where the entry's stream begins. If the entry
  // fails halfway its bytes stay in the file, and a next entry added at that position starts
  // behind them.
  const uint64_t offset = out_.Seek(0, platform::SeekFrom::current);
  CheckBelowLimit(offset, path);

  Deflater deflater(level_);
  z_stream& z = deflater.stream();
  uint64_t unpacked = 0;
  uint64_t packed = 0;
  int flush = Z_NO_FLUSH;
  int result = Z_OK;
  do {
    // Reads only once deflate has used up the last chunk, since a refill would overwrite input
    // still waiting. After the end was seen, `read` is not called again.
    if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
      const std::size_t count = read(inBuffer_.get(), kChunkSize);
      unpacked += count;
      CheckBelowLimit(unpacked, path);
      z.next_in = inBuffer_.get();
      z.avail_in = static_cast<uInt>(count);
      // An empty read switches to Z_FINISH, and the loop then runs until deflate has flushed
      // everything. An empty source gets here on the first pass and still yields a complete,
      // non-empty zlib stream.
      if (count == 0) flush = Z_FINISH;
    }
    z.next_out = outBuffer_.get();
    z.avail_out = kChunkSize;
    result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR) throw std::logic_error("zlib refused to compress");
    const std::size_t produced = kChunkSize - z.avail_out;
    packed += produced;
    // Tested before the write, so the chunk that would reach the limit is not written.
    CheckBelowLimit(offset + packed, path);
    if (produced != 0) out_.Write(outBuffer_.get(), produced);
  } while (result != Z_STREAM_END);

  // Recorded only once the stream is complete, so a directory record does not point at a partial
  // stream.
  records_.push_back({path, static_cast<uint32_t>(unpacked), static_cast<uint32_t>(packed),
                      static_cast<uint32_t>(offset)});
}

void PackageWriter::AddPackedStream(const std::string& path, const void* stream, std::size_t size,
                                    uint32_t unpackedSize) {
  CheckOpen();
  CheckStoredPath(path);
  const uint64_t offset = out_.Seek(0, platform::SeekFrom::current);
  CheckBelowLimit(offset + size, path);
  CheckBelowLimit(unpackedSize, path);
  out_.Write(stream, size);
  records_.push_back(
      {path, unpackedSize, static_cast<uint32_t>(size), static_cast<uint32_t>(offset)});
}

void PackageWriter::AddDelta(const std::string& path, const void* frame, std::size_t size,
                             uint32_t resultSize, const DeltaRecord& delta) {
  // Checked before AddPackedStream writes, so a refused delta leaves neither bytes nor a record
  // behind.
  if (!delta.IsDelta() || !IsWellFormed(delta, resultSize)) {
    throw std::invalid_argument("the delta of \"" + path + "\" is not one a patcher applies");
  }
  AddPackedStream(path, frame, size, resultSize);
  // AddPackedStream has just appended exactly one record, so the last index is this entry's.
  deltas_.emplace_back(records_.size() - 1, delta);
}

void PackageWriter::AddFallback(const std::string& path, platform::File& source,
                                const Sha256Digest& resultHash) {
  AddFile(path, source);
  deltas_.emplace_back(records_.size() - 1, DeltaRecord{EntryMethod::fallback, 0, {}, resultHash});
  hasReleaseEntry_ = true;
}

void PackageWriter::AddPackedFallback(const std::string& path, const void* stream, std::size_t size,
                                      uint32_t unpackedSize, const Sha256Digest& resultHash) {
  AddPackedStream(path, stream, size, unpackedSize);
  deltas_.emplace_back(records_.size() - 1, DeltaRecord{EntryMethod::fallback, 0, {}, resultHash});
  hasReleaseEntry_ = true;
}

void PackageWriter::AddRemoval(const std::string& path) {
  CheckOpen();
  CheckStoredPath(path);
  records_.push_back({path, 0, 0, 0});
  deltas_.emplace_back(records_.size() - 1, DeltaRecord{EntryMethod::removal, 0, {}, {}});
  hasReleaseEntry_ = true;
}

void PackageWriter::CheckReleaseRules() const {
  std::vector<DeltaRecord> methods(records_.size());
  for (const auto& [index, delta] : deltas_)
    methods[index] = delta;
  std::map<std::string, std::size_t> written, removed;  // landing key -> a record of it
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const std::string& path = records_[i].path;
    (methods[i].IsRemoval() ? removed : written).emplace(LandingKey(path), i);
    if (!methods[i].IsAlternative() || i == 0 || !methods[i - 1].IsAlternative() ||
        records_[i - 1].path != path) {
      continue;
    }
    // The run of alternatives `i` continues: it must tell one file's result, each base once.
    const std::string quoted = "the alternatives of \"" + path + "\"";
    if (methods[i - 1].IsFallback()) {
      throw std::invalid_argument(quoted + " go on after their fallback, which must come last");
    }
    if (records_[i].unpackedSize != records_[i - 1].unpackedSize ||
        methods[i].resultHash != methods[i - 1].resultHash) {
      throw std::invalid_argument(quoted + " make different files");
    }
    for (std::size_t j = i; j-- > 0 && methods[j].IsAlternative() && records_[j].path == path;) {
      if (methods[i].IsDelta() && methods[j].IsDelta() &&
          methods[i].baseSize == methods[j].baseSize &&
          methods[i].baseHash == methods[j].baseHash) {
        throw std::invalid_argument(quoted + " hold two deltas against one base");
      }
    }
  }
  for (const auto& [key, index] : removed) {
    const auto both = written.find(key);
    if (both != written.end()) {
      throw std::invalid_argument("the package both writes \"" + records_[both->second].path +
                                  "\" and removes \"" + records_[index].path +
                                  "\", which name one file");
    }
  }
}

void PackageWriter::Finish(uint32_t newVersion, uint32_t minVersion) {
  CheckOpen();
  const bool release = IsReleasePackage();
  if (release) CheckReleaseRules();
  const uint64_t offset = out_.Seek(0, platform::SeekFrom::current);
  // Without delta entries the package is written exactly as before the delta table existed.
  const std::size_t tableSize =
      deltas_.empty() && !release ? 0 : records_.size() * kDeltaRecordSize;
  const std::size_t directorySize = records_.size() * kDirectoryRecordSize;
  // 0 to 7 zero bytes in front of the delta table and the directory, so that the file ends on a
  // multiple of 8.
  const std::size_t padding = (8 - (offset + tableSize + directorySize + kFooterSize) % 8) % 8;
  std::vector<uint8_t> tail(padding + tableSize + directorySize + kFooterSize);  // zero-filled
  uint8_t* table = tail.data() + padding;
  for (const auto& [index, delta] : deltas_)
    EncodeDeltaRecord(delta, table + index * kDeltaRecordSize);
  uint8_t* directory = table + tableSize;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    EncodeDirectoryRecord(records_[i], directory + i * kDirectoryRecordSize);
  }
  const uint32_t magic = release           ? kReleasePackageMagic
                         : deltas_.empty() ? kPackageMagic
                                           : kDeltaPackageMagic;
  const PackageFooter footer{magic, newVersion, minVersion, static_cast<uint32_t>(records_.size())};
  EncodeFooter(footer, directory + directorySize);
  if (offset + tail.size() >= kPackageLimit) {
    throw std::length_error("cannot finish the package: it would reach 2 GiB");
  }
  out_.Write(tail.data(), tail.size());
  finished_ = true;
}

}  // namespace package
