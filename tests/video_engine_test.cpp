// The FFmpeg the build links: every part the recorder needs, and its headers
// and libraries from the same build.
#include "video/video_engine.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/threads.h"
#include "video/clip_recorder.h"
#include "video/frame_size.h"

extern "C" {
#include <libavformat/version.h>
#include <libavutil/macros.h>
}

#include <gtest/gtest.h>

namespace {

TEST(VideoEngine, LinkedFFmpegHasEveryPartTheRecorderNeeds) {
  EXPECT_EQ(zorvane::MissingVideoParts(), "");
}

TEST(VideoEngine, VersionIsTheLinkedLibraryOfTheHeadersBuiltAgainst) {
  const std::string version = zorvane::VideoEngineVersion();
  EXPECT_EQ(version.rfind("FFmpeg ", 0), 0u) << version;
  const std::string headers = "libavformat " AV_STRINGIFY(LIBAVFORMAT_VERSION);
  EXPECT_NE(version.find(headers), std::string::npos) << version << " vs " << headers;
}

// A JPEG's picture size comes from its first start-of-frame segment, past
// other segments and fill bytes; anything else gives none, never a read
// past the end.
TEST(VideoEngine, PictureSizeOfAnMjpegFrame) {
  using namespace std::string_literals;
  const std::string soi = "\xFF\xD8"s;
  const std::string app0 = "\xFF\xE0\x00\x04\xAB\xCD"s;
  const std::string sof0 = "\xFF\xC0\x00\x0B\x08\x01\xE0\x02\x80\x03\x01\x22\x00"s;  // 640x480
  const std::string sof2 = "\xFF\xC2\x00\x0B\x08\x00\x10\x00\x20\x03\x01\x22\x00"s;  // 32x16
  const std::string dht = "\xFF\xC4\x00\x05\x00\x10\x20"s;
  const std::string sos = "\xFF\xDA\x00\x02"s;
  const struct {
    std::string bytes;
    int width, height;
  } cases[] = {
      {soi + app0 + sof0, 640, 480},
      {soi + dht + "\xFF\xFF"s + sof2, 32, 16},  // DHT is not a frame; fill before a marker
      {soi + "\xFF\xD0"s + sof0, 640, 480},      // a marker without a length
      {soi + sos + sof0, 0, 0},                  // scan data before any frame header
      {soi + app0 + sof0.substr(0, 8), 0, 0},    // cut inside the frame header
      {soi + "\xFF\xE0\x00\x01"s + sof0, 0, 0},  // a length shorter than itself
      {soi + "\xFF\xE0\xFF\xFF"s, 0, 0},         // a length past the end
      {soi + "\xFF\xC0\x00\x0B\x08\x00\x00\x02\x80\x03\x01"s, 0, 0},  // no height
      {"\x89PNG\r\n"s, 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    const zorvane::TFrameSize size = zorvane::JpegFrameSize(c.bytes);
    EXPECT_EQ(size.Width, c.width) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(size.Height, c.height) << ::testing::PrintToString(c.bytes);
  }
}

// Parameter sets, SEI and delimiters alone are no picture; a slice is.
TEST(VideoEngine, PacketsThatCarryAPicture) {
  using namespace std::string_literals;
  const std::string sc = "\x00\x00\x01"s;
  const struct {
    std::string bytes;
    bool hevc, picture;
  } cases[] = {
      {sc + "\x67\x42" + sc + "\x68\xCE", false, false},  // SPS, PPS
      {"\x00"s + sc + "\x09\xF0", false, false},           // an access unit delimiter
      {sc + "\x06\x05" + sc + "\x65\x88", false, true},   // SEI, then an IDR slice
      {sc + "\x41\x9A", false, true},                       // a non-IDR slice
      {sc + "\x40\x01" + sc + "\x42\x01" + sc + "\x44\x01", true, false},  // VPS SPS PPS
      {sc + "\x26\x01\xAF", true, true},                   // an IDR_W_RADL slice
      {sc + "\x4E\x01\x05", true, false},                  // prefix SEI
      {"\x00\x00\x00\x02\x65\x88"s, false, true},       // no start code: taken as a picture
      {sc, false, false},                                      // a start code and nothing else
  };
  for (const auto& c : cases)
    EXPECT_EQ(zorvane::CarriesPicture(c.bytes, c.hevc), c.picture) << ::testing::PrintToString(c.bytes);
}

TEST(VideoEngine, ContainerByTheFilesExtension) {
  using zorvane::TClipContainer;
  const struct {
    const char* name;
    TClipContainer container;
    bool guessed;
  } cases[] = {
      {"/var/clips/gate.mp4", TClipContainer::FragmentedMp4, false},
      {"C:\\Clips\\ВЕСЫ.MP4", TClipContainer::FragmentedMp4, false},
      {"scale.mkv", TClipContainer::Matroska, false},
      {"scale.avi", TClipContainer::Matroska, true},
      {"clips.mp4/scale", TClipContainer::Matroska, true},  // the folder's dot is not the file's
      {"scale", TClipContainer::Matroska, true},
  };
  for (const auto& c : cases) {
    bool guessed = !c.guessed;
    EXPECT_EQ(zorvane::ClipContainerFor(c.name, guessed), c.container) << c.name;
    EXPECT_EQ(guessed, c.guessed) << c.name;
  }
}

TEST(VideoEngine, SecretsLeftOutOfMessages) {
  const struct {
    const char* text;
    const char* login;
    const char* password;
    const char* shown;
  } cases[] = {
      {"rtsp://admin:p%40ss@cam/x: p@ss refused", "admin", "p@ss",
       "rtsp://********@cam/x: ******** refused"},
      // Passwords of asterisks, found again in the masks put in their place:
      // each is masked once, and the masking ends.
      {"rtsp://cam/x?password=********: 401", "admin", "**",
       "rtsp://cam/x?password=********************************: 401"},
      {"** and ********* end", "u", "********", "** and ********* end"},
      {"a b c", "admin", "b", "a b c"},  // one character would mask half the text
      {"nothing to hide", "", "", "nothing to hide"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zorvane::WithoutSecrets(c.text, c.login, c.password), c.shown) << c.text;
}

// The recorder's thread: once Join has returned it has ended, so a process
// that exits right after a stop finds none of our threads still letting go
// of the library.
TEST(RecorderThread, JoinReturnsWithTheThreadGone) {
  const auto threads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  };
  if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task here";
  const size_t before = threads();
  std::atomic<int> done{0};
  const auto work = [&done](int ms) {
    return [&done, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ++done;
      throw std::runtime_error("ends only this work");
    };
  };
  zorvane::TJoinableThread thread(work(100));
  thread = zorvane::TJoinableThread(work(600));  // the first is waited for before it is replaced
  EXPECT_EQ(done, 1);
  thread.Join();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(threads(), before);
  thread.Join();  // nothing left to wait for
}

}  // namespace
