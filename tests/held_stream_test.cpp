// The stream held before a clip, against rtsp-sim on loopback: the cap
// shortens what is held by whole groups of pictures, a clip started from it
// begins with what is held, and the holder ends promptly whatever it waits
// for (a camera that never answers, a pause between attempts).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/error.h"
#include "tests/support/build_paths.h"
#include "tests/support/process.h"
#include "tests/support/rtsp_sim.h"
#include "video/clip_recorder.h"

namespace zorvane {
namespace {

using TClock = std::chrono::steady_clock;

TClipSettings Stream(const std::string& address, const std::string& mount) {
  TClipSettings settings;
  settings.Url = "rtsp://" + address + mount;
  settings.ShownUrl = settings.Url;
  settings.Login = "admin";
  settings.Password = "secret";
  return settings;
}

double Since(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// A clip whose start answered true opens in ffprobe, every packet read.
void ExpectReadable(const std::string& path) {
  const testing::RunResult probe = testing::RunProgram(
      "/usr/bin/python3", {std::string(ZORVANE_SOURCE_DIR) + "/tests/clip_probe.py", path}, {}, 60);
  EXPECT_EQ(probe.exitCode, 0) << path << ": " << probe.output;
}

TEST(StreamHolder, TheCapShortensWhatIsHeldAndAClipBeginsWithIt) {
  testing::RtspSim sim;
  if (!sim.Started()) GTEST_SKIP() << "skipped: " << sim.Failure();
  // About 0.5 MB a second, a keyframe a second: 10 s asked, 1 MiB allowed.
  const size_t cap = size_t{1} << 20;
  auto holder = std::make_unique<TStreamHolder>(
      [&](const std::shared_ptr<TCancelSource>&) { return Stream(sim.Address(), "/h264-4mbit"); },
      std::chrono::seconds(10), cap);
  double most = 0;
  uint64_t mostBytes = 0;
  const auto start = TClock::now();
  while (Since(start) < 8) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    most = std::max(most, holder->HeldSeconds());
    mostBytes = std::max(mostBytes, holder->HeldBytes());
  }
  EXPECT_LE(mostBytes, cap);
  EXPECT_GT(most, 0.5);
  EXPECT_LT(most, 4.0);
  const double held = holder->HeldSeconds();

  testing::TempDir folder;
  TClipSettings clip = Stream("nowhere", "/ignored");  // the holder's address wins
  clip.FileName = folder.path() + "/held.mkv";
  TClipRecorder recorder;
  const auto call = TClock::now();
  ASSERT_TRUE(recorder.StartFromHeld(clip, *holder));
  EXPECT_LT(Since(call), 1.0);
  holder.reset();  // spent: letting it go leaves the clip recording
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(recorder.IsRecording());
  const double live = Since(call);
  const TClipOutcome outcome = recorder.Stop();
  EXPECT_EQ(outcome.Failure, "");
  EXPECT_EQ(outcome.FileName, clip.FileName);
  // What was held, then what came after the start.
  EXPECT_NEAR(outcome.Seconds, held + live, 1.2) << held << " s held, " << live << " s live";
  ExpectReadable(clip.FileName);
}

TEST(StreamHolder, AClipShorterThanWhatIsHeldGoesOnPastItsStart) {
  testing::RtspSim sim;
  if (!sim.Started()) GTEST_SKIP() << "skipped: " << sim.Failure();
  // 5 s held of a keyframe a second; the clip may last 2 s: it begins at
  // most a second (and a group) before its start, never ends on the held.
  auto holder = std::make_unique<TStreamHolder>(
      [&](const std::shared_ptr<TCancelSource>&) { return Stream(sim.Address(), "/h264-4mbit"); },
      std::chrono::seconds(5));
  const auto start = TClock::now();
  while (holder->HeldSeconds() < 4 && Since(start) < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GE(holder->HeldSeconds(), 4);

  testing::TempDir folder;
  TClipSettings clip = Stream("nowhere", "/ignored");
  clip.FileName = folder.path() + "/short.mp4";
  clip.MaxDuration = std::chrono::seconds(2);
  TClipRecorder recorder;
  const auto call = TClock::now();
  ASSERT_TRUE(recorder.StartFromHeld(clip, *holder));
  holder.reset();
  while (recorder.IsRecording() && Since(call) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double ended = Since(call);
  const TClipOutcome outcome = recorder.Stop();
  EXPECT_GT(ended, 0.6) << "the clip ended on what was held";
  EXPECT_NEAR(outcome.Seconds, 2.0, 0.5);
  ExpectReadable(clip.FileName);
}

TEST(StreamHolder, EndsPromptlyWhateverItWaitsFor) {
  // A camera that takes the connection and never answers; a source that
  // fails (the holder then waits to try again).
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string quiet = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const struct {
    const char* what;
    TStreamHolder::TStreamSource source;
  } cases[] = {
      {"a camera that never answers",
       [&](const std::shared_ptr<TCancelSource>&) { return Stream(quiet, "/h264"); }},
      {"a pause between attempts",
       [](const std::shared_ptr<TCancelSource>&) -> TClipSettings {
         throw Error("камера недоступна");
       }},
  };
  for (const auto& c : cases) {
    auto holder = std::make_unique<TStreamHolder>(c.source, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(holder->HeldSeconds(), 0) << c.what;
    const auto start = TClock::now();
    holder.reset();
    EXPECT_LT(Since(start), 0.5) << c.what;
  }
  close(silent);
}

}  // namespace
}  // namespace zorvane
