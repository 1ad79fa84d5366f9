// A clip's pictures decoded for its live window, on a thread of its own:
// the recorder hands over each whole picture as it writes it and goes on at
// once; the pictures are decoded, scaled to the window's picture area and
// published to the feed. Where decoding falls behind, pictures are left out
// up to the next keyframe (the window then shows keyframes only until it
// keeps up); the loop filter is skipped where the window shows the picture
// much smaller than it is, which the scaling hides.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/threads.h"
#include "video/live_feed.h"
#include "video/picture_decoder.h"

namespace zorvane {

// What a decoder has done, for the benchmark and the log.
struct TLiveCounts {
  uint64_t Offered = 0;
  uint64_t Decoded = 0;
  uint64_t Published = 0;
  // Left out: behind, or waiting for a keyframe after that.
  uint64_t Skipped = 0;
  uint64_t Failed = 0;
};

class TLiveDecoder {
 public:
  // parameterSets: put in front of the first picture (Annex B; empty for
  // Motion JPEG). Throws Error when the decoder cannot be made.
  TLiveDecoder(std::shared_ptr<TLiveFeed> feed, TPictureCodec codec, std::string parameterSets);
  // Ends the thread (a picture being decoded is finished first).
  ~TLiveDecoder();
  TLiveDecoder(const TLiveDecoder&) = delete;
  TLiveDecoder& operator=(const TLiveDecoder&) = delete;

  // A whole picture of the stream; copied when the window watches, else
  // left (and the next picture decoded is then a keyframe).
  void Offer(const uint8_t* data, size_t size, bool key);
  TLiveCounts Counts() const;

  struct TState;

 private:
  void Run() noexcept;
  std::shared_ptr<TLiveFeed> FFeed;
  std::unique_ptr<TState> F;
  struct TWork {
    std::string Picture;
    bool Key = false;
  };
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TWork> FQueue;
  bool FStop = false;
  bool FAwaitKey = true;
  TLiveCounts FCounts;
  TJoinableThread FThread;
};

}  // namespace zorvane
