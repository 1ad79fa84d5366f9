#include "video/live_decoder.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "video/messages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zorvane {

namespace {

// Beyond 8K a picture is damage (as for photos).
constexpr int64_t kMostPixels = int64_t{8192} * 4352;
// Pictures waiting while one is decoded: more, and the decoder is behind.
constexpr size_t kMostWaiting = 2;

}  // namespace

struct TLiveDecoder::TState {
  AVCodecContext* Codec = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  SwsContext* Scale = nullptr;
  std::string ParameterSets;
  // What the scaler was made for.
  int SourceWidth = 0, SourceHeight = 0, SourceFormat = -1, Width = 0, Height = 0;
  bool FullRange = false;

  ~TState() {
    sws_freeContext(Scale);
    av_packet_free(&Packet);
    av_frame_free(&Frame);
    avcodec_free_context(&Codec);
  }
};

TLiveDecoder::TLiveDecoder(std::shared_ptr<TLiveFeed> feed, TPictureCodec codec,
                           std::string parameterSets)
    : FFeed(std::move(feed)), F(std::make_unique<TState>()) {
  const AVCodecID id = codec == TPictureCodec::H264   ? AV_CODEC_ID_H264
                       : codec == TPictureCodec::H265 ? AV_CODEC_ID_HEVC
                                                      : AV_CODEC_ID_MJPEG;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (!decoder) throw Error(msg::PictureNotDecoded("нет декодера " + std::string(avcodec_get_name(id))));
  F->Codec = avcodec_alloc_context3(decoder);
  F->Frame = av_frame_alloc();
  F->Packet = av_packet_alloc();
  if (!F->Codec || !F->Frame || !F->Packet) throw Error(msg::kNoMemoryForClip);
  // One thread (frame threads would hold pictures back), each picture out
  // as soon as it is in.
  F->Codec->thread_count = 1;
  F->Codec->max_pixels = kMostPixels;
  F->Codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
  F->Codec->flags2 |= AV_CODEC_FLAG2_FAST;
  if (avcodec_open2(F->Codec, decoder, nullptr) < 0)
    throw Error(msg::PictureNotDecoded("декодер не открылся"));
  F->ParameterSets = std::move(parameterSets);
  FThread = TJoinableThread([this] { Run(); });
}

TLiveDecoder::~TLiveDecoder() {
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  FThread.Join();
}

void TLiveDecoder::Offer(const uint8_t* data, size_t size, bool key) {
  std::lock_guard lock(FLock);
  ++FCounts.Offered;
  if (!FFeed->Watched() || FStop) {
    // Nobody watches: when somebody does again, decoding restarts at a key.
    FAwaitKey = true;
    FQueue.clear();
    return;
  }
  int boxWidth = 0, boxHeight = 0;
  FFeed->Box(boxWidth, boxHeight);
  if ((boxWidth <= 0 || boxHeight <= 0 || FFeed->Stale()) && !key) {
    // Nothing can be shown (a window made small to nothing), or the window
    // takes no pictures (its loop does not run): keyframes only.
    ++FCounts.Skipped;
    FAwaitKey = true;
    return;
  }
  if (key) {
    // A keyframe needs nothing before it: what still waits goes, the
    // newest wins.
    if (FQueue.size() >= kMostWaiting) {
      FCounts.Skipped += FQueue.size();
      FQueue.clear();
    }
    FAwaitKey = false;
  } else if (FAwaitKey || FQueue.size() >= kMostWaiting) {
    // Behind, or after a picture left out: the pictures that follow refer
    // to it, so none is decoded until the next keyframe.
    ++FCounts.Skipped;
    FAwaitKey = true;
    return;
  }
  try {
    FQueue.push_back(TWork{std::string(reinterpret_cast<const char*>(data), size), key});
  } catch (const std::bad_alloc&) {
    FAwaitKey = true;
    return;
  }
  FChanged.notify_one();
}

TLiveCounts TLiveDecoder::Counts() const {
  std::lock_guard lock(FLock);
  return FCounts;
}

