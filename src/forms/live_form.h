// The live window of a clip, apart from any toolkit: what its status line
// says while the clip records and after it has ended on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "video/live_feed.h"

namespace zorvane {

struct TLiveLine {
  // The clip records: the mark is shown in red.
  bool Recording = false;
  // "● Запись 00:12", or "■ Запись прервана" once the clip ended on its own.
  std::string Mark;
  // The file's name (and why there is no picture, when there is none); the
  // reason, once the clip ended on its own.
  std::string Text;
};

TLiveLine LiveLine(const TLiveStatus& status, std::chrono::steady_clock::time_point now,
                   const std::string& fileName, bool havePicture);

// A recording's time: "00:12", "59:59", "1:00:00".
std::string LiveClock(int64_t seconds);

}  // namespace zorvane
