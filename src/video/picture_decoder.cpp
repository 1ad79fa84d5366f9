/*
 * Turns one compressed picture of a stream into a JPEG photo and its size. Decode opens a fresh
 * single-threaded decoder, sends the parameter sets and the picture as one key packet, flushes,
 * and returns the first frame that has a size, rejecting damaged ones. EncodeJpeg scales that
 * frame to full-range 4:2:0 at the same size and encodes it with the MJPEG encoder at a fixed
 * quantizer. Each library object lives in a unique_ptr with its own free function, so a throw at
 * any step frees what was made.
 */
#include "video/picture_decoder.h"

#include <cstring>
#include <memory>

#include "common/error.h"
#include "video/messages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zorvane {

namespace {

// The largest picture decoded: beyond 8K (33 megapixels) a picture is damage.
constexpr int64_t kMostPixels = int64_t{8192} * 4352;
// The JPEG encoder's scale, 2 (best) to 31: 3 is about quality 90.
constexpr int kJpegScale = 3;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

// The library's free functions take the address of the pointer, so each deleter frees through its
// own copy of it.
struct TCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using TCodec = std::unique_ptr<AVCodecContext, TCodecFree>;
using TFrame = std::unique_ptr<AVFrame, TFrameFree>;
using TPacket = std::unique_ptr<AVPacket, TPacketFree>;

// A null result from an allocation becomes the photo's out-of-memory error.
template <typename T>
T Checked(T made) {
  if (!made) throw Error(msg::kNoMemoryForStreamPhoto);
  return made;
}

TPacket PacketOf(std::string_view front, std::string_view body) {
  TPacket packet(Checked(av_packet_alloc()));
  const size_t size = front.size() + body.size();
  // The packet's int size plus the library's padding must not pass INT32_MAX: a larger total
  // throws instead of wrapping.
  if (size > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE ||
      av_new_packet(packet.get(), static_cast<int>(size)) < 0)
    throw Error(msg::kNoMemoryForStreamPhoto);
  if (!front.empty()) std::memcpy(packet->data, front.data(), front.size());
  if (!body.empty()) std::memcpy(packet->data + front.size(), body.data(), body.size());
  packet->flags |= AV_PKT_FLAG_KEY;
  return packet;
}

// The first picture the decoder gives for the one packet.
TFrame Decode(TPictureCodec codec, std::string_view parameterSets, std::string_view picture) {
  // Any codec but H264 and H265 is decoded as MJPEG.
  const AVCodecID id = codec == TPictureCodec::H264   ? AV_CODEC_ID_H264
                       : codec == TPictureCodec::H265 ? AV_CODEC_ID_HEVC
                                                      : AV_CODEC_ID_MJPEG;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (!decoder) throw Error(msg::PictureNotDecoded("нет декодера " + std::string(avcodec_get_name(id))));
  TCodec context(Checked(avcodec_alloc_context3(decoder)));
  // One picture: no threads of the decoder's own, no waiting for more.
  context->thread_count = 1;
  context->max_pixels = kMostPixels;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (const int code = avcodec_open2(context.get(), decoder, nullptr); code < 0)
    throw Error(msg::PictureNotDecoded(ErrorText(code)));
  const TPacket packet = PacketOf(parameterSets, picture);
  TFrame frame(Checked(av_frame_alloc()));
  // EAGAIN is let through: the frames are drained below either way.
  int sent = avcodec_send_packet(context.get(), packet.get());
  if (sent < 0 && sent != AVERROR(EAGAIN)) throw Error(msg::PictureNotDecoded(ErrorText(sent)));
  // The flush makes the decoder give up a picture it holds back, and receive end with AVERROR_EOF
  // once nothing is left.
  avcodec_send_packet(context.get(), nullptr);
  for (;;) {
    const int code = avcodec_receive_frame(context.get(), frame.get());
    // A picture the decoder had to patch up (slices lost on the way) is
    // not a photo of the scene.
    if (code == 0 && (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)))
      throw Error(msg::PictureNotDecoded("кадр пришёл повреждённым"));
    if (code == 0 && frame->width > 0 && frame->height > 0) return frame;
    // A frame without a size is dropped and the next is asked for.
    if (code == 0) {
      av_frame_unref(frame.get());
      continue;
    }
    if (code == AVERROR_EOF) throw Error(msg::PictureNotDecoded("декодер не выдал кадра"));
    throw Error(msg::PictureNotDecoded(ErrorText(code)));
  }
}

