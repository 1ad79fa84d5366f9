#include "video/clip_recorder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "common/error.h"
#include "common/text.h"
#include "log/log_writer.h"
#include "platform/part_file.h"
#include "platform/threads.h"
#include "video/frame_size.h"
#include "video/live_decoder.h"
#include "video/messages.h"
#include "video/picture_decoder.h"
#include "video/stream_units.h"

namespace zorvane {

namespace {

using TClock = std::chrono::steady_clock;

// The output's write buffer; the muxers flush it after every packet.
constexpr int kOutputBufferSize = 64 * 1024;
// Fragments of an MP4 clip are cut at keyframes and at least this often
// (microseconds): what a crash can take from the end of a clip.
constexpr const char* kFragmentDuration = "1000000";
constexpr const char* kClusterDuration = "1000";  // milliseconds
// A jump in the camera's time stamps longer than this, either way, is a
// discontinuity (the camera restarted or stepped its clock), not a gap in
// the picture.
constexpr int64_t kLargestGapUs = 5 * int64_t{AV_TIME_BASE};
// Time stamps beyond this (microseconds, about 36 000 years) are garbage:
// the packet is taken as having none, and no sum of them can overflow.
constexpr int64_t kLargestTimeUs = int64_t{1} << 60;
// A clip whose camera's time stamps stand still or crawl still ends: this
// long past its longest time by the clock.
constexpr std::chrono::seconds kLongestOverrun{10};
// The pieces of one picture are joined up to this size; a larger picture is
// dropped (a camera may send one that never ends).
constexpr size_t kMostPictureBytes = size_t{32} << 20;
// The least step of the picture's clock between two pictures (microseconds):
// a camera that sends pictures in bursts still gets growing times.
constexpr int64_t kLeastStepUs = 1000;
// Whatever the camera announces, no single allocation of the library's
// grows past this: a 32-bit client must not be run out of memory by one
// answer or one frame.
constexpr size_t kLargestLibraryAllocation = size_t{256} << 20;
// How far the streams of a clip may drift apart before the muxer writes
// what it holds (an audio track announced and never sent would hold the
// picture back this long).
constexpr int64_t kInterleaveUs = AV_TIME_BASE;

const AVRational kMicroseconds{1, AV_TIME_BASE};

// Percent-encodes all but RFC 3986's unreserved characters: the RTSP client
// decodes the user information before it uses it.
std::string PercentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The host and port of an RTSP address, as the library reads it.
std::string HostAndPort(const char* url) {
  char host[256] = "";
  int port = -1;
  av_url_split(nullptr, 0, nullptr, 0, host, sizeof host, &port, nullptr, 0, url);
  return std::string(host) + ":" + std::to_string(port);
}

std::string LibraryErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

// Matroska holds an audio format of its own, or any that has a WAVE tag
// (G.711 among them) in its ACM form.
bool MatroskaTakes(const AVFormatContext* out, AVCodecID audio) {
  const AVCodecTag* const wave[] = {avformat_get_riff_audio_tags(), nullptr};
  return avformat_query_codec(out->oformat, audio, FF_COMPLIANCE_NORMAL) == 1 ||
         av_codec_get_tag(wave, audio) != 0;
}

// Why the library was told to give up waiting.
enum class TInterrupt { None, Stop, Silence, Redirect };

}  // namespace

struct TClipRecorder::TShared {
  std::mutex Lock;
  std::condition_variable Changed;
  // The start has its answer: recording, or StartFailure. What comes after
  // is read once the recording's thread has ended.
  bool Answered = false;
  std::string StartFailure;
  TClipOutcome Outcome;
  std::atomic<bool> StopAsked{false};
  // The clip has ended: stopped, or on its own.
  std::atomic<bool> Ended{false};
  // A photo's picture, when the recording was asked for one.
  TStreamPhoto Photo;
  // A stream held in the background: connected and holding (a clip may be
  // asked now); the clip asked, its settings; whether one took it over;
  // how much is held.
  bool Holding = false;
  std::optional<TClipSettings> ClipAsked;
  bool Handed = false;
  std::atomic<int64_t> HeldMs{0};
  std::atomic<uint64_t> HeldBytes{0};
};

namespace {

class TRecording;
// The recording whose thread this is: the library's log lines go to it.
thread_local TRecording* tRecording = nullptr;

// A unit ready for the file: a whole picture, or a sound packet.
struct TReady {
  AVPacket* Packet = nullptr;  // owned; in the input stream's time base
  TClock::time_point Arrival;
};

// One clip, from the connection to the finished file, on its own thread.
class TRecording {
 public:
  // photoOnly: the first keyframe is made a photo, and nothing is recorded.
  // holdFor (above 0): the stream's last seconds are held until a clip is
  // asked (TShared::ClipAsked), which then begins with them.
  TRecording(const TClipSettings& settings, std::shared_ptr<TClipRecorder::TShared> shared,
             bool photoOnly = false, std::chrono::seconds holdFor = std::chrono::seconds(0),
             size_t mostHeldBytes = 0)
      : FSettings(settings),
        FShared(std::move(shared)),
        FPhotoOnly(photoOnly),
        FHoldFor(holdFor),
        FMostHeldBytes(mostHeldBytes) {}
  ~TRecording() { Release(); }

  void Run() noexcept;
  void NoteLibraryLine(int level, const std::string& line);
  void NoteRequest(const std::string& request);
  void NoteReplyLine(const char* line);

