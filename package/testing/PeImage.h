// PE images for tests of the package's readers: a minimal image with the fields the locator reads,
// and the certificate table a signer appends, built byte by byte so that every field can lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace package_testing {

using PeBytes = std::vector<uint8_t>;

// Offsets in the image that MinimalPeImage makes.
inline constexpr std::size_t kPeSignatureOffset = 0x80;
inline constexpr std::size_t kOptionalHeaderOffset = kPeSignatureOffset + 24;
inline constexpr std::size_t kPe32PlusSecurityEntry = kOptionalHeaderOffset + 112 + 4 * 8;
inline constexpr std::size_t kPe32SecurityEntry = kOptionalHeaderOffset + 96 + 4 * 8;
// The image's headers end here (SizeOfHeaders); its one section's bytes fill the rest.
inline constexpr std::size_t kMinimalImageHeaders = 0x200;
inline constexpr std::size_t kMinimalImageSize = 0x400;

// An executable image of kMinimalImageSize bytes: "MZ" header, "PE\0\0", a COFF header with one
// section, an optional header (PE32+ or PE32) of 16 data directories, all zero but for what the
// locator reads. It does not run; nothing here starts it.
PeBytes MinimalPeImage(bool pe32Plus = true);

// The file offset of the Security entry of `image` as MinimalPeImage lays it out.
std::size_t SecurityEntryOffset(bool pe32Plus = true);

// What a signer does to `file`: pads it with zero bytes to a multiple of 8, appends a certificate
// table of one entry holding `certificate` (its length rounded up to 8 with zero bytes) and
// records the table in the Security entry. `pe32Plus` says where that entry is.
PeBytes SignedCopy(PeBytes file, const PeBytes& certificate, bool pe32Plus = true);

// The offset and size recorded in the Security entry.
void SetSecurityEntry(PeBytes& file, uint32_t offset, uint32_t size, bool pe32Plus = true);
uint32_t SecurityTableOffset(const PeBytes& file, bool pe32Plus = true);

}  // namespace package_testing
