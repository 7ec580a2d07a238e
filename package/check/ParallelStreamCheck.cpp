#include "package/check/ParallelStreamCheck.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "package/PackageFormat.h"
#include "package/check/StreamFeed.h"

namespace {

constexpr int kLanes = 2;
// Chunks read ahead for one lane: one being inflated, one being read.
constexpr int kSlotsPerLane = 2;

// What the reader sends a lane, in order.
struct Piece {
  enum Kind { begin, data, end, quit } kind;
  std::size_t stream = 0;
  uint32_t unpackedSize = 0;  // begin
  int slot = 0;               // data: the chunk buffer it is in
  std::size_t size = 0;       // data
};

// One stream after another, inflated on a thread of its own, or on the reader's thread when
// `threaded` is false (then every piece is handled as it is sent).
class Lane {
 public:
  explicit Lane(bool threaded)
      : threaded_(threaded), out_(new uint8_t[package_format::kChunkSize]), feed_(out_.get()) {
    for (int i = 0; i < kSlotsPerLane; ++i) {
      slots_[i].reset(new uint8_t[package_format::kChunkSize]);
      free_.push_back(i);
    }
    if (threaded_) thread_ = std::thread([this] { Run(); });
  }
  ~Lane() { Finish(); }
  // Lets the lane finish what it was sent (a chunk or two at most), then ends its thread.
  void Finish() {
    if (thread_.joinable()) {
      Send({Piece::quit});
      thread_.join();
    }
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // A free chunk buffer, waiting for the lane to hand one back if need be.
  uint8_t* TakeSlot(int& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    slot = free_.back();
    free_.pop_back();
    return slots_[slot].get();
  }

  void Send(const Piece& piece) {
    if (!threaded_) {
      Handle(piece);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(piece);
    }
    changed_.notify_all();
  }

  // Complete once the lane has finished.
  const std::vector<std::size_t>& refused() const { return refused_; }

 private:
  void Run() {
    for (;;) {
      Piece piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty(); });
        piece = queue_.front();
        queue_.pop_front();
      }
      if (piece.kind == Piece::quit) return;
      Handle(piece);
    }
  }

  void Handle(const Piece& piece) {
    switch (piece.kind) {
      case Piece::begin:
        feed_.Begin(piece.unpackedSize);
        wanting_ = true;
        break;
      case Piece::data:
        if (wanting_) wanting_ = feed_.Feed(slots_[piece.slot].get(), piece.size);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          free_.push_back(piece.slot);
        }
        changed_.notify_all();
        break;
      case Piece::end:
        if (!feed_.Accepted()) refused_.push_back(piece.stream);
        break;
      case Piece::quit:
        break;
    }
  }

  const bool threaded_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a piece queued or a slot handed back
  std::deque<Piece> queue_;
  std::vector<int> free_;
  std::unique_ptr<uint8_t[]> slots_[kSlotsPerLane];
  std::unique_ptr<uint8_t[]> out_;
  StreamFeed feed_;
  bool wanting_ = false;
  std::vector<std::size_t> refused_;
  std::thread thread_;  // last: it starts once everything above is ready
};

// The reading: the lanes take turns, one chunk each, every lane on the next stream not yet taken
// once its own is read; so the reads depend on the streams' sizes alone.
void ReadInTurns(platform::File& package, const std::vector<StreamSpan>& streams,
                 std::vector<std::unique_ptr<Lane>>& lanes) {
  struct Turn {
    bool active = false;
    std::size_t stream = 0;
    uint64_t at = 0;
    uint64_t left = 0;
  };
  std::vector<Turn> turns(lanes.size());
  std::size_t next = 0;
  uint64_t position = UINT64_MAX;  // where the next read would start without a seek
  for (bool any = true; any;) {
    any = false;
    for (std::size_t l = 0; l < lanes.size(); ++l) {
      Turn& turn = turns[l];
      Lane& lane = *lanes[l];
      if (!turn.active) {
        if (next == streams.size()) continue;
        turn = {true, next, streams[next].dataOffset, streams[next].packedSize};
        lane.Send({Piece::begin, next, streams[next].unpackedSize});
        ++next;
      }
      any = true;
      if (turn.left > 0) {
        int slot = 0;
        uint8_t* buffer = lane.TakeSlot(slot);
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(turn.left, package_format::kChunkSize));
        if (position != turn.at)
          package.Seek(static_cast<int64_t>(turn.at), platform::SeekFrom::begin);
        const std::size_t got = package.Read(buffer, want);
        lane.Send({Piece::data, turn.stream, 0, slot, got});
        position = turn.at + got;
        turn.at += got;
        turn.left = got == want ? turn.left - got : 0;  // a file that ends early ends the stream
      }
      if (turn.left == 0) {
        lane.Send({Piece::end, turn.stream});
        turn.active = false;
      }
    }
  }
}

}  // namespace

std::vector<std::size_t> FindStreamsToCheckExactly(platform::File& package,
                                                   const std::vector<StreamSpan>& streams,
                                                   int laneCount) {
  std::vector<std::unique_ptr<Lane>> lanes;
  try {
    for (int i = 0; laneCount > 1 && i < kLanes; ++i)
      lanes.push_back(std::make_unique<Lane>(/*threaded=*/true));
  } catch (const std::system_error&) {
    lanes.clear();
  }
  if (lanes.empty()) lanes.push_back(std::make_unique<Lane>(/*threaded=*/false));
  ReadInTurns(package, streams, lanes);
  std::vector<std::size_t> refused;
  for (std::unique_ptr<Lane>& lane : lanes) {
    lane->Finish();
    refused.insert(refused.end(), lane->refused().begin(), lane->refused().end());
  }
  std::sort(refused.begin(), refused.end());
  return refused;
}