  // Called from the library's C code: nothing may be thrown through it.
  static int Interrupted(void* opaque) noexcept {
    try {
      return static_cast<TRecording*>(opaque)->Check() != TInterrupt::None;
    } catch (...) {
      return 1;
    }
  }
  static int WriteOutput(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekOutput(void* opaque, int64_t offset, int whence);

 private:
  TInterrupt Check();
  void Open();
  int OpenWith(const std::string& url, const char* transport);
  void ChooseStreams();
  void AwaitStreams();
  void AwaitKeyframe();
  void AwaitAudioFormat();
  // Holds the stream's last seconds until a clip is asked; returns with the
  // clip's settings taken.
  void Hold();
  bool IsKeyframe(const TReady& unit) const {
    return unit.Packet->stream_index == FVideoIn && (unit.Packet->flags & AV_PKT_FLAG_KEY);
  }
  void DropFront();
  void DropGroup();
  void TrimHeld();
  // The first keyframe as a photo, of a format decoded here (else Error).
  void RequireDecodable() const;
  TStreamPhoto PhotoOfFirst();
  void CreateOutput();
  // Reads one packet of the camera's and queues what it completes: whole
  // pictures, sound. The library's code: negative when the stream ended or
  // the read was given up.
  int Pull();
  void Queue(AVPacket* packet, TClock::time_point arrival);
  void QueuePicture(TPictureUnit& picture);
  void QueueAdts(AVPacket* packet, TClock::time_point arrival);
  // Writes one unit into the file; false when a limit or a failure ends the
  // clip.
  bool Write(TReady& unit);
  int64_t VideoClipTime(const AVPacket* packet, TClock::time_point arrival);
  std::optional<int64_t> AudioClipTime(const AVPacket* packet);
  void Record();
  void Finish(std::string failure);
  void Started(const std::string& failure);
  void FindPictureSize(const AVPacket* keyframe, AVCodecParameters* out);
  // The live window's decoder, where a window was asked for.
  void StartLive();
  // A time stamp of the camera's in microseconds; none when it has none, or
  // one out of all measure.
  static std::optional<int64_t> CameraTime(int64_t stamp, AVRational base);
  // The reason a library call failed with code, in the user's words.
  std::string FailureOf(int code, const std::string& step) const;
  std::string Masked(std::string text) const;
  void DropReady();
  void Release() noexcept;

  TClipSettings FSettings;
  std::shared_ptr<TClipRecorder::TShared> FShared;
  bool FPhotoOnly = false;
  std::chrono::seconds FHoldFor{0};
  size_t FMostHeldBytes = 0;
  // While holding: the arrival of each keyframe queued, in order; whether
  // the cap has shortened what is held.
  std::deque<TClock::time_point> FHeldKeys;
  bool FHeldCapped = false;
  // The address opened, and its host: a redirect changes the one, and is
  // refused when it changes the other. Only the set-up can redirect.
  std::string FUrl;
  std::string FHost;
  std::string FRedirectedTo;
  TInterrupt FInterrupt = TInterrupt::None;
  TClock::time_point FDeadline;
  TClock::time_point FLastPictureAt;
  std::string FLibraryLine;
  // The RTSP request last sent, when, and whether its answer began; the
  // transport its last SETUP asked for.
  std::string FRequest;
  TClock::time_point FRequestAt;
  bool FAnswered = false;
  std::string FTransport;

  AVFormatContext* FIn = nullptr;
  AVFormatContext* FOut = nullptr;
  AVPacket* FRead = nullptr;
  std::deque<TReady> FReady;
  size_t FReadyBytes = 0;
  TReady FFirst;
  std::optional<TPictureJoiner> FJoiner;
  std::unique_ptr<TLiveDecoder> FLive;
  // The parameter sets the file's header takes; and whether a keyframe
  // came without any to be had.
  std::string FParameterSets;
  bool FKeyframeWithoutSets = false;
  // The sound comes as ADTS frames (MPEG-TS): unwrapped, its format read
  // from the first.
  bool FAdts = false;
  TAdtsConfig FAdtsConfig;
  TPartFile FPart;
  std::string FOutputFailure;
  uint64_t FBytes = 0;
  bool FHeaderWritten = false;

  int FVideoIn = -1;
  int FAudioIn = -1;
  // Per input stream: its output stream (-1: dropped), the last decoding
  // time written (in the output's time base).
  std::vector<int> FOutIndex;
  std::vector<int64_t> FLastDts;
  // The picture's clock: the camera's time where it runs, the arrival
  // clock where it stands, jumps or runs backwards.
  std::optional<int64_t> FLastVideoCameraUs;
  TClock::time_point FLastVideoArrival;
  int64_t FLastVideoUs = 0;
  int64_t FVideoStartCameraUs = 0;
  // The sound's time in the clip is its own time plus this; set again when
  // the sound strays from the picture.
  std::optional<int64_t> FAudioShiftUs;
  uint64_t FVideoFrames = 0;
  // The longest pause of the picture, and where in the clip it ended.
  int64_t FLongestGapUs = 0;
  int64_t FLongestGapAtUs = 0;
};

TInterrupt TRecording::Check() {
  if (FInterrupt != TInterrupt::None) return FInterrupt;
  if (FShared->StopAsked) {
    FInterrupt = TInterrupt::Stop;
  } else if (TClock::now() > FDeadline) {
    FInterrupt = TInterrupt::Silence;
  } else if (!FSettings.Login.empty() && !FHeaderWritten && FIn && FIn->url && FUrl != FIn->url) {
    FUrl = FIn->url;
    if (const std::string to = HostAndPort(FIn->url); to != FHost) {
      // The camera sent the client elsewhere: it would take the login there.
      FRedirectedTo = to;
      FInterrupt = TInterrupt::Redirect;
    }
  }
  return FInterrupt;
}

std::optional<int64_t> TRecording::CameraTime(int64_t stamp, AVRational base) {
  if (stamp == AV_NOPTS_VALUE) return std::nullopt;
  const int64_t us = av_rescale_q(stamp, base, kMicroseconds);
  if (us < -kLargestTimeUs || us > kLargestTimeUs) return std::nullopt;
  return us;
}

std::string TRecording::Masked(std::string text) const {
  return WithoutSecrets(std::move(text), FSettings.Login, FSettings.Password);
}

void TRecording::NoteLibraryLine(int level, const std::string& line) {
  if (level > AV_LOG_WARNING || line.empty()) return;
  // Errors win over warnings: the last error is the likely reason.
  if (level <= AV_LOG_ERROR || FLibraryLine.empty()) FLibraryLine = Masked(line);
}

void TRecording::NoteRequest(const std::string& request) {
  // The TEARDOWN sent while closing after a failure is not what failed.
  const std::string method = request.substr(0, request.find(' '));
  if (method == "TEARDOWN" && !FRequest.empty()) return;
  FRequest = method;
  FRequestAt = TClock::now();
  FAnswered = false;
  if (FRequest == "SETUP") FTransport = request.find("/TCP") != std::string::npos ? "TCP" : "UDP";
}

void TRecording::NoteReplyLine(const char* line) {
  if (std::strncmp(line, "RTSP/", 5) == 0) FAnswered = true;
}

std::string TRecording::FailureOf(int code, const std::string& step) const {
  const std::string& where = FSettings.ShownUrl;
  const auto seconds = [](std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count() +
                                  500) /
           1000;
  };
  // An RTSP request the camera never began to answer: named, with the wait.
  const bool unanswered = !FHeaderWritten && !FRequest.empty() && !FAnswered &&
                          FInterrupt != TInterrupt::Stop && FInterrupt != TInterrupt::Redirect &&
                          code != AVERROR(ECONNREFUSED) && code != AVERROR_EOF;
  if (unanswered && step == msg::kStreamNotGiven)
    return msg::StepFailed(step, msg::RtspRequestUnanswered(FRequest, seconds(TClock::now() - FRequestAt)),
                           where);
  switch (FInterrupt) {
    case TInterrupt::Stop:
      return msg::kStoppedBeforeFirstFrame;
    case TInterrupt::Silence:
      if (FKeyframeWithoutSets && step == msg::kNoFirstFrame)
        return msg::StepFailed(step, msg::kNoParameterSets, where);
      return msg::CameraSilent(step,
                               std::chrono::duration_cast<std::chrono::seconds>(
                                   FHeaderWritten ? FSettings.SilenceLimit : FSettings.StartLimit)
                                   .count(),
                               where);
    case TInterrupt::Redirect:
      return msg::StreamRedirected(FRedirectedTo, where);
    case TInterrupt::None:
      break;
  }
  std::string reason;
  if (code == AVERROR_HTTP_UNAUTHORIZED) {
    reason = msg::kRtspUnauthorized;
  } else if (code == AVERROR_HTTP_FORBIDDEN) {
    reason = msg::kRtspForbidden;
  } else if (code == AVERROR_HTTP_NOT_FOUND) {
    reason = msg::kRtspNotFound;
  } else if (code == AVERROR_EOF) {
    reason = msg::kCameraClosedConnection;
  } else if (code == AVERROR(ECONNREFUSED)) {
    reason = msg::kCameraRefusedConnection;
  } else if (code == AVERROR(ETIMEDOUT)) {
    reason = msg::kCameraNoAnswer;
  } else if (code == AVERROR(EHOSTUNREACH) || code == AVERROR(ENETUNREACH)) {
    reason = msg::kCameraUnreachable;
  } else if (code == AVERROR_PROTOCOL_NOT_FOUND) {
    reason = msg::kStreamSchemeNotRecorded;
  } else if (code == AVERROR(EPROTONOSUPPORT) && FRequest == "SETUP") {
    reason = msg::TransportRefused(FTransport);
  } else {
    reason = msg::WithLibraryLine(LibraryErrorText(code), FLibraryLine);
    // 400 is how some servers refuse a transport they do not offer.
    if (FRequest == "SETUP" && code == AVERROR_HTTP_BAD_REQUEST)
      reason = msg::TransportRefused(FTransport) + ": " + reason;
  }
  return msg::StepFailed(step, reason, where);
}

int TRecording::OpenWith(const std::string& url, const char* transport) {
  FRequest.clear();
  FAnswered = false;
  FLibraryLine.clear();
  FIn = avformat_alloc_context();
  if (!FIn) throw Error(msg::kNoMemoryForClip);
  FIn->interrupt_callback = {&TRecording::Interrupted, this};
  // The recorder joins a picture's pieces itself: the library's parsers
  // would hold a picture that never ends, and hand out half a picture when
  // the read stops.
  FIn->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rtsp_transport", transport, 0);
  // Interleaved in the RTSP connection first: UDP loses packets on busy
  // networks and does not pass most firewalls.
  if (std::strchr(transport, '+')) av_dict_set(&options, "rtsp_flags", "prefer_tcp", 0);
  av_dict_set_int(&options, "timeout",
                  std::chrono::duration_cast<std::chrono::microseconds>(FSettings.SilenceLimit).count(),
                  0);
  av_dict_set(&options, "allowed_media_types", FSettings.KeepAudio ? "video+audio" : "video", 0);
  // MPEG-TS asks to probe its AAC (ADTS or LATM) and holds every packet
  // behind the probe; with no ADTS reader linked, the probe ends only at its
  // size, five megabytes and minutes later. The recorder reads ADTS itself.
  av_dict_set(&options, "probesize", "32", 0);
  const int code = avformat_open_input(&FIn, url.c_str(), av_find_input_format("rtsp"), &options);
  av_dict_free(&options);
  return code;
}

void TRecording::Open() {
  std::string url = FSettings.Url;
  if (!FSettings.Login.empty()) {
    const size_t authority = url.find("://");
    if (authority == std::string::npos) throw Error(msg::InvalidStreamUrl(FSettings.ShownUrl));
    url.insert(authority + 3,
               PercentEncoded(FSettings.Login) + ":" + PercentEncoded(FSettings.Password) + "@");
  }
  FUrl = url;
  FHost = HostAndPort(url.c_str());
  FDeadline = TClock::now() + FSettings.StartLimit;
  const char* transport = FSettings.Transport == TVideoTransport::Tcp   ? "tcp"
                          : FSettings.Transport == TVideoTransport::Udp ? "udp"
                                                                        : "tcp+udp";
  int code = OpenWith(url, transport);
  // A server that answers the TCP set-up with something other than 461 is
  // asked again for UDP.
  if (code < 0 && FSettings.Transport == TVideoTransport::Auto && FInterrupt == TInterrupt::None &&
      FRequest == "SETUP" && FAnswered && code != AVERROR_HTTP_UNAUTHORIZED &&
      code != AVERROR_HTTP_FORBIDDEN && code != AVERROR_HTTP_NOT_FOUND) {
    WriteLog("Video", msg::RetryingOverUdp(FSettings.ShownUrl, LibraryErrorText(code)),
             TLogLevel::llInfo);
    FUrl = url;
    code = OpenWith(url, "udp");
  }
  if (code < 0) throw Error(FailureOf(code, msg::kStreamNotGiven));
  WriteLog("Video", msg::StreamTransport(FSettings.ShownUrl, FTransport.empty() ? "TCP" : FTransport),
           TLogLevel::llInfo);
}

void TRecording::ChooseStreams() {
  FVideoIn = FAudioIn = -1;
  FOutIndex.assign(FIn->nb_streams, -1);
  FLastDts.assign(FIn->nb_streams, AV_NOPTS_VALUE);
  for (unsigned i = 0; i < FIn->nb_streams; ++i) {
    const AVCodecParameters* par = FIn->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && FVideoIn < 0) FVideoIn = static_cast<int>(i);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && FAudioIn < 0 && FSettings.KeepAudio)
      FAudioIn = static_cast<int>(i);
  }
}