void TLiveDecoder::Run() noexcept {
  for (;;) {
    TWork work;
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [&] { return FStop || !FQueue.empty(); });
      if (FStop) return;
      work = std::move(FQueue.front());
      FQueue.pop_front();
    }
    bool decoded = false;
    bool published = false;
    try {
      TState& s = *F;
      // The parameter sets go before the first picture decoded, and again
      // before each keyframe (a camera that sends them only in the
      // description sends them nowhere else).
      const std::string& front = work.Key ? s.ParameterSets : std::string();
      const size_t size = front.size() + work.Picture.size();
      if (size > 0 && size < static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE &&
          av_new_packet(s.Packet, static_cast<int>(size)) == 0) {
        if (!front.empty()) std::memcpy(s.Packet->data, front.data(), front.size());
        std::memcpy(s.Packet->data + front.size(), work.Picture.data(), work.Picture.size());
        if (work.Key) s.Packet->flags |= AV_PKT_FLAG_KEY;
        work.Picture = std::string();
        int boxWidth = 0, boxHeight = 0;
        FFeed->Box(boxWidth, boxHeight);
        // Shown at less than half its size, the picture loses the loop
        // filter's work in the scaling anyway: it is skipped (a third of
        // the decoding's cost).
        const bool small = s.Codec->width > 0 && boxWidth > 0 && s.Codec->width >= 2 * boxWidth &&
                           s.Codec->height >= 2 * boxHeight;
        s.Codec->skip_loop_filter = small ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
        const int sent = avcodec_send_packet(s.Codec, s.Packet);
        av_packet_unref(s.Packet);
        while (sent >= 0 && avcodec_receive_frame(s.Codec, s.Frame) == 0) {
          decoded = true;
          const AVFrame& frame = *s.Frame;
          // Never larger than the picture: the window enlarges it as it
          // paints.
          int width = 0, height = 0;
          FitInto(frame.width, frame.height, std::min(boxWidth, frame.width),
                  std::min(boxHeight, frame.height), width, height);
          if (width > 0 && height > 0) {
            const AVPixelFormat format = static_cast<AVPixelFormat>(frame.format);
            const bool fullRange = frame.color_range == AVCOL_RANGE_JPEG ||
                                   format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                                   format == AV_PIX_FMT_YUVJ444P;
            const bool changed = !s.Scale || s.SourceWidth != frame.width ||
                                 s.SourceHeight != frame.height || s.SourceFormat != frame.format ||
                                 s.Width != width || s.Height != height || s.FullRange != fullRange;
            if (changed) {
              sws_freeContext(s.Scale);
              s.Scale = sws_getContext(frame.width, frame.height, format, width, height,
                                       AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
              if (s.Scale) {
                const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
                sws_setColorspaceDetails(s.Scale, coefficients, fullRange ? 1 : 0, coefficients, 1,
                                         0, 1 << 16, 1 << 16);
              }
              s.SourceWidth = frame.width;
              s.SourceHeight = frame.height;
              s.SourceFormat = frame.format;
              s.Width = width;
              s.Height = height;
              s.FullRange = fullRange;
            }
            if (s.Scale) {
              TLivePicture picture;
              picture.Width = width;
              picture.Height = height;
              picture.Bgrx.resize(static_cast<size_t>(width) * height * 4);
              uint8_t* planes[4] = {picture.Bgrx.data(), nullptr, nullptr, nullptr};
              int strides[4] = {width * 4, 0, 0, 0};
              if (sws_scale(s.Scale, frame.data, frame.linesize, 0, frame.height, planes,
                            strides) == height) {
                FFeed->Publish(std::move(picture));
                published = true;
              }
            }
          }
          av_frame_unref(s.Frame);
        }
        if (sent < 0) {
          // What refers to the damaged picture waits for the next keyframe.
          std::lock_guard lock(FLock);
          ++FCounts.Failed;
          FAwaitKey = true;
        }
      }
    } catch (...) {
      // Out of memory for one picture: the next is tried.
    }
    std::lock_guard lock(FLock);
    if (decoded) ++FCounts.Decoded;
    if (published) ++FCounts.Published;
  }
}

}  // namespace zorvane
