// Figures of the clip recorder against rtsp-sim on loopback:
//   start   time from Start to the first keyframe in the file, against
//           Debian's ffmpeg copying the same stream (-c copy, first frame out),
//           and whether the clip's first picture is the source's first
//           (ffmpeg's framemd5 of both), over TCP and from a UDP-only server;
//   photo   a photo from a 1920x1080 H.264 stream (TakeStreamPhoto) against
//           ffmpeg's CLI making a JPEG of the stream's first picture: time,
//           the resident set's peak during the photo and where it is after;
//   floods  peak resident set while rtsp-hostile sends a fragment that
//           never ends, or a flood of tiny units, and how long a start
//           takes to give up when a flood brings no picture;
//   cpu     the process's CPU time per minute of a ~4 Mbit/s stream;
//   memory  growth of the resident set while it records;
//   soak    the same over a long recording (--soak SECONDS);
//   held    10 s of a ~4 Mbit/s stream held before a clip (TStreamHolder):
//           CPU and the resident set above the bytes held, against ffmpeg's
//           CLI keeping a ring of segments of the same stream; then a clip
//           started from them, and how long before its start it begins;
//   live    a 1920x1080 25 fps stream recorded alone, with its pictures
//           decoded and scaled for a 640x360 live window, and shown in the
//           real window on a virtual display: CPU and pictures a second.
//     clip_bench [--seconds N] [--soak SECONDS] [--live | --held]   (that part alone)
// Needs GStreamer's RTSP server (tools/rtsp-sim) and, for the comparison,
// ffmpeg on PATH.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "forms/forms.h"
#include "platform/event_loop.h"
#include "video/clip_recorder.h"
#include "video/live_feed.h"
#include "tests/support/build_paths.h"
#include "tests/support/rtsp_sim.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

