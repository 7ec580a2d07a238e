// The test mode's handling of a failing disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ExitCodes.h"
#include "app/TestMode.h"
#include "package/PackageWriter.h"
#include "package/PatchPackage.h"
#include "platform/File.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace testing_support;
using namespace platform::open_flags;
namespace fs = std::filesystem;

// A file system whose writes fail as a full disk does, except to the files it is told to spare.
class FullDisk final : public platform::FileSystem {
 public:
  std::unique_ptr<platform::FileHandle> Open(const std::string& path, uint32_t flags) override {
    auto handle = system_.Open(path, flags);
    if (!handle) return nullptr;
    return std::make_unique<FullHandle>(std::move(handle), path);
  }
  bool MakeFolder(const std::string& path) override { return system_.MakeFolder(path); }
  bool Exists(const std::string& path) override { return system_.Exists(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return system_.Rename(from, to);
  }
  bool RemoveFile(const std::string& path) override { return system_.RemoveFile(path); }

 private:
  class FullHandle final : public platform::FileHandle {
   public:
    FullHandle(std::unique_ptr<platform::FileHandle> inner, std::string path)
        : inner_(std::move(inner)), path_(std::move(path)) {}
    std::size_t Read(void* b, std::size_t n) override { return inner_->Read(b, n); }
    void Write(const void*, std::size_t) override {
      throw platform::FileError("write", path_, "No space left on device");
    }
    uint64_t Seek(int64_t o, platform::SeekFrom f) override { return inner_->Seek(o, f); }
    uint64_t GetLength() override { return inner_->GetLength(); }
    void SetLength(uint64_t l) override { inner_->SetLength(l); }
    void Flush() override { inner_->Flush(); }

   private:
    std::unique_ptr<platform::FileHandle> inner_;
    std::string path_;
  };
  platform::FileSystem& system_ = platform::SystemFileSystem();
};

TEST(TestMode, AFileErrorShowsAStopBoxNamingTheFileAndNoFinishedBox) {
  ScratchFolder scratch;
  {
    platform::File out;
    ASSERT_TRUE(out.Open(scratch / "package", modeCreate | modeWrite));
    PackageWriter writer(out);
    writer.AddBytes("Data/a.dat", "hello", 5);
    writer.Finish(503, 502);
  }
  FullDisk disk;
  PatchPackage package(disk, scratch / "package");
  fs::path previous = fs::current_path();
  fs::create_directory(scratch / "unpack");
  fs::current_path(scratch / "unpack");
  ::testing::internal::CaptureStderr();
  int exitCode = RunTestMode(package, "patch");
  std::string shown = ::testing::internal::GetCapturedStderr();
  fs::current_path(previous);

  EXPECT_EQ(exitCode, kExitFileError);
  EXPECT_NE(shown.find("patch: cannot write "), std::string::npos) << shown;
  EXPECT_NE(shown.find("No space left on device"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("解压完毕"), std::string::npos) << "the unpack did not finish: " << shown;
  EXPECT_TRUE(FilesBelow(scratch / "unpack").empty()) << "a half-written file was left behind";
}

}  // namespace
