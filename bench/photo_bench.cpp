// 500 photos as bytes ("ПолучитьФотоснимок" with "URIфотоснимка" set) through
// the add-in loaded in this process, next to libcurl fetching the same URL 500
// times into memory with a new connection each time. The 200 KiB JPEG is served by
// lighttpd, started here on loopback.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "onvif/soap_transport.h"
#include "tools/zorvane/host.h"
#include "tests/support/build_paths.h"

// Declared here because posix_spawnp takes the environment explicitly, and passing it lets
// lighttpd inherit this process's environment.
extern char** environ;

namespace {

// Each timed iteration fetches this many photos, so one reported time covers all of them, and the
// "photos" counter shows the count beside it.
constexpr int kPhotos = 500;

// Gets a loopback port from the kernel and returns its number after closing the socket, so
// lighttpd can bind the same port afterwards.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address was value-initialized, so its port is zero and the kernel picks a free one, which
  // getsockname then reads back.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A valid JPEG of about 200 KiB: the simulator's image with comment segments after its start.
std::string BigJpeg() {
  std::ifstream in(std::string(ZORVANE_SOURCE_DIR) + "/tools/camera-sim/snapshot.jpg", std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  const std::string image = data.str();
  std::string out = image.substr(0, 2);
  // Each pass adds a segment of 4 header bytes plus length filler bytes. With a 30000-byte image,
  // three passes add 60000, 60000 and 54786 filler bytes, and the result is 204798 bytes, 2 short
  // of 200 KiB, because the image's own start marker is dropped at the end.
  while (out.size() + image.size() + 4 < 200 * 1024) {
    // The cap keeps each segment's 16-bit length field, which counts its own two bytes, within
    // range.
    const size_t length = std::min<size_t>(60000, 200 * 1024 - out.size() - image.size() - 4);
    out += "\xFF\xFE";
    // JPEG segment lengths are big-endian and include the two length bytes, hence the added 2.
    out += static_cast<char>((length + 2) >> 8);
    out += static_cast<char>((length + 2) & 0xFF);
    out += std::string(length, 'z');
  }
  // The image's first two bytes, its start marker, are skipped because out already begins with
  // them, so the filler segments come right after the start marker and before the image's own
  // segments.
  return out + image.substr(2);
}

// lighttpd serving the padded JPEG from a temporary folder. A pid of zero or less means the spawn
// failed, and each benchmark then skips.
struct Server {
  pid_t pid = -1;
  std::string url;
  std::string dir;
  size_t bytes = 0;

  Server() {
    char path[] = "/tmp/zorvane-photo-bench-XXXXXX";
    dir = mkdtemp(path);
    const std::string image = BigJpeg();
    bytes = image.size();
    // The temporary stream is flushed and closed at the end of the statement, so the image is
    // complete on disk before lighttpd starts.
    std::ofstream(dir + "/snap.jpg", std::ios::binary) << image;
    const int port = FreePort();
    std::ofstream(dir + "/lighttpd.conf")
        << "server.document-root = \"" << dir << "\"\n"
        << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
        << "mimetype.assign = (\".jpg\" => \"image/jpeg\")\n";
    std::string conf = dir + "/lighttpd.conf";
    std::vector<char*> argv = {const_cast<char*>("lighttpd"), const_cast<char*>("-D"),
                               const_cast<char*>("-f"), conf.data(), nullptr};
    // The -D flag keeps lighttpd in the foreground, so this pid is the server itself and the
    // destructor can signal it and reap it.
    if (posix_spawnp(&pid, "/usr/sbin/lighttpd", nullptr, nullptr, argv.data(), environ) != 0)
      pid = -1;
    url = "http://127.0.0.1:" + std::to_string(port) + "/snap.jpg";
    // Gives lighttpd time to bind its port before the first request is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~Server() {
    // The process is terminated and reaped. The folder is removed even when the spawn failed.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::system(("rm -rf " + dir).c_str());
  }
};

// A function-local static, so lighttpd starts once, on first use by whichever benchmark runs
// first, is shared by all three, and stops at program exit.
Server& TheServer() {
  static Server server;
  return server;
}

// The bytes are kept, as any user of them keeps them.
size_t Keep(char* data, size_t size, size_t count, void* user) {
  // libcurl treats any return other than the full count as a write error and aborts the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_CurlNewConnectionEach(benchmark::State& state) {
  Server& server = TheServer();
  if (server.pid <= 0) return state.SkipWithError("lighttpd is not installed");
  std::string image;
  for (auto _ : state) {
    for (int i = 0; i < kPhotos; ++i) {
      // Only the newest photo is kept in memory.
      image.clear();
      // A fresh handle for every fetch, so no connection is reused and each photo pays for its own
      // connect.
      CURL* c = curl_easy_init();
      curl_easy_setopt(c, CURLOPT_URL, server.url.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Keep);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &image);
      curl_easy_perform(c);
      curl_easy_cleanup(c);
    }
  }
  state.counters["photos"] = kPhotos;
}

// The download alone, as the driver makes it (for where the time goes).
void BM_HttpGetBytes(benchmark::State& state) {
  Server& server = TheServer();
  if (server.pid <= 0) return state.SkipWithError("lighttpd is not installed");
  std::string image;
  for (auto _ : state) {
    for (int i = 0; i < kPhotos; ++i) zorvane::HttpGetBytes(server.url, "", "", image);
  }
  state.counters["photos"] = kPhotos;
}

// The add-in is loaded, given its memory manager before Init, and given the URI property once.
// After that, each call returns a photo whose buffer comes from mm and must be returned to it.
void BM_AddInGetPhoto(benchmark::State& state) {
  Server& server = TheServer();
  if (server.pid <= 0) return state.SkipWithError("lighttpd is not installed");
  zorvane::host::AddInLibrary lib(ZORVANE_LIB_PATH);
  zorvane::host::HostMemoryManager mm;
  zorvane::host::HostConnection connection;
  IComponentBase* driver = lib.Create("zorvane");
  driver->setMemManager(&mm);
  driver->Init(&connection);
  const std::u16string uri(server.url.begin(), server.url.end());
  V8Variant value{};
  // Zeroes every byte of the variant, union included, so fields that are never set read as zero.
  std::memset(static_cast<void*>(&value), 0, sizeof value);
  value.vt = VTYPE_PWSTR;
  // The property value points at uri's buffer, and uri lives until the function returns.
  value.vtRecWideString.pwstrVal = const_cast<char16_t*>(uri.c_str());
  value.vtRecWideString.wstrLen = static_cast<uint32_t>(uri.size());
  driver->SetPropVal(driver->FindProp(u"URIфотоснимка"), &value);
  const long getPhoto = driver->FindMethod(u"ПолучитьФотоснимок");
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPhotos; ++i) {
      V8Variant result{}, photo{};
      std::memset(static_cast<void*>(&result), 0, sizeof result);
      std::memset(static_cast<void*>(&photo), 0, sizeof photo);
      driver->CallAsFunc(getPhoto, &result, &photo, 1);
      // Only the last photo's size is kept, and it is reported as the photo_bytes counter.
      bytes = photo.vtRecString.strLen;
      void* block = photo.vtRecString.pstrVal;
      // Freed on every call. Otherwise 1500 photos (500 times 3 iterations) would pile up in mm.
      mm.FreeMemory(&block);
    }
  }
  // The component is destroyed while lib is still loaded, since lib goes out of scope after this.
  lib.Destroy(driver);
  state.counters["photos"] = kPhotos;
  state.counters["photo_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_CurlNewConnectionEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HttpGetBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AddInGetPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