void TRecording::AwaitStreams() {
  ChooseStreams();
  // An MPEG-TS stream tells what it holds only in its packets: they are
  // read until it names its video (or the start limit passes).
  bool transportStream = (FIn->ctx_flags & AVFMTCTX_NOHEADER) != 0;
  for (unsigned i = 0; i < FIn->nb_streams; ++i)
    transportStream = transportStream || FIn->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA;
  while (FVideoIn < 0 && transportStream) {
    const int code = av_read_frame(FIn, FRead);
    if (code < 0) throw Error(FailureOf(code, msg::kNoFirstFrame));
    av_packet_unref(FRead);
    if (FIn->nb_streams != FOutIndex.size()) ChooseStreams();
  }
  if (FVideoIn < 0) throw Error(msg::NoVideoInStream(FSettings.ShownUrl));
  const AVCodecParameters* video = FIn->streams[FVideoIn]->codecpar;
  if (video->codec_id == AV_CODEC_ID_NONE)
    throw Error(msg::VideoFormatNotRecorded(FSettings.ShownUrl));
  if (video->codec_id == AV_CODEC_ID_H264 || video->codec_id == AV_CODEC_ID_HEVC)
    FJoiner.emplace(video->codec_id == AV_CODEC_ID_HEVC, kMostPictureBytes);
  if (FAudioIn >= 0) {
    const AVCodecParameters* audio = FIn->streams[FAudioIn]->codecpar;
    FAdts = audio->codec_id == AV_CODEC_ID_AAC && audio->extradata_size == 0;
  }
}

void TRecording::Queue(AVPacket* packet, TClock::time_point arrival) {
  FReadyBytes += static_cast<size_t>(packet->size);
  FReady.push_back({packet, arrival});
  if (FHoldFor.count() > 0 && IsKeyframe(FReady.back())) FHeldKeys.push_back(arrival);
}

void TRecording::DropFront() {
  TReady unit = FReady.front();
  FReady.pop_front();
  FReadyBytes -= static_cast<size_t>(unit.Packet->size);
  if (IsKeyframe(unit) && !FHeldKeys.empty()) FHeldKeys.pop_front();
  av_packet_free(&unit.Packet);
}

// The oldest group of pictures: its keyframe and what follows up to the next.
void TRecording::DropGroup() {
  DropFront();
  while (!FReady.empty() && !IsKeyframe(FReady.front())) DropFront();
}

void TRecording::TrimHeld() {
  // What is held begins at a keyframe: nothing before the first is of use.
  while (!FReady.empty() && !IsKeyframe(FReady.front())) DropFront();
  // Whole groups of pictures go from the oldest while the next group still
  // begins early enough.
  const TClock::time_point now = TClock::now();
  const TClock::time_point cutoff = now - FHoldFor;
  while (FHeldKeys.size() >= 2 && FHeldKeys[1] <= cutoff) DropGroup();
  // The cap, whole groups again: a stream too rich for it is held shorter.
  while (FReadyBytes > FMostHeldBytes && !FReady.empty()) {
    if (!FHeldCapped) {
      FHeldCapped = true;
      const double held = std::chrono::duration<double>(now - FReady.front().Arrival).count();
      WriteLog("Video", msg::HeldCapped(FSettings.ShownUrl, FMostHeldBytes >> 20, held,
                                        FHoldFor.count()),
               TLogLevel::llInfo);
    }
    DropGroup();
  }
  FShared->HeldBytes = FReadyBytes;
  FShared->HeldMs = FReady.empty() ? 0
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         now - FReady.front().Arrival)
                                         .count();
}