double Since(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// rtsp-sim (Digest admin:secret) or rtsp-hostile on a free port; the
// benchmark cannot run without it.
struct TRtspSim : zorvane::testing::RtspSim {
  explicit TRtspSim(bool hostile = false) : RtspSim(hostile), address(Address()) {
    if (!Started()) {
      std::fprintf(stderr, "%s\n", Failure().c_str());
      std::exit(77);
    }
  }
  std::string address;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

zorvane::TClipSettings Settings(const TRtspSim& sim, const std::string& mount,
                                const std::string& file) {
  zorvane::TClipSettings settings;
  settings.Url = "rtsp://" + sim.address + mount;
  settings.ShownUrl = settings.Url;
  settings.Login = "admin";
  settings.Password = "secret";
  settings.FileName = file;
  settings.MaxDuration = std::chrono::hours(24);
  settings.MaxBytes = uint64_t{64} << 30;
  return settings;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The MD5 of the first picture ffmpeg decodes from a file or an RTSP
// address, or "" when it decodes none.
std::string FirstPicture(const std::string& source, const std::string& transport) {
  const std::string options = source.rfind("rtsp:", 0) == 0 ? "-rtsp_transport " + transport + " " : "";
  const std::string command = "ffmpeg -v error " + options + "-i '" + source +
                              "' -map 0:v:0 -frames:v 1 -f framemd5 - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string last;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    if (line[0] != '#') last = line;
  }
  pclose(pipe);
  const size_t comma = last.rfind(',');
  if (comma == std::string::npos) return "";
  std::string md5 = last.substr(comma + 1);
  md5.erase(std::remove_if(md5.begin(), md5.end(), [](char c) { return c == ' ' || c == '\n'; }),
            md5.end());
  return md5;
}

// Start to first frame of ours and of ffmpeg's CLI on one mount, and
// whether our clip begins at the source's first picture.
void CompareStart(const TRtspSim& sim, const std::string& mount, const std::string& transport,
                  const std::string& folder) {
  std::vector<double> ours, theirs;
  int same = 0, runs = 0;
  const std::string url = "rtsp://admin:secret@" + sim.address + mount;
  const std::string source = FirstPicture(url, transport);
  for (int i = 0; i < 5; ++i) {
    const std::string file = folder + "/start-" + std::to_string(i) + ".mp4";
    {
      zorvane::TClipRecorder recorder;
      const auto start = TClock::now();
      recorder.Start(Settings(sim, mount, file));
      ours.push_back(Since(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      recorder.Stop();
    }
    ++runs;
    if (!source.empty() && FirstPicture(file, transport) == source) ++same;
    const std::string command = "ffmpeg -v error -y -rtsp_transport " + transport + " -i " + url +
                                " -c copy -frames:v 1 " + folder + "/start-ffmpeg.mkv";
    const auto cliStart = TClock::now();
    if (std::system(command.c_str()) == 0) theirs.push_back(Since(cliStart));
  }
  std::printf("%s over %s: start to first frame %.3f s (median of 5)", mount.c_str(),
              transport.c_str(), Median(ours));
  if (!theirs.empty()) std::printf("; ffmpeg -c copy: %.3f s", Median(theirs));
  std::printf("; first picture the source's in %d of %d clips\n", same, runs);
}

// Photos from the 1080p stream: ours (the resident set sampled every 5 ms
// while it is taken) and ffmpeg's CLI, five of each.
void ComparePhoto(const TRtspSim& sim, const std::string& folder) {
  const std::string mount = "/h264-1080p";
  std::vector<double> ours, theirs;
  long before = ResidentKiB(), peak = before, after = before;
  size_t bytes = 0;
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> done{false};
    std::atomic<long> highest{ResidentKiB()};
    std::thread sampler([&] {
      while (!done) {
        highest = std::max(highest.load(), ResidentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto start = TClock::now();
    try {
      bytes = zorvane::TakeStreamPhoto(Settings(sim, mount, "")).Jpeg.size();
      ours.push_back(Since(start));
    } catch (const std::exception& error) {
      std::printf("photo failed: %s\n", error.what());
    }
    done = true;
    sampler.join();
    peak = std::max(peak, highest.load());
    after = ResidentKiB();
    const std::string command = "ffmpeg -v error -y -rtsp_transport tcp -i rtsp://admin:secret@" +
                                sim.address + mount + " -frames:v 1 " + folder + "/photo.jpg";
    const auto cliStart = TClock::now();
    if (std::system(command.c_str()) == 0) theirs.push_back(Since(cliStart));
  }
  if (ours.empty()) return;
  std::printf("photo from %s: %.3f s (median of 5), JPEG %zu bytes", mount.c_str(), Median(ours),
              bytes);
  if (!theirs.empty()) std::printf("; ffmpeg -frames:v 1 out.jpg: %.3f s", Median(theirs));
  std::printf("\nresident set around photos: %ld KiB before, peak %ld KiB (+%.1f MiB), %ld KiB after\n",
              before, peak, (peak - before) / 1024.0, after);
}

// Peak resident set while rtsp-hostile floods: the recorder started,
// then 10 s of the flood, sampled every 50 ms.
void FloodMemory(const std::string& mount, const std::string& folder) {
  static TRtspSim hostile(true);
  zorvane::TClipSettings settings = Settings(hostile, mount, folder + "/flood.mp4");
  settings.Login.clear();
  settings.Password.clear();
  const long before = ResidentKiB();
  long peak = before;
  zorvane::TClipRecorder recorder;
  recorder.Start(settings);
  const auto start = TClock::now();
  while (Since(start) < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peak = std::max(peak, ResidentKiB());
  }
  const auto stopStart = TClock::now();
  const zorvane::TClipOutcome outcome = recorder.Stop();
  std::printf("%s for 10 s: resident set %ld KiB before, peak %ld KiB (%.1f MiB); stop took %.3f s",
              mount.c_str(), before, peak, peak / 1024.0, Since(stopStart));
  if (!outcome.Failure.empty()) std::printf("; ended: %s", outcome.Failure.c_str());
  std::printf("\n");
}

// How long a start takes to give up at its 20 s limit while the camera
// floods tiny units and never sends a picture.
void StartLimitUnderFlood(const std::string& folder) {
  static TRtspSim hostile(true);
  zorvane::TClipSettings settings = Settings(hostile, "/sei-flood-first", folder + "/limit.mp4");
  settings.Login.clear();
  settings.Password.clear();
  zorvane::TClipRecorder recorder;
  const auto start = TClock::now();
  std::string failure;
  try {
    recorder.Start(settings);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  std::printf("start under a flood with no picture gave up after %.3f s (limit %.0f s): %s\n",
              Since(start), settings.StartLimit.count() / 1000.0,
              failure.empty() ? "started?" : failure.c_str());
}

// A child's CPU seconds and peak resident set (KiB) once it has ended.
void ChildUse(pid_t pid, double& cpu, long& peakKiB) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  peakKiB = usage.ru_maxrss;
}

void HeldSecondsCost(const TRtspSim& sim, const std::string& folder, int seconds) {
  const std::string mount = "/h264-4mbit";
  const long rssBefore = ResidentKiB();
  auto holder = std::make_unique<zorvane::TStreamHolder>(
      [&](const std::shared_ptr<zorvane::TCancelSource>&) { return Settings(sim, mount, ""); },
      std::chrono::seconds(10));
  const auto warm = TClock::now();
  while (holder->HeldSeconds() < 10 && Since(warm) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The CPU share of each 10 s: on a shared virtual machine a few of them
  // catch someone else's work, so the median is the figure, beside the range.
  const double cpuStart = CpuSeconds();
  const auto start = TClock::now();
  long rssPeak = 0;
  uint64_t heldBytes = 0;
  std::vector<double> shares;
  double windowCpu = cpuStart;
  auto windowStart = start;
  while (Since(start) < seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rss = ResidentKiB();
    if (rss > rssPeak) {
      rssPeak = rss;
      heldBytes = holder->HeldBytes();
    }
    if (Since(windowStart) >= 10) {
      const double now = CpuSeconds();
      shares.push_back(100 * (now - windowCpu) / Since(windowStart));
      windowCpu = now;
      windowStart = TClock::now();
    }
  }
  const double cpu = CpuSeconds() - cpuStart;
  const double wall = Since(start);
  const double held = holder->HeldSeconds();
  std::sort(shares.begin(), shares.end());
  const double median = shares.empty() ? 100 * cpu / wall : shares[shares.size() / 2];
  std::printf("held: %.1f s of %s held for %.0f s: %.2f %% of one core (median of %zu times "
              "10 s, %.2f to %.2f; %.2f over the whole); resident set %.1f MiB above the start "
              "at its peak, of which %.1f MiB the stream's bytes held (%.1f MiB above them)\n",
              held, mount.c_str(), wall, median, shares.size(),
              shares.empty() ? median : shares.front(), shares.empty() ? median : shares.back(),
              100 * cpu / wall, (rssPeak - rssBefore) / 1024.0, heldBytes / 1048576.0,
              (rssPeak - rssBefore) / 1024.0 - heldBytes / 1048576.0);
  // A clip from them: it begins the seconds held before its start.
  zorvane::TClipRecorder recorder;
  const auto call = TClock::now();
  const bool taken = recorder.StartFromHeld(Settings(sim, mount, folder + "/held.mkv"), *holder);
  const double startTook = Since(call);
  holder.reset();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double live = Since(call);
  const zorvane::TClipOutcome outcome = recorder.Stop();
  std::printf("held: a clip started from them (%s, the start took %.3f s): %.2f s long after "
              "%.2f s of recording, so it begins %.2f s before its start%s%s\n",
              taken ? "taken over" : "NOT taken", startTook, outcome.Seconds, live,
              outcome.Seconds - live, outcome.Failure.empty() ? "" : "; failed: ",
              outcome.Failure.c_str());
  // ffmpeg's CLI keeping a ring of 2 s segments of the same stream.
  const std::string url = "rtsp://admin:secret@" + sim.address + mount;
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url,
                                   "-c", "copy", "-f", "segment", "-segment_time", "2",
                                   "-segment_wrap", "6", "-t", std::to_string(seconds + 5),
                                   folder + "/ring%d.ts"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) {
    double ffmpegCpu = 0;
    long ffmpegPeak = 0;
    ChildUse(pid, ffmpegCpu, ffmpegPeak);
    std::printf("held: ffmpeg's CLI keeping a ring of 2 s segments for %d s: %.2f %% of one core "
                "(start included), peak resident set %.1f MiB\n",
                seconds + 5, 100 * ffmpegCpu / (seconds + 5), ffmpegPeak / 1024.0);
  }
}

// The live window's cost on the same stream, three ways: recorded alone;
// decoded and scaled for a 640x360 window (nobody paints); shown in the
// window itself, painted by this thread's loop (where a display can be had).
void LiveWindowCost(const TRtspSim& sim, const std::string& folder, int seconds) {
  const std::string mount = "/h264-1080p25";
  const char* modes[] = {"recorded alone", "decoded for a 640x360 window", "shown in the window"};
  for (int mode = 0; mode < 3; ++mode) {
    zorvane::TClipSettings settings = Settings(sim, mount, folder + "/live.mkv");
    std::shared_ptr<zorvane::TLiveFeed> feed;
    if (mode > 0) {
      feed = std::make_shared<zorvane::TLiveFeed>();
      feed->SetBox(640, 360);
      settings.Live = feed;
    }
    zorvane::TClipRecorder recorder;
    recorder.Start(settings);
    std::unique_ptr<zorvane::TLiveWindow> window;
    if (mode == 2) {
      try {
        window = zorvane::OpenLiveWindow("clip_bench", settings.FileName, feed);
      } catch (const std::exception& e) {
        std::printf("live, %s: no window (%s)\n", modes[mode], e.what());
        recorder.Stop();
        continue;
      }
    }
    const auto pass = [&](double span) {
      const auto until = TClock::now() + std::chrono::duration<double>(span);
      while (TClock::now() < until) {
        if (window) {
          zorvane::RunThreadEvents(std::chrono::milliseconds(100));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    };
    pass(3);  // past the start and the first keyframes
    const auto numberNow = [&]() -> uint64_t {
      if (!feed) return 0;
      // As the window's Take would: the newest picture's number.
      const auto picture = feed->Take();
      return picture ? picture->Number : 0;
    };
    const uint64_t firstNumber = numberNow();
    const double cpuStart = CpuSeconds();
    const auto start = TClock::now();
    pass(seconds);
    const double cpu = CpuSeconds() - cpuStart;
    const double wall = Since(start);
    const uint64_t pictures = numberNow() - firstNumber;
    window.reset();
    const zorvane::TClipOutcome outcome = recorder.Stop();
    std::printf("live, %s: %.1f %% of one core; %.1f pictures/s into the file", modes[mode],
                100 * cpu / wall, outcome.VideoFrames / std::max(outcome.Seconds, 1e-3));
    if (feed) std::printf(", %.1f pictures/s shown", pictures / wall);
    std::printf("%s%s\n", outcome.Failure.empty() ? "" : "; ended early: ", outcome.Failure.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int soak = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (option == "--soak") soak = std::atoi(argv[i + 1]);
  }
  bool liveOnly = false;
  bool heldOnly = false;
  for (int i = 1; i < argc; ++i) {
    liveOnly = liveOnly || std::string(argv[i]) == "--live";
    heldOnly = heldOnly || std::string(argv[i]) == "--held";
  }
  TRtspSim sim;
  const std::string folder = "/tmp/zorvane-clip-bench";
  std::system(("mkdir -p " + folder).c_str());
  if (heldOnly) {
    HeldSecondsCost(sim, folder, seconds);
    std::system(("rm -rf " + folder).c_str());
    return 0;
  }
  if (liveOnly) {
    LiveWindowCost(sim, folder, seconds);
    std::system(("rm -rf " + folder).c_str());
    return 0;
  }

  ComparePhoto(sim, folder);
  // Start to first frame: ours, then ffmpeg's, and the first picture.
  CompareStart(sim, "/h264", "tcp", folder);
  CompareStart(sim, "/h265", "tcp", folder);
  CompareStart(sim, "/udp/h264", "udp", folder);
  FloodMemory("/endless-fragment", folder);
  FloodMemory("/sei-flood", folder);
  StartLimitUnderFlood(folder);
  HeldSecondsCost(sim, folder, std::min(seconds, 30));
  LiveWindowCost(sim, folder, std::min(seconds, 20));

  // A ~4 Mbit/s stream for a while: CPU and memory.
  const int length = soak > 0 ? soak : seconds;
  zorvane::TClipRecorder recorder;
  recorder.Start(Settings(sim, "/h264-4mbit", folder + "/long.mkv"));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double cpuStart = CpuSeconds();
  const long rssStart = ResidentKiB();
  long rssPeak = rssStart;
  const auto start = TClock::now();
  while (Since(start) < length) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rssPeak = std::max(rssPeak, ResidentKiB());
  }
  const double cpu = CpuSeconds() - cpuStart;
  const double wall = Since(start);
  const long rssEnd = ResidentKiB();
  const zorvane::TClipOutcome outcome = recorder.Stop();
  std::printf("4 Mbit/s for %.0f s: %.2f s CPU, %.2f %% of one core; %.1f Mbit/s written\n", wall,
              cpu, 100 * cpu / wall, outcome.Bytes * 8 / outcome.Seconds / 1e6);
  std::printf("resident set: %ld KiB after 5 s, %ld KiB at the end (growth %ld KiB, peak %ld KiB)\n",
              rssStart, rssEnd, rssEnd - rssStart, rssPeak);
  if (!outcome.Failure.empty()) std::printf("ended early: %s\n", outcome.Failure.c_str());
  std::system(("rm -rf " + folder).c_str());
  return 0;
}
