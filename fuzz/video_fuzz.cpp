// Feeds arbitrary bytes to what the recorder reads itself of a camera's
// stream: the header of an MJPEG frame, for the picture size the file's
// header needs; H.264 and H.265 packets (the input cut in pieces at each
// 0xFF byte, each read as both) joined into pictures, and their parameter
// sets; ADTS frames; and the choice of a clip's container by its file name.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "video/clip_recorder.h"
#include "video/frame_size.h"
#include "video/stream_units.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TFrameSize frame = JpegFrameSize(bytes);
  if ((frame.Width > 0) != (frame.Height > 0)) __builtin_trap();
  for (const bool hevc : {false, true}) {
    TPictureJoiner joiner(hevc, 4096);
    std::string_view rest = bytes;
    int64_t time = 0;
    while (!rest.empty()) {
      const size_t cut = rest.find('\xFF');
      const std::string_view packet = rest.substr(0, cut);
      joiner.Add(packet, time++ / 3, std::nullopt, std::chrono::steady_clock::time_point());
      rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
    }
    for (const TPictureUnit& picture : joiner.Finished()) {
      if (picture.Data.size() > 4096) __builtin_trap();
      ChooseParameterSets(picture.Data, bytes, hevc);
    }
  }
  TAdtsConfig config;
  SplitAdts(bytes, config, [&](std::string_view frame, int) {
    if (frame.data() < bytes.data() || frame.data() + frame.size() > bytes.data() + bytes.size())
      __builtin_trap();
  });
  bool guessed = false;
  ClipContainerFor(std::string(bytes.substr(0, 256)), guessed);
  return 0;
}
