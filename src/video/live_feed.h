// What a clip's live window shows, handed from the clip's threads to the
// window's: the newest picture, already scaled to the window, and how the
// clip stands. The window says how large its picture area is and how it is
// to be woken; the clip's decoding thread publishes pictures, the newest
// replacing any the window has not painted yet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane {

// A picture as a window paints it: 4 bytes a point, blue, green, red and an
// unused byte (the order both Cairo's RGB24 and a 32-bit Windows DIB take),
// rows top-down, Width * 4 bytes a row.
struct TLivePicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Bgrx;
  // Counts the pictures published, from 1.
  uint64_t Number = 0;
};

// How the clip stands, as the window tells it.
struct TLiveStatus {
  std::chrono::steady_clock::time_point Started;
  // Set once the clip has ended on its own, with the reason (the clip is
  // then no longer recording, whatever the window's clock would say).
  bool Ended = false;
  std::string Reason;
  double EndedAfterSeconds = 0;
  // Why no picture is shown while the clip records (a format not decoded).
  std::string NoPicture;
};

class TLiveFeed {
 public:
  TLiveFeed();

  // ---- the window's side (its own thread) ----
  // The picture area's size in points; pictures are scaled to fit it, the
  // stream's proportions kept. 0 by 0 until the window says.
  void SetBox(int width, int height);
  // How to wake the window when a new picture is there; called on the
  // decoding thread (under the feed's lock: it must only post), at most
  // once until the window takes the picture; false when it could not post
  // (it is tried again with the next picture). An empty function: the
  // window is gone and nobody watches. Returns whether a wake was given
  // that the window has not answered yet (its posted work is still queued).
  bool SetWake(std::function<bool()> wake);
  // The newest picture (null before the first), marked taken.
  std::shared_ptr<const TLivePicture> Take();
  TLiveStatus Status() const;

  // ---- the clip's side ----
  // Whether a window watches (or is about to): pictures are decoded only
  // then.
  bool Watched() const { return FWatched.load(); }
  // Whether the window has let a wake wait for longer than a second (its
  // thread's loop does not run): only keyframes are worth decoding then.
  bool Stale() const;
  void Box(int& width, int& height) const;
  void Publish(TLivePicture picture);
  void SetStarted(std::chrono::steady_clock::time_point at);
  void SetEnded(const std::string& reason, double afterSeconds);
  void SetNoPicture(const std::string& why);

 private:
  mutable std::mutex FLock;
  std::function<bool()> FWake;
  bool FWakePending = false;
  std::chrono::steady_clock::time_point FWokenAt;
  std::shared_ptr<const TLivePicture> FNewest;
  uint64_t FPublished = 0;
  int FBoxWidth = 0;
  int FBoxHeight = 0;
  TLiveStatus FStatus;
  // Watched from the start: the window that asks for pictures opens once
  // the clip has begun, and its first picture is on its way by then.
  std::atomic<bool> FWatched{true};
};

// The size of a picture of width by height fitted into a box, its
// proportions kept: at least 1 by 1, never larger than the box (0 by 0 for
// an empty box or picture).
void FitInto(int width, int height, int boxWidth, int boxHeight, int& fitWidth, int& fitHeight);

}  // namespace zorvane