void TRecording::Hold() {
  {
    std::lock_guard lock(FShared->Lock);
    FShared->Holding = true;
  }
  WriteLog("Video", msg::HoldingStream(FSettings.ShownUrl, FHoldFor.count()), TLogLevel::llInfo);
  FLastPictureAt = TClock::now();
  for (;;) {
    // The camera's silence ends the holding as it would end a clip.
    FDeadline = FLastPictureAt + FSettings.SilenceLimit;
    const int code = Pull();
    if (code < 0) throw Error(FailureOf(code, msg::kHoldingInterrupted));
    TrimHeld();
    std::lock_guard lock(FShared->Lock);
    if (!FShared->ClipAsked) continue;
    // The clip takes the connection over: its file and limits, the
    // stream's address and login as they were.
    TClipSettings clip = std::move(*FShared->ClipAsked);
    FShared->ClipAsked.reset();
    clip.Url = FSettings.Url;
    clip.ShownUrl = FSettings.ShownUrl;
    clip.Login = FSettings.Login;
    clip.Password = FSettings.Password;
    clip.Transport = FSettings.Transport;
    clip.SilenceLimit = FSettings.SilenceLimit;
    FSettings = std::move(clip);
    FShared->Holding = false;
    FShared->Handed = true;
    FShared->HeldMs = 0;
    break;
  }
  // The clip's limits hold for what it begins with: the held seconds take at
  // most half of its longest duration and of its size (whole groups go from
  // the oldest), so that a clip always goes on past its start.
  const TClock::time_point now = TClock::now();
  while (FHeldKeys.size() >= 2 && (now - FHeldKeys.front() > FSettings.MaxDuration / 2 ||
                                   FReadyBytes > FSettings.MaxBytes / 2))
    DropGroup();
  if (!FSettings.KeepAudio) {
    // Held sound is left out by its stream; none is queued from now on.
    FAudioIn = -1;
    FAdts = false;
  }
  FHoldFor = std::chrono::seconds(0);
  FHeldKeys.clear();
  FDeadline = TClock::now() + FSettings.StartLimit;
}

void TRecording::QueuePicture(TPictureUnit& picture) {
  AVPacket* packet = av_packet_alloc();
  if (!packet || av_new_packet(packet, static_cast<int>(picture.Data.size())) < 0) {
    av_packet_free(&packet);
    return;  // the picture is lost, the clip goes on
  }
  std::memcpy(packet->data, picture.Data.data(), picture.Data.size());
  packet->stream_index = FVideoIn;
  packet->pts = picture.Pts.value_or(AV_NOPTS_VALUE);
  packet->dts = picture.Dts.value_or(AV_NOPTS_VALUE);
  if (picture.Key) packet->flags |= AV_PKT_FLAG_KEY;
  Queue(packet, picture.Arrival);
}

void TRecording::QueueAdts(AVPacket* packet, TClock::time_point arrival) {
  const AVStream* stream = FIn->streams[FAudioIn];
  TAdtsConfig config;
  const std::string_view data(reinterpret_cast<const char*>(packet->data), packet->size);
  SplitAdts(data, config, [&](std::string_view frame, int index) {
    AVPacket* out = av_packet_alloc();
    if (!out || av_new_packet(out, static_cast<int>(frame.size())) < 0) {
      av_packet_free(&out);
      return;
    }
    std::memcpy(out->data, frame.data(), frame.size());
    out->stream_index = FAudioIn;
    out->flags |= AV_PKT_FLAG_KEY;
    // Each frame is 1024 samples after the one before.
    const int rate = config.SampleRate > 0 ? config.SampleRate : 48000;
    const int64_t offset = av_rescale_q(int64_t{1024} * index, AVRational{1, rate}, stream->time_base);
    out->pts = packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->pts + offset;
    out->dts = packet->dts == AV_NOPTS_VALUE ? out->pts : packet->dts + offset;
    out->duration = av_rescale_q(1024, AVRational{1, rate}, stream->time_base);
    Queue(out, arrival);
  });
  if (FAdtsConfig.AudioSpecificConfig.empty() && !config.AudioSpecificConfig.empty())
    FAdtsConfig = config;
}

int TRecording::Pull() {
  if (Check() != TInterrupt::None) return AVERROR_EXIT;
  const int code = av_read_frame(FIn, FRead);
  if (code < 0) return code;
  const TClock::time_point now = TClock::now();
  const int in = FRead->stream_index;
  const AVStream* stream = in >= 0 && in < static_cast<int>(FIn->nb_streams) ? FIn->streams[in] : nullptr;
  if (in == FVideoIn && FJoiner) {
    const AVRational base = stream->time_base;
    const auto known = [&](int64_t stamp) {
      return CameraTime(stamp, base) ? std::optional<int64_t>(stamp) : std::nullopt;
    };
    FJoiner->Add(std::string_view(reinterpret_cast<const char*>(FRead->data), FRead->size),
                 known(FRead->pts), known(FRead->dts), now);
    av_packet_unref(FRead);
    for (TPictureUnit& picture : FJoiner->Finished()) {
      FLastPictureAt = now;
      QueuePicture(picture);
    }
    FJoiner->Finished().clear();
  } else if (in == FVideoIn || (in == FAudioIn && !FAdts)) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
      av_packet_unref(FRead);
      return 0;
    }
    av_packet_move_ref(packet, FRead);
    if (in == FAudioIn) {
      packet->flags |= AV_PKT_FLAG_KEY;
    } else {
      FLastPictureAt = now;
      const AVCodecDescriptor* codec = avcodec_descriptor_get(stream->codecpar->codec_id);
      if (codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY)) packet->flags |= AV_PKT_FLAG_KEY;
    }
    Queue(packet, now);
  } else if (in == FAudioIn) {
    QueueAdts(FRead, now);
    av_packet_unref(FRead);
  } else {
    av_packet_unref(FRead);
  }
  return 0;
}

void TRecording::DropReady() {
  for (TReady& unit : FReady) av_packet_free(&unit.Packet);
  FReady.clear();
  FReadyBytes = 0;
}

void TRecording::AwaitKeyframe() {
  const AVCodecParameters* video = FIn->streams[FVideoIn]->codecpar;
  const std::string_view announced(reinterpret_cast<const char*>(video->extradata),
                                   video->extradata ? static_cast<size_t>(video->extradata_size) : 0);
  for (;;) {
    while (!FReady.empty()) {
      TReady unit = FReady.front();
      FReady.pop_front();
      FReadyBytes -= static_cast<size_t>(unit.Packet->size);
      AVPacket* packet = unit.Packet;
      if (packet->stream_index == FVideoIn && (packet->flags & AV_PKT_FLAG_KEY)) {
        if (!FJoiner) {
          FFirst = unit;
          return;
        }
        // The parameter sets that come with the keyframe win over those the
        // session description announced: those may be cut short, damaged
        // or of another configuration.
        FParameterSets = ChooseParameterSets(
            std::string_view(reinterpret_cast<const char*>(packet->data), packet->size), announced,
            video->codec_id == AV_CODEC_ID_HEVC);
        if (!FParameterSets.empty()) {
          FFirst = unit;
          return;
        }
        FKeyframeWithoutSets = true;
      }
      // Sound from before the first keyframe has no picture to go with.
      av_packet_free(&packet);
    }
    const int code = Pull();
    if (code < 0) throw Error(FailureOf(code, msg::kNoFirstFrame));
  }
}

