// A video clip: the camera's own RTSP stream copied into a file as it comes
// (no decoding, no encoding), on a thread of its own, from its first
// keyframe until it is stopped, a limit is reached, or the camera stops
// sending. The file is written as a part beside its target (TPartFile) and
// put in the target's place when the clip ends; a clip cut off by a crash
// stays readable under the part's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cancel.h"
#include "platform/threads.h"
#include "video/live_feed.h"

namespace zorvane {

// ".mp4": fragmented MP4, which stays readable up to its last fragment when
// the writer dies; ".mkv": Matroska.
enum class TClipContainer { FragmentedMp4, Matroska };

// The container a file name's extension asks for, in any letter case; any
// other extension is given Matroska, with guessed set.
TClipContainer ClipContainerFor(const std::string& fileName, bool& guessed);

// text with the login and password as the stream's address carries them,
// and the password alone, masked ("********"); a password of one character
// is left, as it would mask half the text.
std::string WithoutSecrets(std::string text, const std::string& login, const std::string& password);

// How the camera's RTP packets travel: Auto asks for them in the RTSP
// connection (TCP) first and takes UDP where the camera refuses that.
enum class TVideoTransport { Auto, Tcp, Udp };

// The transport a setting's text names ("auto", "tcp", "udp", any letter
// case); false for any other text.
bool ParseVideoTransport(const std::string& text, TVideoTransport& transport);

struct TClipSettings {
  // rtsp://HOST[:PORT]/PATH with the address to connect to as its host, no
  // user information: the stream as the recorder opens it. A redirect to
  // another host is not followed while a login is given.
  std::string Url;
  // The stream's address as messages show it (the camera's own name in it).
  std::string ShownUrl;
  // Given to the camera when it asks for them (RTSP Basic or Digest).
  std::string Login;
  std::string Password;
  std::string FileName;
  TVideoTransport Transport = TVideoTransport::Auto;
  // Keeps the camera's audio where the container takes its format.
  bool KeepAudio = true;
  std::chrono::seconds MaxDuration{600};
  uint64_t MaxBytes = uint64_t{1} << 30;
  // The camera sends nothing for this long: the clip ends (the stream's
  // set-up has the same time for each of its steps).
  std::chrono::milliseconds SilenceLimit{10000};
  // From the start to the first keyframe.
  std::chrono::milliseconds StartLimit{20000};
  // Where the clip's live window is fed (none: no window): its pictures,
  // decoded while it watches, and the clip's end.
  std::shared_ptr<TLiveFeed> Live;
};

// How a clip ended.
struct TClipOutcome {
  // The clip's file; empty when none was kept.
  std::string FileName;
  // Why the clip ended before it was stopped, or failed to be finished;
  // empty when it ended as asked.
  std::string Failure;
  double Seconds = 0;
  uint64_t Bytes = 0;
  uint64_t VideoFrames = 0;
  // The longest pause between two pictures (by the clock), and where in the
  // clip it began.
  double LongestGapSeconds = 0;
  double GapAtSeconds = 0;
  // Pictures left out for being larger than any picture can be.
  uint64_t DroppedPictures = 0;
};

// A photo from the camera's stream: its first keyframe after PLAY, decoded
// at the stream's size and made a JPEG (a Motion JPEG stream's own picture
// as it came).
struct TStreamPhoto {
  std::string Jpeg;
  int Width = 0;
  int Height = 0;
  // The stream's format, as the library names it ("h264", "hevc", "mjpeg").
  std::string Format;
};

// Connects as a clip does (settings' Url, ShownUrl, Login, Password,
// Transport, SilenceLimit, and StartLimit up to the keyframe), takes the
// photo on a thread of its own and returns once that thread has ended.
// Throws Error with the reason.
TStreamPhoto TakeStreamPhoto(const TClipSettings& settings);

class TStreamHolder;

class TClipRecorder {
 public:
  TClipRecorder();
  // Stops a clip still recording and finishes its file.
  ~TClipRecorder();
  TClipRecorder(const TClipRecorder&) = delete;
  TClipRecorder& operator=(const TClipRecorder&) = delete;

  // Connects, waits for the first keyframe and the file's header, then
  // records on; throws Error with the reason (no file is left then). Only
  // when no clip is recording.
  void Start(const TClipSettings& settings);
  // The same on the connection of a stream holder, the seconds it holds
  // written first and the stream going on from them: returns at once. The
  // settings' address and login are the holder's. False, with nothing
  // done, when the holder holds nothing now (connecting, or waiting to
  // connect again): the clip is then to be started anew. The holder is
  // spent either way once it answered (true, or an Error).
  bool StartFromHeld(const TClipSettings& settings, TStreamHolder& holder);
  // Ends the clip (if it has not ended on its own) and returns once its file
  // is finished and its thread has ended.
  TClipOutcome Stop();
  // Started and not stopped yet (it may have ended on its own).
  bool IsStarted() const { return static_cast<bool>(F); }
  // Started, and still recording: it has not ended on its own.
  bool IsRecording() const;

  struct TShared;

 private:
  std::shared_ptr<TShared> F;
  TJoinableThread FThread;
};

// The camera's stream kept open in the background and its last seconds
// held in memory, as the camera sent them (whole groups of pictures from a
// keyframe, no decoding), for a clip that is to begin before its start
// (TClipRecorder::StartFromHeld). Where the camera goes, it connects again
// after a pause that doubles (1 s to 30 s) while attempts fail.
class TStreamHolder {
 public:
  // Gives the stream to hold, asked on the holder's own thread (it may ask
  // the camera, ending its exchanges when cancel is cancelled); throws
  // Error when there is none to be had.
  using TStreamSource =
      std::function<TClipSettings(const std::shared_ptr<TCancelSource>& cancel)>;
  // Holds seconds (1 to 60) of the stream, at most mostBytes of its bytes
  // (the oldest groups go first; the log says so).
  TStreamHolder(TStreamSource source, std::chrono::seconds seconds,
                size_t mostBytes = size_t{64} << 20);
  // Ends the holding promptly: the connection, a wait, a question to the
  // camera.
  ~TStreamHolder();
  TStreamHolder(const TStreamHolder&) = delete;
  TStreamHolder& operator=(const TStreamHolder&) = delete;

  // How many seconds are held now (from the oldest keyframe held), and the
  // stream's bytes that makes.
  double HeldSeconds() const;
  uint64_t HeldBytes() const;

  struct TState;

 private:
  friend class TClipRecorder;
  std::shared_ptr<TState> F;
  TJoinableThread FThread;
};

}  // namespace zorvane
