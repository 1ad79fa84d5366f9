// The FFmpeg the build links: every part the recorder needs, and its headers
// and libraries from the same build.
#include "video/video_engine.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "tests/support/build_paths.h"
#include "video/clip_recorder.h"
#include "video/frame_size.h"
#include "video/live_decoder.h"
#include "video/live_feed.h"
#include "video/picture_decoder.h"
#include "video/stream_units.h"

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

namespace joining {

using namespace std::string_literals;
using zorvane::TPictureJoiner;
const std::string kStart = "\x00\x00\x00\x01"s;
const auto kNow = std::chrono::steady_clock::time_point();
// H.264 units: parameter sets, an IDR slice and a non-IDR slice whose
// first_mb_in_slice is 0 (the first bit after the header set), a slice
// further into the same picture (that bit clear), an SEI.
const std::string kSps = kStart + "\x67\x42\x00\x1E\xAB\x40"s;
const std::string kPps = kStart + "\x68\xCE\x38\x80"s;
const std::string kIdr = kStart + "\x65\x88\x84\x00"s;
const std::string kSlice = kStart + "\x41\x9A\x02\x03"s;
const std::string kSecondSlice = kStart + "\x41\x5A\x02\x03"s;
const std::string kSei = kStart + "\x06\x05\x01\xAA\x80"s;

std::vector<zorvane::TPictureUnit> Feed(TPictureJoiner& joiner,
                                         std::initializer_list<std::pair<std::string, int64_t>> packets) {
  for (const auto& [bytes, pts] : packets) joiner.Add(bytes, pts, std::nullopt, kNow);
  std::vector<zorvane::TPictureUnit> out(joiner.Finished().begin(), joiner.Finished().end());
  joiner.Finished().clear();
  return out;
}

}  // namespace joining

// A picture is whole once the next begins: at a unit that leads a picture,
// at a first slice, or at a new time; fragments join the unit before them.
TEST(PictureJoiner, PicturesFromTheClientsPackets) {
  using namespace joining;
  TPictureJoiner joiner(false, 1 << 20);
  auto pictures = Feed(joiner, {{kSps, 0}, {kPps, 0}, {kIdr, 0}, {"\x11\x22"s, 0},
                                {kSlice, 3000}, {kSecondSlice, 3000}, {kSei, 6000}, {kSlice, 6000},
                                {kSlice, 9000}});
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0].Data, kSps + kPps + kIdr + "\x11\x22"s);
  EXPECT_TRUE(pictures[0].Key);
  EXPECT_EQ(pictures[0].Pts, 0);
  EXPECT_EQ(pictures[1].Data, kSlice + kSecondSlice);
  EXPECT_FALSE(pictures[1].Key);
  EXPECT_EQ(pictures[2].Data, kSei + kSlice);
  EXPECT_EQ(pictures[2].Pts, 6000);

  // Time that stands still: the slices alone tell the pictures apart.
  TPictureJoiner still(false, 1 << 20);
  pictures = Feed(still, {{kIdr, 7}, {kSlice, 7}, {kSecondSlice, 7}, {kSlice, 7}, {kSlice, 7}});
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[1].Data, kSlice + kSecondSlice);

  // A fragment before any unit began has nothing to join.
  TPictureJoiner late(false, 1 << 20);
  EXPECT_TRUE(Feed(late, {{"\x33\x44"s, 0}, {kIdr, 0}, {kSlice, 1}}).size() == 1);
}

