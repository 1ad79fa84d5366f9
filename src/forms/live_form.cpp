/*
 * Turns a clip's live status into the two parts of the live window's status line: a mark with a
 * clock, and a text. LiveLine reads the status at a given moment, and LiveClock formats the
 * elapsed seconds for the mark.
 */
#include "forms/live_form.h"

#include <cstdio>

#include "forms/messages.h"
#include "video/messages.h"

namespace zorvane {

namespace {

// The last part of a path, by either separator.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string LiveClock(int64_t seconds) {
  // A negative count shows as 00:00.
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
  } else {
    // From an hour on, the hours are not padded: 3725 seconds gives 1:02:05.
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  }
  return text;
}

TLiveLine LiveLine(const TLiveStatus& status, std::chrono::steady_clock::time_point now,
                   const std::string& fileName, bool havePicture) {
  TLiveLine line;
  if (status.Ended) {
    line.Mark = std::string(msg::kLiveEnded) + " " +
                LiveClock(static_cast<int64_t>(status.EndedAfterSeconds));
    // The mark says it already.
    const std::string step = std::string(msg::kRecordingInterrupted) + ": ";
    // A reason that begins with the interrupted-recording words and their colon loses that prefix.
    // Any other reason is shown whole.
    line.Text = status.Reason.rfind(step, 0) == 0 ? status.Reason.substr(step.size()) : status.Reason;
    return line;
  }
  line.Recording = true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - status.Started);
  line.Mark = std::string(msg::kLiveRecording) + " " + LiveClock(seconds.count());
  line.Text = BaseName(fileName);
  if (!status.NoPicture.empty()) {
    line.Text += " — " + status.NoPicture;
  } else if (!havePicture && seconds.count() >= 3) {
    line.Text += " — " + std::string(msg::kLiveWaiting);
  }
  return line;
}

}  // namespace zorvane
