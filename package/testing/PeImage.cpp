/*
 * Builds small PE files in memory for tests and gives them a certificate table. MinimalPeImage
 * lays out the headers, SignedCopy appends a table to such an image, and SetSecurityEntry records
 * the table's place where SecurityTableOffset reads it back. They share the fixed offsets of
 * PeImage.h, so a file must keep that layout and the same pe32Plus must be passed at each step.
 */
#include "package/testing/PeImage.h"

#include <algorithm>

#include "platform/LittleEndian.h"

namespace package_testing {

namespace {

void Put16(PeBytes& bytes, std::size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::size_t SecurityEntryOffset(bool pe32Plus) {
  return pe32Plus ? kPe32PlusSecurityEntry : kPe32SecurityEntry;
}

PeBytes MinimalPeImage(bool pe32Plus) {
  PeBytes image(kMinimalImageSize);
  image[0] = 'M';
  image[1] = 'Z';
  platform::StoreLE32(&image[0x3C], kPeSignatureOffset);
  std::copy_n("PE\0\0", 4, &image[kPeSignatureOffset]);
  const std::size_t coff = kPeSignatureOffset + 4;
  Put16(image, coff, pe32Plus ? 0x8664 : 0x14C);  // machine
  Put16(image, coff + 2, 1);                      // one section
  // The section table starts right after the optional header, so this size also places it: 152 +
  // 240 = 392 for PE32+, 152 + 224 = 376 for PE32.
  const uint16_t optionalSize = pe32Plus ? 240 : 224;
  Put16(image, coff + 16, optionalSize);
  Put16(image, coff + 18, 0x0102);  // an executable image
  const std::size_t optional = kOptionalHeaderOffset;
  Put16(image, optional, pe32Plus ? 0x20B : 0x10B);
  platform::StoreLE32(&image[optional + 60], kMinimalImageHeaders);   // SizeOfHeaders
  platform::StoreLE32(&image[optional + (pe32Plus ? 108 : 92)], 16);  // NumberOfRvaAndSizes
  // The section: ".text", its raw bytes right after the headers.
  const std::size_t section = optional + optionalSize;
  std::copy_n(".text", 5, &image[section]);
  platform::StoreLE32(&image[section + 16], kMinimalImageSize - kMinimalImageHeaders);
  platform::StoreLE32(&image[section + 20], kMinimalImageHeaders);
  for (std::size_t i = kMinimalImageHeaders; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>(0xC3 ^ i);  // anything but zeros
  }
  return image;
}

// Neither value is checked against the file, so a test can record a table that is not there. The
// file must reach past the entry's 8 bytes.
void SetSecurityEntry(PeBytes& file, uint32_t offset, uint32_t size, bool pe32Plus) {
  platform::StoreLE32(&file[SecurityEntryOffset(pe32Plus)], offset);
  platform::StoreLE32(&file[SecurityEntryOffset(pe32Plus) + 4], size);
}

uint32_t SecurityTableOffset(const PeBytes& file, bool pe32Plus) {
  return platform::LoadLE32(&file[SecurityEntryOffset(pe32Plus)]);
}

PeBytes SignedCopy(PeBytes file, const PeBytes& certificate, bool pe32Plus) {
  file.resize((file.size() + 7) / 8 * 8, 0);
  const std::size_t table = file.size();
  // The table entry keeps this unrounded length, while the Security entry gets the padded size: a
  // 5-byte certificate gives 13 here and a table of 16 bytes.
  const std::size_t entryLength = 8 + certificate.size();
  file.resize(table + (entryLength + 7) / 8 * 8, 0);
  platform::StoreLE32(&file[table], static_cast<uint32_t>(entryLength));
  Put16(file, table + 4, 0x0200);  // revision 2
  Put16(file, table + 6, 0x0002);  // a PKCS#7 signature
  std::copy(certificate.begin(), certificate.end(), file.begin() + table + 8);
  SetSecurityEntry(file, static_cast<uint32_t>(table), static_cast<uint32_t>(file.size() - table),
                   pe32Plus);
  return file;
}

}  // namespace package_testing