// A picture that outgrows its cap is dropped whole and what follows it
// belongs to it; the joiner never holds much more than its cap, also for a
// picture that never ends and for units that lead no picture.
TEST(PictureJoiner, HostileStreamsStayBounded) {
  using namespace joining;
  const size_t cap = 64 * 1024;
  TPictureJoiner joiner(false, cap);
  const std::string fragment(1400, '\x5A');
  joiner.Add(kIdr, 0, std::nullopt, kNow);
  for (int i = 0; i < 1000; ++i) joiner.Add(fragment, 0, std::nullopt, kNow);
  auto pictures = Feed(joiner, {{kSlice, 0}, {kSlice, 3000}});
  ASSERT_EQ(pictures.size(), 1u) << "the oversized picture is dropped, the next one kept";
  EXPECT_EQ(pictures[0].Data, kSlice);
  EXPECT_EQ(joiner.Dropped(), 1u);

  // A flood of SEI that never reaches a picture.
  TPictureJoiner flood(false, cap);
  for (int i = 0; i < 300000; ++i) flood.Add(kSei, i / 100, std::nullopt, kNow);
  EXPECT_TRUE(flood.Finished().empty());
  pictures = Feed(flood, {{kIdr, 9}, {kSlice, 10}});
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_LE(pictures[0].Data.size(), (size_t{1} << 20) + kIdr.size());

  // A picture just under a cap that is no power of two holds no more than the cap.
  const size_t odd = 100000;
  TPictureJoiner near(false, odd);
  near.Add(kIdr, 0, std::nullopt, kNow);
  for (size_t held = kIdr.size(); held + fragment.size() <= odd; held += fragment.size())
    near.Add(fragment, 0, std::nullopt, kNow);
  pictures = Feed(near, {{kSlice, 3000}});
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_GT(pictures[0].Data.size(), odd - fragment.size());
  EXPECT_LE(pictures[0].Data.capacity(), odd);
}

// H.265: VPS, SPS and PPS lead an IRAP picture; the first-slice flag
// begins the next.
TEST(PictureJoiner, H265Pictures) {
  using namespace joining;
  const std::string vps = kStart + "\x40\x01\x0C\x01\xFF\xFF"s;
  const std::string sps = kStart + "\x42\x01\x01\x01\x60\x00"s;
  const std::string pps = kStart + "\x44\x01\xC1\x72"s;
  const std::string idr = kStart + "\x26\x01\xAF\x10"s;   // IDR_W_RADL, first slice
  const std::string trail = kStart + "\x02\x01\xD0\x10"s; // TRAIL_R, first slice
  TPictureJoiner joiner(true, 1 << 20);
  const auto pictures = Feed(joiner, {{vps, 0}, {sps, 0}, {pps, 0}, {idr, 0}, {trail, 0}, {trail, 0}});
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(pictures[0].Key);
  EXPECT_EQ(pictures[0].Data, vps + sps + pps + idr);
  EXPECT_FALSE(pictures[1].Key);
}

