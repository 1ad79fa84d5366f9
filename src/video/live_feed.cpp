/*
 * Hands pictures and the clip's status from the clip's threads to the window's, every member
 * behind one lock except Watched, which is atomic. The window sets its box and its wake function;
 * the decoding thread reads the box, publishes the newest picture and wakes the window at most
 * once until Take marks it taken. Stale tells the clip when a wake has gone unanswered too long.
 */
#include "video/live_feed.h"

#include <algorithm>

namespace zorvane {

TLiveFeed::TLiveFeed() {
  FStatus.Started = std::chrono::steady_clock::now();
}

void TLiveFeed::SetBox(int width, int height) {
  std::lock_guard lock(FLock);
  FBoxWidth = std::max(0, width);
  FBoxHeight = std::max(0, height);
}

void TLiveFeed::Box(int& width, int& height) const {
  std::lock_guard lock(FLock);
  width = FBoxWidth;
  height = FBoxHeight;
}

// Clearing the pending mark lets the next Publish wake through the new function. The old mark is
// returned so the window knows a wake it posted is still queued. Watched follows whether the
// function is empty.
bool TLiveFeed::SetWake(std::function<bool()> wake) {
  std::lock_guard lock(FLock);
  const bool pending = FWakePending;
  FWake = std::move(wake);
  FWakePending = false;
  FWatched = static_cast<bool>(FWake);
  return pending;
}

std::shared_ptr<const TLivePicture> TLiveFeed::Take() {
  std::lock_guard lock(FLock);
  FWakePending = false;
  return FNewest;
}

TLiveStatus TLiveFeed::Status() const {
  std::lock_guard lock(FLock);
  return FStatus;
}

void TLiveFeed::Publish(TLivePicture picture) {
  auto shared = std::make_shared<TLivePicture>(std::move(picture));
  std::lock_guard lock(FLock);
  // Numbered under the lock, so numbers rise in the order pictures replace one another, from 1.
  shared->Number = ++FPublished;
  FNewest = std::move(shared);
  // The window is woken once for any number of pictures it has not taken:
  // the newest wins.
  if (FWake && !FWakePending && FWake()) {
    FWakePending = true;
    FWokenAt = std::chrono::steady_clock::now();
  }
}

// Only a wake that was posted counts: a wake function that returned false leaves nothing pending,
// so the feed is never stale from it.
bool TLiveFeed::Stale() const {
  std::lock_guard lock(FLock);
  return FWakePending && std::chrono::steady_clock::now() - FWokenAt > std::chrono::seconds(1);
}

void TLiveFeed::SetStarted(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(FLock);
  FStatus.Started = at;
}

void TLiveFeed::SetEnded(const std::string& reason, double afterSeconds) {
  std::lock_guard lock(FLock);
  FStatus.Ended = true;
  FStatus.Reason = reason;
  FStatus.EndedAfterSeconds = afterSeconds;
}

void TLiveFeed::SetNoPicture(const std::string& why) {
  std::lock_guard lock(FLock);
  FStatus.NoPicture = why;
}

void FitInto(int width, int height, int boxWidth, int boxHeight, int& fitWidth, int& fitHeight) {
  fitWidth = fitHeight = 0;
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return;
  // The width the box's height allows, else the height its width allows.
  const int64_t byHeight = int64_t{boxHeight} * width / height;
  if (byHeight <= boxWidth) {
    fitWidth = static_cast<int>(std::max<int64_t>(1, byHeight));
    fitHeight = boxHeight;
  } else {
    fitWidth = boxWidth;
    fitHeight = static_cast<int>(std::max<int64_t>(1, int64_t{boxWidth} * height / width));
  }
}

}  // namespace zorvane