void TRecording::RequireDecodable() const {
  const AVCodecID id = FIn->streams[FVideoIn]->codecpar->codec_id;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC && id != AV_CODEC_ID_MJPEG)
    throw Error(msg::StepFailed(msg::kPhotoStepFailed,
                                msg::PhotoFormatNotDecoded(avcodec_get_name(id)),
                                FSettings.ShownUrl));
}

TStreamPhoto TRecording::PhotoOfFirst() {
  const AVCodecParameters* video = FIn->streams[FVideoIn]->codecpar;
  const TPictureCodec codec = video->codec_id == AV_CODEC_ID_H264   ? TPictureCodec::H264
                              : video->codec_id == AV_CODEC_ID_HEVC ? TPictureCodec::H265
                                                                    : TPictureCodec::Mjpeg;
  const AVPacket* picture = FFirst.Packet;
  try {
    const TDecodedPhoto decoded = PhotoOfPicture(
        codec, FParameterSets,
        std::string_view(reinterpret_cast<const char*>(picture->data), picture->size));
    TStreamPhoto photo;
    photo.Jpeg = decoded.Jpeg;
    photo.Width = decoded.Width;
    photo.Height = decoded.Height;
    photo.Format = avcodec_get_name(video->codec_id);
    return photo;
  } catch (const Error& e) {
    throw Error(msg::StepFailed(msg::kPhotoStepFailed, e.what(), FSettings.ShownUrl));
  }
}

void TRecording::AwaitAudioFormat() {
  // The header of an MP4 or Matroska file needs the format of ADTS sound,
  // which only its frames tell: they are waited for a little beyond the
  // keyframe, what comes meanwhile kept for the file.
  constexpr auto kLongest = std::chrono::milliseconds(1500);
  constexpr size_t kMostHeld = size_t{16} << 20;
  // Ended well before the start limit: a read cut off by the limit would
  // leave the connection in the middle of a packet.
  const TClock::time_point until =
      std::min(TClock::now() + kLongest, FDeadline - std::chrono::milliseconds(500));
  while (FAdts && FAdtsConfig.AudioSpecificConfig.empty() && TClock::now() < until &&
         FReadyBytes < kMostHeld && FReady.size() < 10000) {
    const int code = Pull();
    if (code < 0) {
      if (FInterrupt != TInterrupt::Silence) throw Error(FailureOf(code, msg::kNoFirstFrame));
      FInterrupt = TInterrupt::None;
      break;
    }
  }
}

void TRecording::FindPictureSize(const AVPacket* keyframe, AVCodecParameters* out) {
  if (out->width > 0 && out->height > 0) return;
  if (out->codec_id == AV_CODEC_ID_MJPEG) {
    const TFrameSize size =
        JpegFrameSize(std::string_view(reinterpret_cast<const char*>(keyframe->data), keyframe->size));
    out->width = size.Width;
    out->height = size.Height;
  } else if (AVCodecParserContext* parser = av_parser_init(out->codec_id)) {
    // The parser reads the sequence header from the extradata, or from the
    // keyframe itself, as a decoder would.
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (context && avcodec_parameters_to_context(context, out) >= 0) {
      parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
      uint8_t* frame = nullptr;
      int frameSize = 0;
      av_parser_parse2(parser, context, &frame, &frameSize, keyframe->data, keyframe->size,
                       keyframe->pts, keyframe->dts, 0);
      out->width = parser->width > 0 ? parser->width : context->width;
      out->height = parser->height > 0 ? parser->height : context->height;
    }
    avcodec_free_context(&context);
    av_parser_close(parser);
  }
}

int TRecording::WriteOutput(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<TRecording*>(opaque);
  try {
    self->FPart.Write(std::string_view(reinterpret_cast<const char*>(buffer), size));
    self->FBytes += static_cast<uint64_t>(size);
    return size;
  } catch (const std::exception& e) {
    if (self->FOutputFailure.empty()) self->FOutputFailure = e.what();
    return AVERROR(EIO);
  }
}

int64_t TRecording::SeekOutput(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TRecording*>(opaque);
  try {
    if (whence & AVSEEK_SIZE) return static_cast<int64_t>(self->FPart.Size());
    return self->FPart.Seek(offset, whence & ~AVSEEK_FORCE);
  } catch (const std::exception& e) {
    if (self->FOutputFailure.empty()) self->FOutputFailure = e.what();
    return AVERROR(EIO);
  }
}

// Replaces a stream's extradata with bytes of our own.
bool SetExtradata(AVCodecParameters* par, std::string_view bytes) {
  av_freep(&par->extradata);
  par->extradata_size = 0;
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

void TRecording::CreateOutput() {
  bool guessed = false;
  const TClipContainer container = ClipContainerFor(FSettings.FileName, guessed);
  if (guessed) WriteLog("Video file", msg::ClipInMatroska(FSettings.FileName), TLogLevel::llInfo);
  const char* format = container == TClipContainer::FragmentedMp4 ? "mp4" : "matroska";
  if (avformat_alloc_output_context2(&FOut, nullptr, format, nullptr) < 0 || !FOut)
    throw Error(msg::kNoMemoryForClip);

  // The video, and the audio where the container takes its format.
  const AVCodecParameters* video = FIn->streams[FVideoIn]->codecpar;
  if (avformat_query_codec(FOut->oformat, video->codec_id, FF_COMPLIANCE_NORMAL) != 1)
    throw Error(msg::VideoFormatNotInContainer(
        avcodec_get_name(video->codec_id),
        container == TClipContainer::FragmentedMp4 ? "MP4" : "Matroska", FSettings.FileName));
  std::vector<int> kept{FVideoIn};
  if (FAudioIn >= 0) {
    const AVCodecID audio = FIn->streams[FAudioIn]->codecpar->codec_id;
    const bool fits = container == TClipContainer::FragmentedMp4 ? audio == AV_CODEC_ID_AAC
                                                                 : MatroskaTakes(FOut, audio);
    if (FAdts && FAdtsConfig.AudioSpecificConfig.empty()) {
      WriteLog("Video file", msg::AudioFormatUnknown(FSettings.FileName), TLogLevel::llInfo);
    } else if (fits) {
      kept.push_back(FAudioIn);
    } else {
      WriteLog("Video file", msg::AudioLeftOut(avcodec_get_name(audio), FSettings.FileName, format),
               TLogLevel::llInfo);
    }
  }
  for (const int in : kept) {
    AVStream* stream = avformat_new_stream(FOut, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, FIn->streams[in]->codecpar) < 0)
      throw Error(msg::kNoMemoryForClip);
    AVCodecParameters* par = stream->codecpar;
    par->codec_tag = 0;
    stream->time_base = FIn->streams[in]->time_base;
    if (in == FVideoIn) {
      if (!FParameterSets.empty() && !SetExtradata(par, FParameterSets))
        throw Error(msg::kNoMemoryForClip);
      FindPictureSize(FFirst.Packet, par);
      if (par->width <= 0 || par->height <= 0)
        throw Error(msg::UnknownFrameSize(FSettings.ShownUrl));
    } else if (FAdts) {
      if (!SetExtradata(par, FAdtsConfig.AudioSpecificConfig)) throw Error(msg::kNoMemoryForClip);
      par->sample_rate = FAdtsConfig.SampleRate;
      av_channel_layout_uninit(&par->ch_layout);
      av_channel_layout_default(&par->ch_layout, FAdtsConfig.Channels);
      par->frame_size = 1024;
    }
    FOutIndex[in] = stream->index;
  }

  FPart = TPartFile(FSettings.FileName);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferSize));
  FOut->pb = buffer ? avio_alloc_context(buffer, kOutputBufferSize, 1, this, nullptr,
                                         &TRecording::WriteOutput, &TRecording::SeekOutput)
                    : nullptr;
  if (!FOut->pb) {
    av_free(buffer);
    throw Error(msg::kNoMemoryForClip);
  }
  FOut->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
  FOut->flush_packets = 1;
  FOut->max_interleave_delta = kInterleaveUs;
  AVDictionary* options = nullptr;
  if (container == TClipContainer::FragmentedMp4) {
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentDuration, 0);
  } else {
    // Clusters as short as MP4's fragments, for the same reason.
    av_dict_set(&options, "cluster_time_limit", kClusterDuration, 0);
  }
  const int code = avformat_write_header(FOut, &options);
  av_dict_free(&options);
  if (code < 0) {
    throw Error(
        FOutputFailure.empty()
            ? msg::CannotStartClipFile(FSettings.FileName,
                                       msg::WithLibraryLine(LibraryErrorText(code), FLibraryLine))
            : FOutputFailure);
  }
  FHeaderWritten = true;
}