// The header's parameter sets: the keyframe's own where it has them, the
// announced ones only where sound, none when a kind is missing from both.
TEST(PictureJoiner, ParameterSetsForTheHeader) {
  using namespace joining;
  const std::string cutSps = kStart + "\x67\x42\x00"s;
  const std::string junkSps = kStart + "\x67" + std::string(200000, '\x11');
  const std::string otherSps = kStart + "\x67\x4D\x00\x28\xAB\x40"s;
  const struct {
    std::string inBand, announced, chosen;
    const char* what;
  } cases[] = {
      {kSps + kPps + kIdr, otherSps + kPps, kSps + kPps, "the keyframe's own win"},
      {kIdr, kSps + kPps, kSps + kPps, "announced ones where the keyframe has none"},
      {kIdr, kSps, "", "announced SPS alone"},
      {kPps + kIdr, kSps, kSps + kPps, "each kind from where it is"},
      {kIdr, cutSps + kPps, "", "an announced SPS cut short"},
      {kIdr, kSps + junkSps + kPps, "", "an announced set larger than any"},
      {kSps + kPps + kIdr, kSps + junkSps + kPps, kSps + kPps, "damaged announcement, sound keyframe"},
      {kSps + kSps + kPps + kIdr, "", kSps + kPps, "a set repeated is kept once"},
      {"", "", "", "nothing"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zorvane::ChooseParameterSets(c.inBand, c.announced, false), c.chosen) << c.what;

  // A keyframe that brings tens of thousands of different PPS: no more are
  // kept than ids tell apart (256), in the time of one pass.
  std::string many = kSps, first;
  for (unsigned i = 0; i < 60000; ++i) {
    const std::string pps = kStart + "\x68"s + static_cast<char>(1 + i % 255) +
                            static_cast<char>(1 + i / 255 % 255) + "\x80"s;
    many += pps;
    if (i < 256) first += pps;
  }
  EXPECT_EQ(zorvane::ChooseParameterSets(many + kIdr, "", false), kSps + first);
}

// ADTS frames come out raw, their format as MP4 keeps it.
TEST(PictureJoiner, AacOutOfAdts) {
  using namespace std::string_literals;
  // AAC LC, 16 kHz (index 8), mono; frame length 7 + payload.
  const auto frame = [](const std::string& payload) {
    const size_t length = 7 + payload.size();
    const std::string header = "\xFF\xF1\x60"s + static_cast<char>(0x40 | ((length >> 11) & 3)) +
             static_cast<char>((length >> 3) & 0xFF) + static_cast<char>(((length & 7) << 5) | 0x1F) +
             "\xFC"s;
    return header + payload;
  };
  const std::string packet = frame("abc") + frame("defgh") + frame("ij").substr(0, 8);
  zorvane::TAdtsConfig config;
  std::vector<std::string> frames;
  EXPECT_TRUE(zorvane::SplitAdts(packet, config, [&](std::string_view f, int) {
    frames.emplace_back(f);
  }));
  EXPECT_EQ(frames, (std::vector<std::string>{"abc", "defgh"})) << "the cut third frame is left";
  EXPECT_EQ(config.SampleRate, 16000);
  EXPECT_EQ(config.Channels, 1);
  EXPECT_EQ(config.AudioSpecificConfig, "\x14\x08"s);
  EXPECT_FALSE(zorvane::SplitAdts("\x00\x01\x02\x03\x04\x05\x06"s, config,
                                  [](std::string_view, int) {}));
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

// A key picture made a photo: a camera's H.264 and H.265 keyframes (their
// parameter sets in front) decode at their size into a JPEG, a Motion JPEG
// frame is handed on as it came; bytes that are no picture fail, saying so.
TEST(PhotoOfPicture, KeyPicturesAndDamage) {
  const auto read = [](const char* name) {
    std::ifstream in(std::string(ZORVANE_SOURCE_DIR) + "/fuzz/seeds/video/" + name,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string jpeg = read("frame.jpg");
  const zorvane::TFrameSize jpegSize = zorvane::JpegFrameSize(jpeg);
  const struct {
    zorvane::TPictureCodec codec;
    std::string picture;
    int width, height;
  } good[] = {{zorvane::TPictureCodec::H264, read("keyframes.h264"), 64, 48},
              {zorvane::TPictureCodec::H265, read("keyframes.h265"), 64, 48},
              {zorvane::TPictureCodec::Mjpeg, jpeg, jpegSize.Width, jpegSize.Height}};
  for (const auto& c : good) {
    ASSERT_FALSE(c.picture.empty());
    const zorvane::TDecodedPhoto photo = zorvane::PhotoOfPicture(c.codec, "", c.picture);
    EXPECT_EQ(photo.Width, c.width);
    EXPECT_EQ(photo.Height, c.height);
    EXPECT_EQ(zorvane::JpegFrameSize(photo.Jpeg).Width, c.width);
    EXPECT_EQ(photo.Jpeg.compare(0, 2, "\xFF\xD8"), 0);
  }
  EXPECT_EQ(zorvane::PhotoOfPicture(zorvane::TPictureCodec::Mjpeg, "", jpeg).Jpeg, jpeg);
  const struct {
    zorvane::TPictureCodec codec;
    std::string picture;
  } bad[] = {{zorvane::TPictureCodec::H264, ""},
             {zorvane::TPictureCodec::H264, std::string(4000, '\x5A')},
             {zorvane::TPictureCodec::H265, "\0\0\0\1\x26\x01" + std::string(100, '\xAF')},
             {zorvane::TPictureCodec::Mjpeg, jpeg.substr(0, 300)}};
  for (const auto& c : bad) {
    try {
      zorvane::PhotoOfPicture(c.codec, "", c.picture);
      ADD_FAILURE() << "a photo from " << c.picture.size() << " bytes of damage";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("кадр видеопотока"), std::string::npos) << e.what();
    }
  }
}

// The live window's pictures: a picture fitted into the window's area keeps
// its proportions; the decoder publishes the stream's pictures at that size
// while a window watches, and decodes nothing once it has gone.
TEST(LivePictures, FittedDecodedAndLeftWhenNobodyWatches) {
  const struct {
    int width, height, boxWidth, boxHeight, fitWidth, fitHeight;
  } fits[] = {{1920, 1080, 640, 360, 640, 360}, {320, 240, 640, 360, 480, 360},
              {1920, 1080, 640, 600, 640, 360}, {100, 10000, 640, 360, 3, 360},
              {10000, 1, 640, 360, 640, 1},     {1920, 1080, 0, 360, 0, 0},
              {0, 1080, 640, 360, 0, 0}};
  // A wake that could not be posted is given again with the next picture.
  {
    zorvane::TLiveFeed feed;
    int calls = 0;
    feed.SetWake([&] { return ++calls > 1; });
    feed.Publish(zorvane::TLivePicture{});
    feed.Publish(zorvane::TLivePicture{});
    feed.Publish(zorvane::TLivePicture{});
    EXPECT_EQ(calls, 2);
  }
  for (const auto& f : fits) {
    int width = -1, height = -1;
    zorvane::FitInto(f.width, f.height, f.boxWidth, f.boxHeight, width, height);
    EXPECT_EQ(width, f.fitWidth) << f.width << "x" << f.height << " in " << f.boxWidth;
    EXPECT_EQ(height, f.fitHeight) << f.width << "x" << f.height << " in " << f.boxWidth;
  }

  std::ifstream in(std::string(ZORVANE_SOURCE_DIR) + "/fuzz/seeds/video/keyframes.h264",
                   std::ios::binary);
  const std::string keyframes(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(keyframes.empty());
  const auto bytes = reinterpret_cast<const uint8_t*>(keyframes.data());
  auto feed = std::make_shared<zorvane::TLiveFeed>();
  feed->SetBox(32, 32);  // the stream is 64x48
  std::atomic<int> wakes{0};
  feed->SetWake([&] {
    ++wakes;
    return true;
  });
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  {
    zorvane::TLiveDecoder decoder(feed, zorvane::TPictureCodec::H264, "");
    decoder.Offer(bytes, keyframes.size(), true);
    ASSERT_TRUE(waitFor([&] { return decoder.Counts().Published > 0; }));
    const auto picture = feed->Take();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width, 32);
    EXPECT_EQ(picture->Height, 24);
    EXPECT_EQ(picture->Bgrx.size(), size_t{32} * 24 * 4);
    EXPECT_GE(wakes.load(), 1);
    // Pictures not taken wake the window once: the newest wins.
    const int before = wakes.load();
    decoder.Offer(bytes, keyframes.size(), true);
    decoder.Offer(bytes, keyframes.size(), true);
    ASSERT_TRUE(waitFor([&] { return decoder.Counts().Decoded >= 3; }));
    EXPECT_EQ(wakes.load(), before + 1);
    EXPECT_GT(feed->Take()->Number, picture->Number);

    // Behind (a long picture being decoded while more come): pictures are
    // left out, and what follows them up to the next keyframe too.
    std::string many;
    for (int i = 0; i < 40; ++i) many += keyframes;
    const zorvane::TLiveCounts before2 = decoder.Counts();
    decoder.Offer(reinterpret_cast<const uint8_t*>(many.data()), many.size(), true);
    for (int i = 0; i < 20; ++i) decoder.Offer(bytes + 100, 50, false);
    EXPECT_GE(decoder.Counts().Skipped - before2.Skipped, 1u);
    ASSERT_TRUE(waitFor([&] { return decoder.Counts().Decoded > before2.Decoded; }));

    // A window made small to nothing: keyframes only, and nothing shown.
    feed->SetBox(0, 0);
    const zorvane::TLiveCounts hidden = decoder.Counts();
    decoder.Offer(bytes + 100, 50, false);
    EXPECT_EQ(decoder.Counts().Skipped, hidden.Skipped + 1);
    feed->SetBox(32, 32);

    // The window closed: nothing is copied or decoded, and a picture after
    // it is no keyframe is left until one comes.
    feed->SetWake({});
    const zorvane::TLiveCounts closed = decoder.Counts();
    decoder.Offer(bytes, keyframes.size(), true);
    decoder.Offer(bytes, 100, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(decoder.Counts().Decoded, closed.Decoded);
    EXPECT_EQ(decoder.Counts().Offered, closed.Offered + 2);
  }
  // Damage decodes to nothing and ends nothing.
  zorvane::TLiveDecoder damaged(feed, zorvane::TPictureCodec::H265, "");
  feed->SetWake([] { return true; });
  const std::string noise(5000, '\x5A');
  damaged.Offer(reinterpret_cast<const uint8_t*>(noise.data()), noise.size(), true);
  damaged.Offer(bytes, keyframes.size(), true);
  EXPECT_TRUE(waitFor([&] { return damaged.Counts().Offered == 2; }));
}
