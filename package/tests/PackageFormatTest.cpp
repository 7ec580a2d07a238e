// The byte layout of footer and directory record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/PackageFormat.h"
#include "platform/testing/TestFiles.h"

namespace {

using namespace package_format;
using testing_support::Bytes;

TEST(PackageFormat, FooterIsMagicThenVersionsThenCountLittleEndian) {
  Bytes bytes(kFooterSize);
  EncodeFooter({kPackageMagic, 503, 502, 1}, bytes.data());
  // 503 is 0x01F7 and 502 is 0x01F6, so their low bytes F7 and F6 come first.
  EXPECT_EQ(bytes, Bytes({0x4B, 0x43, 0x41, 0x50, 0xF7, 0x01, 0, 0, 0xF6, 0x01, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(DecodeFooter(bytes.data()), (package::PackageFooter{kPackageMagic, 503, 502, 1}));
}

TEST(PackageFormat, RecordIsZeroFilledPathThenThreeNumbers) {
  // Filled with 0xEE so that any byte the encoder leaves unwritten shows up; a zeroed buffer would
  // hide missing zero fill.
  Bytes bytes(kDirectoryRecordSize, 0xEE);
  const package::DirectoryRecord record{"Data/Item/Item.dat", 288658, 36698, 299008};
  EncodeDirectoryRecord(record, bytes.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 18), "Data/Item/Item.dat");
  for (std::size_t i = 18; i < kPathFieldSize; ++i) {
    ASSERT_EQ(bytes[i], 0) << "path field byte " << i << " is not zero";
  }
  // In hexadecimal the three numbers are 0x46792, 0x8F5A and 0x49000: unpacked size, packed size
  // and data offset, four bytes each behind the 120-byte path.
  EXPECT_EQ(Bytes(bytes.begin() + 120, bytes.end()),
            Bytes({0x92, 0x67, 0x04, 0, 0x5A, 0x8F, 0, 0, 0x00, 0x90, 0x04, 0}));
  EXPECT_EQ(DecodeDirectoryRecord(bytes.data()), record);
}

TEST(PackageFormat, PathFieldWithoutNulIsTakenAs120BytesOfText) {
  Bytes bytes(kDirectoryRecordSize + 8, 'x');  // the bytes after the record must not be read
  // Zeroes the three numbers (120 + 12 = 132 bytes of record) and leaves the path field full of
  // 'x' with no NUL in it.
  std::memset(bytes.data() + kPathFieldSize, 0, 12);
  EXPECT_EQ(DecodeDirectoryRecord(bytes.data()).path, std::string(120, 'x'));
}

TEST(PackageFormat, PathEndsAtTheFirstNulEvenWithBytesBehindIt) {
  Bytes bytes(kDirectoryRecordSize, 0);
  // Copied by length, 5 + 1 + 9 bytes, because a string copy would stop at the NUL and leave
  // nothing behind it to ignore.
  std::memcpy(bytes.data(), "a.txt\0junk/more", 15);
  EXPECT_EQ(DecodeDirectoryRecord(bytes.data()).path, "a.txt");
}

}  // namespace