std::string EncodeJpeg(const AVFrame& picture) {
  const int width = picture.width;
  const int height = picture.height;
  TFrame full(Checked(av_frame_alloc()));
  // Allocated at the source's size in the format the encoder is opened with below.
  full->format = AV_PIX_FMT_YUVJ420P;
  full->width = width;
  full->height = height;
  if (av_frame_get_buffer(full.get(), 0) < 0) throw Error(msg::kNoMemoryForStreamPhoto);
  // Full-range 4:2:0, as a baseline JPEG holds it.
  std::unique_ptr<SwsContext, TScaleFree> scale(sws_getContext(
      width, height, static_cast<AVPixelFormat>(picture.format), width, height,
      AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scale)
    throw Error(msg::PhotoNotEncoded(
        std::string("формат точек ") +
        (av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture.format))
             ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture.format))
             : "?")));
  // The source's range as the picture says it (formats of their own say
  // full range too); the JPEG's is full.
  const AVPixelFormat format = static_cast<AVPixelFormat>(picture.format);
  const bool fullRange = picture.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
  const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  // The destination is full range; brightness 0, contrast and saturation 1 << 16, which is 1.0 in
  // the library's 16.16 fixed point.
  sws_setColorspaceDetails(scale.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                           1 << 16, 1 << 16);
  // sws_scale returns the rows it wrote; fewer than the picture's height throws.
  if (sws_scale(scale.get(), picture.data, picture.linesize, 0, height, full->data,
                full->linesize) != height)
    throw Error(msg::PhotoNotEncoded("пересчёт точек не удался"));

  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!encoder) throw Error(msg::PhotoNotEncoded("нет кодера JPEG"));
  TCodec context(Checked(avcodec_alloc_context3(encoder)));
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUVJ420P;
  context->color_range = AVCOL_RANGE_JPEG;
  // The encoder needs a time base to open; with a single frame at pts 0 its value does not show in
  // the output.
  context->time_base = AVRational{1, 25};
  context->thread_count = 1;
  // With QSCALE the quantizer comes from global_quality: FF_QP2LAMBDA times 3 fixes it at scale 3.
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->global_quality = FF_QP2LAMBDA * kJpegScale;
  if (const int code = avcodec_open2(context.get(), encoder, nullptr); code < 0)
    throw Error(msg::PhotoNotEncoded(ErrorText(code)));
  // The frame carries the same lambda, since qscale encoding reads the quality of each frame.
  full->quality = context->global_quality;
  full->pts = 0;
  if (const int code = avcodec_send_frame(context.get(), full.get()); code < 0)
    throw Error(msg::PhotoNotEncoded(ErrorText(code)));
  // Flushed so the one packet is ready for the single receive that follows.
  avcodec_send_frame(context.get(), nullptr);
  TPacket packet(Checked(av_packet_alloc()));
  if (const int code = avcodec_receive_packet(context.get(), packet.get()); code < 0)
    throw Error(msg::PhotoNotEncoded(ErrorText(code)));
  // Copied out before the packet is freed on return.
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
}

}  // namespace

TDecodedPhoto PhotoOfPicture(TPictureCodec codec, std::string_view parameterSets,
                             std::string_view picture) {
  // An empty picture is rejected before any decoder is made.
  if (picture.empty()) throw Error(msg::PictureNotDecoded("пустой кадр"));
  const TFrame frame = Decode(codec, parameterSets, picture);
  TDecodedPhoto photo;
  // The size comes from the decoded frame, for MJPEG as well as for the others.
  photo.Width = frame->width;
  photo.Height = frame->height;
  // The camera's own JPEG, once it is known to decode: nothing is lost.
  photo.Jpeg = codec == TPictureCodec::Mjpeg ? std::string(picture) : EncodeJpeg(*frame);
  return photo;
}

}  // namespace zorvane