int64_t TRecording::VideoClipTime(const AVPacket* packet, TClock::time_point arrival) {
  const AVRational base = FIn->streams[FVideoIn]->time_base;
  const std::optional<int64_t> camera =
      packet->dts != AV_NOPTS_VALUE ? CameraTime(packet->dts, base) : CameraTime(packet->pts, base);
  int64_t clipUs = 0;
  if (FVideoFrames > 0) {
    const int64_t arrivalStep =
        std::chrono::duration_cast<std::chrono::microseconds>(arrival - FLastVideoArrival).count();
    // The camera's own step where it is a step forward of a sane size; the
    // arrival clock where its time stands still, runs backwards or jumps
    // (restarted, stepped, or none at all).
    int64_t step = std::max<int64_t>(arrivalStep, kLeastStepUs);
    if (camera && FLastVideoCameraUs) {
      const int64_t cameraStep = *camera - *FLastVideoCameraUs;
      if (cameraStep > 0 && cameraStep <= kLargestGapUs) step = cameraStep;
    }
    clipUs = FLastVideoUs + step;
    if (arrivalStep > FLongestGapUs) {
      FLongestGapUs = arrivalStep;
      FLongestGapAtUs = FLastVideoUs;
    }
  } else if (camera) {
    FVideoStartCameraUs = *camera;
  }
  if (camera) FLastVideoCameraUs = camera;
  FLastVideoArrival = arrival;
  return clipUs;
}

std::optional<int64_t> TRecording::AudioClipTime(const AVPacket* packet) {
  const AVRational base = FIn->streams[packet->stream_index]->time_base;
  const std::optional<int64_t> camera =
      packet->dts != AV_NOPTS_VALUE ? CameraTime(packet->dts, base) : CameraTime(packet->pts, base);
  if (!camera) return std::nullopt;
  // The sound starts on the picture's clock (the camera's streams share
  // it); where it strays from the picture by more than a jump, it is put
  // back beside it.
  if (!FAudioShiftUs) FAudioShiftUs = -FVideoStartCameraUs;
  int64_t clipUs = *camera + *FAudioShiftUs;
  if (clipUs > FLastVideoUs + kLargestGapUs || clipUs < FLastVideoUs - kLargestGapUs) {
    FAudioShiftUs = FLastVideoUs - *camera;
    clipUs = FLastVideoUs;
  }
  return clipUs;
}

bool TRecording::Write(TReady& unit) {
  AVPacket* packet = unit.Packet;
  const int in = packet->stream_index;
  if (in < 0 || in >= static_cast<int>(FOutIndex.size()) || FOutIndex[in] < 0) return true;
  const AVRational inBase = FIn->streams[in]->time_base;
  AVStream* out = FOut->streams[FOutIndex[in]];
  int64_t clipUs = 0;
  int64_t compositionUs = 0;
  if (in == FVideoIn) {
    clipUs = VideoClipTime(packet, unit.Arrival);
    // Presentation after decoding, where the camera tells both.
    const auto pts = CameraTime(packet->pts, inBase);
    const auto dts = CameraTime(packet->dts, inBase);
    if (pts && dts && *pts - *dts > 0 && *pts - *dts <= kLargestGapUs) compositionUs = *pts - *dts;
    if (std::chrono::microseconds(clipUs) >= FSettings.MaxDuration) {
      Finish(msg::ClipAtMaxDuration(FSettings.MaxDuration.count()));
      return false;
    }
    FLastVideoUs = clipUs;
    if (FLive) FLive->Offer(packet->data, static_cast<size_t>(packet->size),
                            (packet->flags & AV_PKT_FLAG_KEY) != 0);
  } else {
    const std::optional<int64_t> audioUs = AudioClipTime(packet);
    // Sound from before the first keyframe, or of no time at all.
    if (!audioUs || *audioUs < 0) return true;
    clipUs = *audioUs;
  }
  if (FBytes + static_cast<uint64_t>(packet->size) > FSettings.MaxBytes) {
    Finish(msg::ClipAtMaxSize(FSettings.MaxBytes));
    return false;
  }
  // Strictly growing decoding times, presentation never before decoding.
  int64_t dts = av_rescale_q(clipUs, kMicroseconds, out->time_base);
  int64_t pts = av_rescale_q(clipUs + compositionUs, kMicroseconds, out->time_base);
  int64_t& last = FLastDts[in];
  if (last != AV_NOPTS_VALUE && dts <= last) dts = last + 1;
  pts = std::max(pts, dts);
  last = dts;
  packet->dts = dts;
  packet->pts = pts;
  packet->duration = av_rescale_q(packet->duration, inBase, out->time_base);
  packet->stream_index = out->index;
  packet->pos = -1;
  const int code = av_interleaved_write_frame(FOut, packet);
  if (code < 0) {
    Finish(FOutputFailure.empty() ? msg::CannotWriteClip(FPart.PartName(), LibraryErrorText(code))
                                  : FOutputFailure);
    return false;
  }
  if (in == FVideoIn) ++FVideoFrames;
  return true;
}

