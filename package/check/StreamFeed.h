// Checks an entry's zlib stream without keeping what it inflates to: the verification of a whole
// package before an update changes anything.
//
// A StreamFeed inflates one stream fed to it in pieces and says whether it accepted it; the build
// picks its inflater (StreamFeedIsal.cpp, over twice zlib's rate, where the system has it;
// StreamFeedZlib.cpp elsewhere). A feed accepts only what InflateStream accepts: the ISA-L feed
// checks every block header by zlib's rules itself, since ISA-L alone lets through codes that
// zlib refuses. Whatever a feed does not accept is judged by CheckStreamExactly, which is
// InflateStream itself, so every answer is InflateStream's.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/File.h"

class StreamFeed {
 public:
  // `outBuffer` holds kChunkSize bytes and is lent for the feed's life; what the stream inflates
  // to is written there and dropped.
  explicit StreamFeed(uint8_t* outBuffer);
  ~StreamFeed();
  StreamFeed(const StreamFeed&) = delete;
  StreamFeed& operator=(const StreamFeed&) = delete;

  // Starts a stream that should inflate to exactly `unpackedSize` bytes.
  void Begin(uint32_t unpackedSize);
  // Inflates the next piece of the stream. False once the feed wants no more: the stream ended
  // (bytes after its end are not looked at) or was refused.
  bool Feed(const uint8_t* data, std::size_t size);
  // True when the stream ended within what was fed, its checksum matched and it inflated to
  // exactly `unpackedSize` bytes. False is no verdict: ask CheckStreamExactly.
  bool Accepted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The reference answer: InflateStream from `dataOffset` into an output that discards, through the
// two chunk buffers.
bool CheckStreamExactly(platform::File& package, uint32_t dataOffset, uint32_t packedSize,
                        uint32_t unpackedSize, uint8_t* inBuffer, uint8_t* outBuffer);
