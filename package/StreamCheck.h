// Checks an entry's zlib stream without keeping what it inflates to: the verification of a whole
// package before an update changes anything.
//
// The build picks one of two implementations. Both give exactly the answer of InflateStream with
// an output that discards: StreamCheckZlib.cpp is that call; StreamCheckFast.cpp first tries
// faster decoders (a whole-buffer decoder for entries up to a bounded size, a raw inflate with a
// vectorised checksum beyond it) and, whenever these do not accept a stream, asks InflateStream,
// so a stream is refused only where InflateStream refuses it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/File.h"

class StreamChecker {
 public:
  // `inBuffer` and `outBuffer` hold kChunkSize bytes each and are lent for the checker's life.
  StreamChecker(uint8_t* inBuffer, uint8_t* outBuffer);
  ~StreamChecker();
  StreamChecker(const StreamChecker&) = delete;
  StreamChecker& operator=(const StreamChecker&) = delete;

  // True when the stream at `dataOffset` of `package` inflates cleanly (checksum included) to
  // exactly `unpackedSize` bytes. `packedSize` is the directory's word for the stream's length;
  // the caller has checked that that many bytes lie inside the file. Reads as InflateStream
  // does, so a stream longer than `packedSize` is judged by its own end. Memory stays bounded
  // whatever the sizes say. A read error throws platform::FileError.
  bool Check(platform::File& package, uint32_t dataOffset, uint32_t packedSize,
             uint32_t unpackedSize);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The reference answer, shared by both implementations: InflateStream from `dataOffset` into an
// output that discards, through the two chunk buffers.
bool CheckStreamExactly(platform::File& package, uint32_t dataOffset, uint32_t packedSize,
                        uint32_t unpackedSize, uint8_t* inBuffer, uint8_t* outBuffer);