void TRecording::Record() {
  const TClock::time_point backstop = TClock::now() + FSettings.MaxDuration + kLongestOverrun;
  FLastPictureAt = TClock::now();
  TReady first = FFirst;
  FFirst = TReady();
  const bool going = Write(first);
  av_packet_free(&first.Packet);
  if (!going) return;
  bool heldWritten = false;
  for (;;) {
    while (!FReady.empty()) {
      TReady unit = FReady.front();
      FReady.pop_front();
      FReadyBytes -= static_cast<size_t>(unit.Packet->size);
      const bool on = Write(unit);
      av_packet_free(&unit.Packet);
      if (!on) return;
    }
    if (!heldWritten) {
      // The first round writes what was queued before (the seconds held, up
      // to tens of MiB): the time it takes is not the camera's silence.
      heldWritten = true;
      FLastPictureAt = std::max(FLastPictureAt, TClock::now());
    }
    if (TClock::now() > backstop) {
      Finish(msg::ClipAtMaxDuration(FSettings.MaxDuration.count()));
      return;
    }
    // The camera must send a whole picture within the silence limit: sound,
    // or the pieces of a picture that never ends, do not keep a clip going.
    FDeadline = FLastPictureAt + FSettings.SilenceLimit;
    const int code = Pull();
    if (code < 0) {
      // What is queued is whole; what was being joined is not, and goes.
      while (!FReady.empty()) {
        TReady unit = FReady.front();
        FReady.pop_front();
        FReadyBytes -= static_cast<size_t>(unit.Packet->size);
        const bool on = Write(unit);
        av_packet_free(&unit.Packet);
        if (!on) return;
      }
      Finish(FInterrupt == TInterrupt::Stop ? "" : FailureOf(code, msg::kRecordingInterrupted));
      return;
    }
  }
}

void TRecording::Finish(std::string failure) {
  // The file is finished whatever ended the clip; the camera's connection
  // is let go first so that a stop is prompt.
  avformat_close_input(&FIn);
  const int code = av_write_trailer(FOut);
  TClipOutcome outcome;
  outcome.Bytes = FBytes;
  outcome.VideoFrames = FVideoFrames;
  outcome.Seconds = static_cast<double>(FLastVideoUs) / AV_TIME_BASE;
  outcome.LongestGapSeconds = static_cast<double>(FLongestGapUs) / AV_TIME_BASE;
  outcome.GapAtSeconds = static_cast<double>(FLongestGapAtUs) / AV_TIME_BASE;
  outcome.DroppedPictures = FJoiner ? FJoiner->Dropped() : 0;
  if (code < 0 || !FOutputFailure.empty()) {
    // A file that could not be finished does not replace the old one: it
    // stays under its part's name.
    const std::string reason = FOutputFailure.empty() ? LibraryErrorText(code) : FOutputFailure;
    outcome.FileName = FPart.PartName();
    FPart = TPartFile();
    outcome.Failure = msg::ClipNotFinished(failure, reason, outcome.FileName);
  } else {
    try {
      FPart.Commit();
      outcome.FileName = FSettings.FileName;
      outcome.Failure = std::move(failure);
    } catch (const std::exception& e) {
      outcome.FileName = FPart.PartName();
      outcome.Failure = (failure.empty() ? "" : failure + "; ") + e.what();
    }
  }
  outcome.Failure = Masked(std::move(outcome.Failure));
  // A window shows why a clip ended on its own.
  if (FSettings.Live && !outcome.Failure.empty()) {
    try {
      FSettings.Live->SetEnded(outcome.Failure, outcome.Seconds);
    } catch (...) {
      // Out of memory for the window's text: the window says nothing.
    }
  }
  {
    std::lock_guard lock(FShared->Lock);
    FShared->Outcome = std::move(outcome);
  }
  FShared->Ended = true;
}

void TRecording::StartLive() {
  if (!FSettings.Live) return;
  FSettings.Live->SetStarted(TClock::now());
  const AVCodecID id = FIn->streams[FVideoIn]->codecpar->codec_id;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC && id != AV_CODEC_ID_MJPEG) {
    FSettings.Live->SetNoPicture(msg::LivePictureNotShown(avcodec_get_name(id)));
    return;
  }
  const TPictureCodec codec = id == AV_CODEC_ID_H264   ? TPictureCodec::H264
                              : id == AV_CODEC_ID_HEVC ? TPictureCodec::H265
                                                       : TPictureCodec::Mjpeg;
  try {
    FLive = std::make_unique<TLiveDecoder>(FSettings.Live, codec, FParameterSets);
  } catch (const std::exception& e) {
    // The clip records without its picture in the window.
    FSettings.Live->SetNoPicture(e.what());
  }
}

void TRecording::Started(const std::string& failure) {
  {
    std::lock_guard lock(FShared->Lock);
    FShared->Holding = false;
    FShared->StartFailure = failure;
    FShared->Answered = true;
  }
  FShared->Changed.notify_all();
}

void TRecording::Run() noexcept {
  tRecording = this;
  bool started = false;
  try {
    FRead = av_packet_alloc();
    if (!FRead) throw Error(msg::kNoMemoryForClip);
    Open();
    AwaitStreams();
    if (FHoldFor.count() > 0) Hold();
    if (FPhotoOnly) RequireDecodable();
    AwaitKeyframe();
    if (FPhotoOnly) {
      TStreamPhoto photo = PhotoOfFirst();
      {
        std::lock_guard lock(FShared->Lock);
        FShared->Photo = std::move(photo);
      }
      Started("");
      FShared->Ended = true;
      Release();
      tRecording = nullptr;
      return;
    }
    AwaitAudioFormat();
    CreateOutput();
    StartLive();
    started = true;
    Started("");
    Record();
  } catch (const std::exception& e) {
    if (!started) {
      FPart.Discard();
      Started(Masked(e.what()));
    } else {
      std::lock_guard lock(FShared->Lock);
      FShared->Outcome.Failure = Masked(e.what());
      FShared->Outcome.FileName = FPart.PartName();
      if (FSettings.Live) {
        try {
          FSettings.Live->SetEnded(FShared->Outcome.Failure,
                                   static_cast<double>(FLastVideoUs) / AV_TIME_BASE);
        } catch (...) {
          // Out of memory for the window's text: the window says nothing.
        }
      }
    }
  }
  FShared->Ended = true;
  Release();
  tRecording = nullptr;
}

void TRecording::Release() noexcept {
  FLive.reset();
  DropReady();
  av_packet_free(&FFirst.Packet);
  av_packet_free(&FRead);
  avformat_close_input(&FIn);
  if (FOut) {
    if (FOut->pb) {
      av_freep(&FOut->pb->buffer);
      avio_context_free(&FOut->pb);
    }
    avformat_free_context(FOut);
    FOut = nullptr;
  }
}

// The library's log lines, each to the recording of the thread that wrote it;
// of its trace lines, the RTSP requests sent and the answers' lines, which
// tell which step a camera left unanswered.
void LibraryLog(void*, int level, const char* format, va_list arguments) noexcept try {
  if (!tRecording) return;
  if (level > AV_LOG_WARNING) {
    const bool request = std::strncmp(format, "Sending:\n%s", 11) == 0;
    const bool reply = std::strncmp(format, "line='%s'", 9) == 0;
    if (!request && !reply) return;
    va_list copy;
    va_copy(copy, arguments);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    if (!text) return;
    if (request) {
      tRecording->NoteRequest(text);
    } else {
      tRecording->NoteReplyLine(text);
    }
    return;
  }
  char line[1024];
  int prefix = 0;
  av_log_format_line2(nullptr, level, format, arguments, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  tRecording->NoteLibraryLine(level, text);
} catch (...) {
  // Out of memory for a line of the log: the line is lost, nothing else.
}

void PrepareLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_max_alloc(kLargestLibraryAllocation);
    av_log_set_level(AV_LOG_TRACE);
    av_log_set_callback(&LibraryLog);
    avformat_network_init();
  });
}

}  // namespace

