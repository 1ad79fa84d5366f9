// One coded picture of a camera's stream made into a JPEG photo: decoded by
// FFmpeg's H.264, H.265 or Motion JPEG decoder at the stream's size, and
// encoded as a baseline JPEG. Runs on the caller's thread, bounded by the
// picture's size: the recorder's thread calls it once per photo.
#pragma once

#include <string>
#include <string_view>

namespace zorvane {

enum class TPictureCodec { H264, H265, Mjpeg };

struct TDecodedPhoto {
  std::string Jpeg;
  int Width = 0;
  int Height = 0;
};

// picture: a key picture (Annex B for H.264 and H.265, with parameterSets
// put in front of it; a whole JPEG image for Motion JPEG). A Motion JPEG
// picture that decodes is handed on as the camera made it. Throws Error with
// the reason when the picture does not decode or the JPEG cannot be made.
TDecodedPhoto PhotoOfPicture(TPictureCodec codec, std::string_view parameterSets,
                             std::string_view picture);

}  // namespace zorvane
