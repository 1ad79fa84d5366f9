// Feeds arbitrary bytes to the photo from a stream's picture: what starts as
// a JPEG to the Motion JPEG path, anything else as an H.264 and as an H.265
// key picture (parameter sets in front taken from the bytes' first half).
// FFmpeg's decoders are not instrumented; the code around them is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "video/picture_decoder.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto attempt = [](TPictureCodec codec, std::string_view sets, std::string_view picture) {
    try {
      const TDecodedPhoto photo = PhotoOfPicture(codec, sets, picture);
      if (photo.Jpeg.empty() || photo.Width <= 0 || photo.Height <= 0) __builtin_trap();
    } catch (const Error&) {
    }
  };
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xD8') {
    attempt(TPictureCodec::Mjpeg, {}, bytes);
    return 0;
  }
  attempt(TPictureCodec::H264, {}, bytes);
  attempt(TPictureCodec::H265, bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2));
  return 0;
}