std::string WithoutSecrets(std::string text, const std::string& login,
                           const std::string& password) {
  constexpr std::string_view kMask = "********";
  const std::string secrets[] = {PercentEncoded(login) + ":" + PercentEncoded(password), password};
  for (const std::string& secret : secrets) {
    if (secret.size() < 2) continue;
    // The search goes on after each mask: a password of asterisks would
    // otherwise be found in its own mask without end.
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size()))
      text.replace(at, secret.size(), kMask);
  }
  return text;
}

TClipContainer ClipContainerFor(const std::string& fileName, bool& guessed) {
  const size_t dot = fileName.find_last_of('.');
  const size_t separator = fileName.find_last_of("/\\");
  std::string extension;
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
    extension = fileName.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  guessed = false;
  if (extension == ".mp4") return TClipContainer::FragmentedMp4;
  guessed = extension != ".mkv";
  return TClipContainer::Matroska;
}

bool ParseVideoTransport(const std::string& text, TVideoTransport& transport) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "auto" || lower.empty()) {
    transport = TVideoTransport::Auto;
  } else if (lower == "tcp") {
    transport = TVideoTransport::Tcp;
  } else if (lower == "udp") {
    transport = TVideoTransport::Udp;
  } else {
    return false;
  }
  return true;
}

TClipRecorder::TClipRecorder() = default;

bool TClipRecorder::IsRecording() const {
  return F && !F->Ended;
}

TClipRecorder::~TClipRecorder() {
  if (F) Stop();
}

void TClipRecorder::Start(const TClipSettings& settings) {
  if (F) throw Error(msg::kRecordingUnderway);
  PrepareLibrary();
  auto shared = std::make_shared<TShared>();
  auto recording = std::make_shared<TRecording>(settings, shared);
  TJoinableThread thread([recording = std::move(recording)] { recording->Run(); });
  {
    std::unique_lock lock(shared->Lock);
    shared->Changed.wait(lock, [&] { return shared->Answered; });
  }
  if (!shared->StartFailure.empty()) {
    // The thread has only its connection to let go: it is waited for, so
    // that nothing of it runs on after the failure is told.
    thread.Join();
    throw Error(shared->StartFailure);
  }
  F = std::move(shared);
  FThread = std::move(thread);
}

TStreamPhoto TakeStreamPhoto(const TClipSettings& settings) {
  PrepareLibrary();
  TClipSettings photo = settings;
  photo.KeepAudio = false;
  auto shared = std::make_shared<TClipRecorder::TShared>();
  auto recording = std::make_shared<TRecording>(photo, shared, true);
  TJoinableThread thread([recording = std::move(recording)] { recording->Run(); });
  {
    std::unique_lock lock(shared->Lock);
    shared->Changed.wait(lock, [&] { return shared->Answered; });
  }
  // The thread lets go of its connection and decoder before the answer.
  thread.Join();
  if (!shared->StartFailure.empty()) throw Error(shared->StartFailure);
  return std::move(shared->Photo);
}

struct TStreamHolder::TState {
  std::mutex Lock;
  bool Stop = false;
  std::shared_ptr<TCancelSource> Cancel = std::make_shared<TCancelSource>();
  // The recording that holds now; none while connecting or waiting.
  std::shared_ptr<TClipRecorder::TShared> Current;
};

namespace {

constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{30};
// Held this long, a connection counts as one that worked: the next pause
// after it is the first again.
constexpr std::chrono::seconds kWorkedFor{30};

void HoldStream(const std::shared_ptr<TStreamHolder::TState>& state,
                const TStreamHolder::TStreamSource& source, std::chrono::seconds seconds,
                size_t mostBytes) {
  std::chrono::seconds pause = kFirstRetry;
  for (;;) {
    std::string failure;
    const TClock::time_point began = TClock::now();
    try {
      TClipSettings settings = source(state->Cancel);
      settings.KeepAudio = true;  // the clip decides, when it takes over
      auto shared = std::make_shared<TClipRecorder::TShared>();
      {
        std::lock_guard lock(state->Lock);
        if (state->Stop) return;
        state->Current = shared;
      }
      TRecording recording(settings, shared, false, seconds, mostBytes);
      recording.Run();
      {
        std::lock_guard lock(state->Lock);
        if (state->Current == shared) state->Current.reset();
      }
      // Taken over by a clip: this thread was the clip's, which has ended.
      if (shared->Handed) return;
      std::lock_guard lock(shared->Lock);
      failure = shared->StartFailure.empty() ? shared->Outcome.Failure : shared->StartFailure;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (state->Cancel->Cancelled()) return;
    if (TClock::now() - began >= kWorkedFor) pause = kFirstRetry;
    WriteLog("Video", msg::HoldingRetry(failure, pause.count()), TLogLevel::llInfo);
    if (!state->Cancel->Sleep(pause)) return;
    pause = std::min(pause * 2, kLongestRetry);
  }
}

}  // namespace

TStreamHolder::TStreamHolder(TStreamSource source, std::chrono::seconds seconds, size_t mostBytes)
    : F(std::make_shared<TState>()) {
  PrepareLibrary();
  FThread = TJoinableThread([state = F, source = std::move(source), seconds, mostBytes] {
    HoldStream(state, source, seconds, mostBytes);
  });
}

TStreamHolder::~TStreamHolder() {
  {
    std::lock_guard lock(F->Lock);
    F->Stop = true;
    if (F->Current) F->Current->StopAsked = true;
  }
  F->Cancel->Cancel();
  FThread.Join();
}

double TStreamHolder::HeldSeconds() const {
  std::lock_guard lock(F->Lock);
  return F->Current ? static_cast<double>(F->Current->HeldMs.load()) / 1000 : 0;
}

uint64_t TStreamHolder::HeldBytes() const {
  std::lock_guard lock(F->Lock);
  return F->Current ? F->Current->HeldBytes.load() : 0;
}

bool TClipRecorder::StartFromHeld(const TClipSettings& settings, TStreamHolder& holder) {
  if (F) throw Error(msg::kRecordingUnderway);
  std::shared_ptr<TShared> shared;
  {
    std::lock_guard lock(holder.F->Lock);
    shared = holder.F->Current;
    if (!shared) return false;
    std::lock_guard held(shared->Lock);
    if (!shared->Holding || shared->Answered) return false;
    shared->ClipAsked = settings;
  }
  {
    std::unique_lock lock(shared->Lock);
    shared->Changed.wait(lock, [&] { return shared->Answered; });
  }
  {
    std::lock_guard lock(shared->Lock);
    // The holding failed before the clip could take it (the camera went
    // meanwhile): the holder goes on as it would, the clip starts anew.
    if (!shared->Handed) return false;
  }
  {
    // The holder lets go of the recording, which is the clip's now: its
    // end must not stop the clip.
    std::lock_guard lock(holder.F->Lock);
    holder.F->Current.reset();
  }
  // The holder's thread records the clip now, and ends with it.
  TJoinableThread thread = std::move(holder.FThread);
  if (!shared->StartFailure.empty()) {
    thread.Join();
    throw Error(shared->StartFailure);
  }
  F = std::move(shared);
  FThread = std::move(thread);
  return true;
}

TClipOutcome TClipRecorder::Stop() {
  const std::shared_ptr<TShared> shared = std::move(F);
  if (!shared) return {};
  shared->StopAsked = true;
  FThread.Join();
  // While the process ends on Windows the recording thread is gone already.
  if (ProcessIsExiting()) return {};
  std::lock_guard lock(shared->Lock);
  return shared->Outcome;
}

}  // namespace zorvane
