// Photos the way a configuration takes them: the real library through the
// command-line host, and the camera simulator on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/camera_sim.h"
#include "tests/support/process.h"
#include "tests/support/test_network.h"
#include "tests/support/build_paths.h"

using namespace zorvane::testing;

namespace {

class PhotoTest : public ::testing::Test {
 protected:
  RunResult Host(std::vector<std::string> args) {
    args.insert(args.begin(), {"--lib", ZORVANE_LIB_PATH});
    return RunProgram(
        ZORVANE_HOST_PATH, args,
        {"ZORVANE_DATA_DIR=" + dir.path(), "ZORVANE_USER_DATA_DIR=" + dir.path() + "/user"});
  }
  RunResult Script(const std::string& lines) {
    const std::string path = dir.path() + "/script.txt";
    WriteFile(path, lines);
    return Host({"script", path});
  }
  // The settings of the simulated camera, as "УстановитьПараметр" calls.
  std::string Settings(const std::string& password = "secret") {
    return "call УстановитьПараметр s:Host s:127.0.0.1\n"
           "call УстановитьПараметр s:Port i:" +
           std::to_string(sim.port()) +
           "\n"
           "call УстановитьПараметр s:Login s:admin\n"
           "call УстановитьПараметр s:Password s:" +
           password + "\n";
  }
  std::string LastError(const RunResult& r) {
    const std::string head = "call GetLastError(empty)\nanswer: true\nresult: i:1001\nparam 0: s:";
    const size_t at = r.output.rfind(head);
    if (at == std::string::npos) return "(no error)";
    const size_t start = at + head.size();
    return r.output.substr(start, r.output.find('\n', start) - start);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // A host "client" of net whose name server (on its loopback, with the
  // resolver options given) takes every question and answers none; returns
  // its namespace, whose /etc/netns folder the caller removes.
  static std::string SilentNameServer(TestNetwork& net, const std::string& options) {
    net.AddHost("client", net.AddSegment(), "198.51.100.2");
    const std::string ns = net.Namespace("client");
    const std::string config = "/etc/netns/" + ns;
    std::filesystem::create_directories(config);
    WriteFile(config + "/resolv.conf", "nameserver 127.0.0.1\noptions " + options + "\n");
    net.Spawn("client", {"python3", "-c",
                         "import socket,time\n"
                         "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                         "s.bind(('127.0.0.1',53))\ntime.sleep(60)\n"});
    // Bound before the first query: a port nobody holds yet refuses at once
    // (the lookup would fail fast instead of hanging). Slow on a loaded machine.
    for (int i = 0; i < 200; ++i) {
      const RunResult udp =
          RunProgram("/usr/bin/env", {"ip", "netns", "exec", ns, "cat", "/proc/net/udp"});
      if (udp.output.find("0100007F:0035") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ns;
  }

  TempDir dir;
  CameraSim sim{{"--user", "admin", "--password", "secret", "--snapshot-auth", "digest"}};
  const std::string image = ReadFile(std::string(ZORVANE_SOURCE_DIR) + "/tools/camera-sim/snapshot.jpg");
};

}  // namespace

TEST_F(PhotoTest, SettingsReachTheCameraAtConnect) {
  const std::string photo = dir.path() + "/photo.jpg";
  const RunResult r =
      Script(Settings() + "call СделатьФотоснимок s:" + photo +
             "\n"  // before "Подключить": no camera yet
             "call GetLastError out\n"
             "call Подключить out\n"
             "call УстановитьПараметр s:Host s:192.0.2.1\n"  // not used until the next connect
             "call СделатьФотоснимок s:" +
             photo +
             "\n"
             "call GetLastError out\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(
      r.output,
      "param 0: s:Не задан адрес камеры (параметр Host); задайте его и вызовите «Подключить»\n"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "call GetLastError(empty)\nanswer: true\nresult: i:0\n"));
  EXPECT_EQ(ReadFile(photo), image);
  EXPECT_TRUE(Has(r.output, "memory: ok\n"));
}

TEST_F(PhotoTest, PhotoAsBytesAndFromAGivenAddress) {
  const RunResult r = Host({"photo", "--host", "127.0.0.1", "--port", std::to_string(sim.port()),
                            "--login", "admin", "--password", "secret", "--stdout"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find(image),
            std::string::npos);           // exactly the camera's bytes (stderr around them)
  EXPECT_FALSE(Has(r.output, "secret"));  // the host shows no password either

  // With a snapshot address the camera is not asked for one; host and port are not needed.
  sim.Reset();
  sim.Configure(R"({"snapshot_auth": "none"})");
  const std::string photo = dir.path() + "/direct.jpg";
  const RunResult d = Host({"photo", "--snapshot-uri", sim.Url("/snapshot.jpg"), "-o", photo});
  EXPECT_EQ(d.exitCode, 0) << d.output;
  EXPECT_EQ(ReadFile(photo), image);
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(PhotoTest, ClearMessagesForWhatIsMissingOrRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string port = std::to_string(sim.port());
  const Case cases[] = {
      {{"--host", "127.0.0.1", "--login", "admin"},
       "Не задан ONVIF-порт камеры (параметр Port); задайте его и вызовите «Подключить»"},
      {{"--host", "127.0.0.1", "--port", port, "--login", "admin", "--password", "wrong"},
       "Не удалось получить информацию о фотоснимке: Sender not authorized"},
      {{"--host", "127.0.0.1", "--port", "1"}, "Не удалось подключиться к «127.0.0.1», порт 1"},
      // Settings that name no camera are refused before any name is looked up.
      {{"--host", "cam era", "--port", port},
       "Параметр Host (Адрес) «cam era» не является адресом камеры"},
      {{"--snapshot-uri", "http://admin:pass/word@127.0.0.1:" + port + "/snapshot.jpg"},
       "Параметр SnapshotURI (URIфотоснимка) не является допустимым URL: Недопустимый URL "
       "(неверный "
       "порт): "
       "http://********@127.0.0.1:" +
           port +
           "/snapshot.jpg. Символы / ? # @ : в логине и пароле "
           "записываются в URL в процентной кодировке"},
      {{"--snapshot-uri", "http://admin:Tr0ub@dor/Horse9@127.0.0.1:" + port + "/snapshot.jpg"},
       "Параметр SnapshotURI (URIфотоснимка): в пути URL есть «@»"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"photo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", dir.path() + "/x.jpg"});
    const RunResult r = Host(args);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "error: " + c.message)) << r.output;
  }
}

TEST_F(PhotoTest, AFailedPhotoKeepsTheOldFile) {
  const std::string photo = dir.path() + "/gate.jpg";
  WriteFile(photo, "the photo of yesterday");
  chmod(photo.c_str(), 0640);
  const std::string port = std::to_string(sim.port());
  // A refused photo, then an empty answer: the file stays as it was, no temporary file is left.
  EXPECT_EQ(Host({"photo", "--host", "127.0.0.1", "--port", port, "--login", "admin", "--password",
                  "wrong", "-o", photo})
                .exitCode,
            1);
  sim.Configure(R"({"empty_snapshot": true})");
  const RunResult empty = Host({"photo", "--host", "127.0.0.1", "--port", port, "--login", "admin",
                                "--password", "secret", "-o", photo});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(Has(empty.output, "error: Получен снимок нулевого размера")) << empty.output;
  EXPECT_EQ(ReadFile(photo), "the photo of yesterday");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"gate.jpg"});  // no temporary file left
  // An error page with 200, whatever type it claims, is no photo: into a
  // file or as bytes, the call fails and says what came.
  sim.Configure(R"({"empty_snapshot": false})");
  for (const std::string type : {"text/html", "image/jpeg"}) {
    SCOPED_TRACE(type);
    sim.Configure(R"({"snapshot_page": [")" + type + R"(", "<html>Error: sensor busy</html>"]})");
    const RunResult page = Host({"photo", "--host", "127.0.0.1", "--port", port, "--login", "admin",
                                 "--password", "secret", "-o", photo});
    EXPECT_EQ(page.exitCode, 1);
    EXPECT_TRUE(Has(page.output,
                    "error: Камера вернула вместо снимка не изображение "
                    "(Content-Type: " +
                        type + ", 31 байт, начало: «<html>Error: sensor busy</html>»)"))
        << page.output;
    EXPECT_EQ(ReadFile(photo), "the photo of yesterday");
    const RunResult bytes = Host({"photo", "--host", "127.0.0.1", "--port", port, "--login",
                                  "admin", "--password", "secret", "--stdout"});
    EXPECT_EQ(bytes.exitCode, 1);
    EXPECT_TRUE(Has(bytes.output, "error: Камера вернула вместо снимка не изображение"))
        << bytes.output;
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"gate.jpg"});
  sim.Configure(R"({"snapshot_page": null})");
  // A good photo replaces it and keeps its mode.
  EXPECT_EQ(Host({"photo", "--host", "127.0.0.1", "--port", port, "--login", "admin", "--password",
                  "secret", "-o", photo})
                .exitCode,
            0);
  EXPECT_EQ(ReadFile(photo), image);
  struct stat st {};
  ASSERT_EQ(stat(photo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// While the photo downloads, another process takes the log's lock and keeps
// it, so the line after the call cannot go into that file: the photo taken
// is reported as taken, into a file or as bytes.
TEST_F(PhotoTest, APhotoTakenIsReportedAsTakenWhateverTheLog) {
  const std::string photo = dir.path() + "/gate.jpg";
  WriteFile(photo, "the photo of yesterday");
  // Each download takes a second: time enough to take the lock meanwhile.
  sim.Configure(R"({"fault": "delay", "delay": 1, "fault_paths": ["/snapshot.jpg"]})");
  struct Case {
    std::string call;
    const char* traced;  // the line before the call, after which the lock is taken
    std::string answer;
  };
  const Case cases[] = {
      {"call СделатьФотоснимок s:" + photo,
       "\tDEBUG\t> MakePhoto: ", "answer: true\nresult: b:true\n"},
      {"call ПолучитьФотоснимок out", "\tDEBUG\t> GetPhoto: ",
       "answer: true\nresult: b:true\nparam 0: blob:" + std::to_string(image.size()) + ":ffd8"},
  };
  const std::string folder = dir.path() + "/Telvask/zorvane/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::atomic<bool> done{false};
    int holder = -1;
    std::thread locker([&] {
      for (; !done && holder < 0; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        for (const std::string& name : ListDir(folder)) {
          if (!Has(ReadFile(folder + name), c.traced)) continue;
          holder = open((folder + name).c_str(), O_RDONLY | O_CLOEXEC);
          if (holder >= 0) flock(holder, LOCK_EX);
        }
      }
    });
    const RunResult r = Script("set LogEnabled b:true\n" + Settings() + "call Подключить out\n" +
                               c.call + "\ncall ПолучитьОшибку out\n");
    done = true;
    locker.join();
    EXPECT_GE(holder, 0) << "the lock was never taken";
    if (holder >= 0) close(holder);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, c.answer)) << r.output;
    EXPECT_TRUE(Has(r.output, "call ПолучитьОшибку(empty)\nanswer: true\nresult: i:0\n"))
        << r.output;
    EXPECT_FALSE(Has(r.output, "description=")) << r.output;
    EXPECT_TRUE(Has(r.output, "memory: ok\n")) << r.output;
  }
  EXPECT_EQ(ReadFile(photo), image);
}

TEST_F(PhotoTest, APhotoThroughASymbolicLinkReplacesTheFileItLeadsTo) {
  // Each case gets a folder "l" holding link.jpg (the name given to the driver) and a folder
  // "t"; "@" in a link's text stands for the case's own folder.
  struct Link {
    std::string name, text;
  };
  struct Case {
    std::string what;
    std::vector<Link> links;
    std::string old;    // a file that is there before the photo, mode 0640
    std::string photo;  // where the photo lands, or "" when the call fails
    std::string error;  // the end of the message when it fails
  };
  const Case cases[] = {
      {"a link to a file", {{"l/link.jpg", "@/t/last.jpg"}}, "t/last.jpg", "t/last.jpg", ""},
      {"a relative link", {{"l/link.jpg", "../t/last.jpg"}}, "t/last.jpg", "t/last.jpg", ""},
      {"a chain of two links",
       {{"l/link.jpg", "../t/next.jpg"}, {"t/next.jpg", "last.jpg"}},
       "t/last.jpg",
       "t/last.jpg",
       ""},
      {"a dangling link", {{"l/link.jpg", "../t/new.jpg"}}, "", "t/new.jpg", ""},
      {"a link into a missing folder",
       {{"l/link.jpg", "../gone/new.jpg"}},
       "",
       "",
       "/gone/new.jpg» (ссылка «@/l/link.jpg»): No such file or directory"},
      {"a loop",
       {{"l/link.jpg", "../t/next.jpg"}, {"t/next.jpg", "../l/link.jpg"}},
       "",
       "",
       "Не удалось пройти по ссылке «@/l/link.jpg»: Too many levels of symbolic links"},
  };
  const std::string port = std::to_string(sim.port());
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = dir.path() + "/case" + std::to_string(++n);
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
      return text;
    };
    std::filesystem::create_directories(root + "/l");
    std::filesystem::create_directories(root + "/t");
    if (!c.old.empty()) {
      WriteFile(root + "/" + c.old, "the old photo");
      chmod((root + "/" + c.old).c_str(), 0640);
    }
    for (const Link& link : c.links)
      ASSERT_EQ(symlink(expand(link.text).c_str(), (root + "/" + link.name).c_str()), 0);
    std::vector<std::string> expected[2] = {sorted(ListDir(root + "/l")),
                                            sorted(ListDir(root + "/t"))};
    if (c.photo.starts_with("t/") && c.old.empty()) {
      expected[1].push_back(c.photo.substr(2));
      expected[1] = sorted(expected[1]);
    }

    const RunResult r = Host({"photo", "--host", "127.0.0.1", "--port", port, "--login", "admin",
                              "--password", "secret", "-o", root + "/l/link.jpg"});
    if (c.photo.empty()) {
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_TRUE(Has(r.output, expand(c.error) + "\n")) << r.output;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_TRUE(ReadFile(root + "/" + c.photo) == image) << c.photo << " holds no photo";
      if (!c.old.empty()) {  // the replaced file keeps its mode
        struct stat st {};
        EXPECT_EQ(stat((root + "/" + c.photo).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
      }
    }
    // Every link is still the same link, and nothing else appeared (no temporary file either).
    for (const Link& link : c.links) {
      std::error_code ec;
      EXPECT_EQ(std::filesystem::read_symlink(root + "/" + link.name, ec).string(),
                expand(link.text))
          << link.name;
    }
    EXPECT_EQ(sorted(ListDir(root + "/l")), expected[0]);
    EXPECT_EQ(sorted(ListDir(root + "/t")), expected[1]);
    EXPECT_FALSE(std::filesystem::exists(root + "/gone"));
  }
}

TEST_F(PhotoTest, ACameraThatNeverAnswersFailsInsteadOfHanging) {
  sim.Configure(R"({"fault": "hang"})");
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = Host({"photo", "--host", "127.0.0.1", "--port", std::to_string(sim.port()),
                            "-o", dir.path() + "/x.jpg"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, "error: ")) << r.output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(PhotoTest, OnlyHttpAndHttpsAddressesAreFollowed) {
  // Whoever names the address (the user, the camera's answer, a redirect), a
  // scheme other than http or https reaches neither a file nor the network.
  LoopbackListener listener;
  const std::string elsewhere = "127.0.0.1:" + std::to_string(listener.port());
  const std::string local = dir.path() + "/local.jpg";
  WriteFile(local, image);
  struct Case {
    const char* who;
    std::string snapshotUri;  // set by the user, when not empty
    std::string sim;          // the camera's settings
    std::string scheme;
  };
  const Case cases[] = {
      {"user", "file://" + local, "", "file"},
      {"user", "gopher://" + elsewhere + "/x", "", "gopher"},
      {"user", "DICT://" + elsewhere + "/x", "", "DICT"},
      {"camera", "", R"({"snapshot_uri": "gopher://)" + elsewhere + R"(/snap"})", "gopher"},
      {"camera", "", R"({"snapshot_uri": "file://)" + local + R"("})", "file"},
      {"redirect", sim.Url("/snapshot.jpg"),
       R"({"fault": "redirect_to", "location": "dict://)" + elsewhere + R"(/x"})", "dict"},
      {"redirect", sim.Url("/snapshot.jpg"),
       R"({"fault": "redirect_to", "location": "file://)" + local + R"("})", "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " " + c.scheme);
    sim.Reset();
    if (!c.sim.empty()) sim.Configure(c.sim);
    const std::string photo = dir.path() + "/photo.jpg";
    std::vector<std::string> args = {"photo", "-o", photo};
    if (c.snapshotUri.empty()) {
      args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(sim.port()),
                               "--login", "admin", "--password", "secret"});
    } else {
      args.insert(args.end(), {"--snapshot-uri", c.snapshotUri});
    }
    const RunResult r = Host(args);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "«" + c.scheme + "»")) << r.output;
    if (std::string(c.who) != "redirect") {
      EXPECT_TRUE(Has(
          r.output, "error: Схема URL «" + c.scheme + "» не поддерживается (только http и https)"))
          << r.output;
    }
    EXPECT_EQ(listener.Arrived(), 0);
    EXPECT_FALSE(std::filesystem::exists(photo));
  }
}

TEST_F(PhotoTest, TheDeviceTestAsksTheCamera) {
  // True only for a camera that answered, with what it is; false with the
  // reason otherwise, in the description and in the last error alike.
  LoopbackListener silent;  // accepts connections, never answers
  struct Case {
    const char* name;
    std::string port;
    std::string password;
    std::string profile;
    bool passed;
    std::string description;  // its beginning
    std::string snapshotUri = "";
    std::string camera = "{}";  // the simulator's settings
  };
  const std::string port = std::to_string(sim.port());
  const std::string snapshot = sim.Url("/snapshot.jpg");
  const std::string size = std::to_string(image.size());
  const std::string broken = R"({"broken_actions": ["GetSnapshotUri"]})";
  const Case cases[] = {
      {"a good camera", port, "secret", "Profile_2", true,
       "Камера Zorvane camera-sim, прошивка 5.4.2; профиль Profile_2; снимок: " +
           sim.Url("/snapshot.jpg")},
      {"no profile set", port, "secret", "", true,
       "Камера Zorvane camera-sim, прошивка 5.4.2; профиль Profile_1; снимок: "},
      {"a wrong password", port, "wrong", "", false,
       "Не удалось получить информацию об устройстве: Sender not authorized"},
      {"no such profile", port, "secret", "nope", false,
       "Не удалось получить информацию о фотоснимке: The requested profile token does not exist"},
      {"a closed port", "1", "secret", "", false, "Не удалось подключиться к «127.0.0.1», порт 1"},
      {"no answer", std::to_string(silent.port()), "secret", "", false,
       "Обмен с камерой остановился: меньше 1024 байт/с в течение 10 с; не завершён шаг: "
       "GetDeviceInformation: http://127.0.0.1:" +
           std::to_string(silent.port()) + "/onvif/device_service"},
      // With a snapshot address set, photos come from it and so does the test.
      {"a broken GetSnapshotUri, the snapshot address set", port, "secret", "", true,
       "Камера Zorvane camera-sim, прошивка 5.4.2; снимок получен по адресу " + snapshot + " (" +
           size + " байт)",
       snapshot, broken},
      // No snapshot: the test is a photo from the stream, which this camera
      // does not serve either.
      {"a broken GetSnapshotUri, no snapshot address", port, "secret", "", false,
       "Не удалось получить информацию о фотоснимке: GetSnapshotUri is broken; из видеопотока "
       "тоже: Камера не отдала видеопоток: камера не принимает соединения на этом порту: "
       "rtsp://127.0.0.1:554/live/Profile_1",
       "", broken},
      {"the snapshot address set, the camera does not say what it is", port, "secret", "", true,
       "Снимок получен по адресу " + snapshot + " (" + size +
           " байт); сведения о камере не получены: Не удалось получить информацию об "
           "устройстве: GetDeviceInformation is broken",
       snapshot, R"({"broken_actions": ["GetDeviceInformation", "GetSnapshotUri"]})"},
      {"the snapshot address set, a wrong password", port, "wrong", "", false,
       "HTTP 401 Unauthorized: " + snapshot, snapshot},
      {"the snapshot address set, no port", "0", "secret", "", true,
       "Снимок получен по адресу " + snapshot + " (" + size + " байт)\n", snapshot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    sim.Configure(c.camera);
    const RunResult r = Script(
        "call УстановитьПараметр s:Host s:127.0.0.1\n"
        "call УстановитьПараметр s:Port i:" +
        c.port + "\n" +
        "call УстановитьПараметр s:Login s:admin\n"
        "call УстановитьПараметр s:Password s:" +
        c.password + "\n" + "call УстановитьПараметр s:Profile s:" + c.profile + "\n" +
        "call УстановитьПараметр s:SnapshotURI s:" + c.snapshotUri + "\n" +
        "call ТестУстройства out out\n"
        "call GetLastError out\n");
    if (!c.snapshotUri.empty()) {
      for (const TSimRequest& request : sim.Requests())
        EXPECT_EQ(request.body.find("GetSnapshotUri"), std::string::npos);
    }
    EXPECT_TRUE(Has(r.output, std::string("call ТестУстройства(empty, empty)\nanswer: true\n") +
                                  "result: b:" + (c.passed ? "true" : "false") +
                                  "\nparam 0: s:" + c.description))
        << r.output;
    if (!c.passed) {
      EXPECT_TRUE(Has(LastError(r), c.description)) << r.output;
    }
    // The description names the camera, never its password.
    const size_t at = r.output.find("call ТестУстройства(empty, empty)");
    ASSERT_NE(at, std::string::npos) << r.output;
    const size_t described = r.output.find("param 0: s:", at);
    EXPECT_FALSE(
        Has(r.output.substr(described, r.output.find('\n', described) - described), c.password));
  }
}

TEST_F(PhotoTest, ASlowCameraEndsWithinTheCallDeadline) {
  // Every answer takes 9 s, within the limit of its exchange, and the clock
  // is off (one more exchange to ask the time, one to repeat, which the
  // camera takes: it allows for its own slowness): the photo as a whole
  // stops at its deadline and names the step.
  sim.Configure(R"({"fault": "delay", "delay": 9, "clock_offset": 18342, "skew": 30})");
  const auto start = std::chrono::steady_clock::now();
  const RunResult r =
      Host({"photo", "--host", "127.0.0.1", "--port", std::to_string(sim.port()), "--login",
            "admin", "--password", "secret", "-o", dir.path() + "/slow.jpg"});
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "error: Камера не ответила за отведённое вызову время (30 с); "
                  "не завершён шаг: GetSnapshotUri"))
      << r.output;
  EXPECT_LT(spent, std::chrono::seconds(40));
}

TEST_F(PhotoTest, AnAnswerThatStallsMidwayIsNamedInTheDriversWords) {
  // Half an answer, then nothing: the low-speed limit ends it, and the
  // message is the driver's own and names the step, on a new connection
  // (the SOAP question) and on a kept one (the download after it).
  struct Case {
    const char* path;
    const char* step;
  };
  const Case cases[] = {{"/onvif/Media", "GetSnapshotUri"}, {"/snapshot.jpg", "загрузка снимка"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    sim.Reset();
    sim.Configure(std::string(R"({"fault": "stall", "fault_paths": [")") + c.path + "\"]}");
    // The snapshot alone: in auto its failure would be followed by the stream's.
    const RunResult r = Script(Settings() +
                               "call УстановитьПараметр s:Profile s:Profile_1\n"
                               "call УстановитьПараметр s:PhotoSource s:snapshot\n"
                               "call Подключить out\n"
                               "call ПолучитьФотоснимок out\n"
                               "call GetLastError out\n");
    EXPECT_EQ(LastError(r),
              "Обмен с камерой остановился: меньше 1024 байт/с в течение 10 с; не "
              "завершён шаг: " +
                  std::string(c.step) + ": " + sim.Url(c.path))
        << r.output;
  }
}

TEST_F(PhotoTest, CredentialsGoOnlyToTheCamera) {
  CameraSim foreign{{"--user", "admin", "--password", "secret"}};  // another host's server
  const std::string port = std::to_string(sim.port());
  const std::vector<std::string> camera = {"--host",  "127.0.0.1", "--port",     port,
                                           "--login", "admin",     "--password", "secret"};
  auto photo = [&](std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--lib", ZORVANE_LIB_PATH, "photo", "-o", dir.path() + "/p.jpg"});
    env.push_back("ZORVANE_DATA_DIR=" + dir.path());
    return RunProgram(ZORVANE_HOST_PATH, args, env);
  };
  auto authorizationArrived = [&] {
    for (const TSimRequest& r : foreign.Requests())
      if (!r.Header("Authorization").empty()) return true;
    return false;
  };
  sim.Configure(R"({"snapshot_auth": "basic"})");

  // The camera names a snapshot address on another host: fetched without credentials.
  sim.Configure(R"({"snapshot_uri": ")" + foreign.Url("/snapshot.jpg") + "\"}");
  foreign.Configure(R"({"snapshot_auth": "none"})");
  EXPECT_EQ(photo(camera).exitCode, 0);
  EXPECT_FALSE(authorizationArrived());
  // ... and when that host asks for them, the photo fails and says why.
  foreign.Reset();
  foreign.Configure(R"({"snapshot_auth": "digest"})");
  RunResult r = photo(camera);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, "error: HTTP 401 Unauthorized: " + foreign.Url("/snapshot.jpg") +
                                " (логин и пароль отправляются только камере"))
      << r.output;
  EXPECT_FALSE(authorizationArrived());
  // A redirect from the camera to another host: followed without them.
  sim.Reset();
  sim.Configure(
      R"({"snapshot_auth": "basic", "fault": "redirect_to", "fault_paths": ["/snapshot"],)"
      R"( "location": ")" +
      foreign.Url("/snapshot.jpg") + "\"}");
  foreign.Reset();
  EXPECT_EQ(photo(camera).exitCode, 0);
  EXPECT_EQ(foreign.Requests().size(), 1u);
  EXPECT_FALSE(authorizationArrived());
  // An address the user gave is the camera: the credentials go there.
  foreign.Reset();
  foreign.Configure(R"({"snapshot_auth": "basic"})");
  EXPECT_EQ(photo({"--snapshot-uri", foreign.Url("/snapshot.jpg"), "--login", "admin", "--password",
                   "secret"})
                .exitCode,
            0);
  EXPECT_TRUE(authorizationArrived());

  // A proxy named in the environment is not used for cameras.
  LoopbackListener proxy;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  sim.Reset();
  EXPECT_EQ(photo(camera, {"http_proxy=" + proxyUrl, "HTTP_PROXY=" + proxyUrl,
                           "https_proxy=" + proxyUrl, "ALL_PROXY=" + proxyUrl})
                .exitCode,
            0);
  EXPECT_EQ(proxy.Arrived(), 0);

  // A password in an address is shown nowhere, whatever characters it holds:
  // not in a message, not in the log.
  const std::string secret = "pa/ss?w#o@rd";
  r = Script(
      "set LogEnabled b:true\n"
      "call УстановитьПараметр s:SnapshotURI s:http://admin:" +
      secret +
      "@127.0.0.1:1/snapshot.jpg\n"
      "call СделатьФотоснимок s:" +
      dir.path() +
      "/p.jpg\n"
      "call GetLastError out\n");
  std::string log;
  for (const std::string& name : ListDir(dir.path() + "/Telvask/zorvane"))
    log += ReadFile(dir.path() + "/Telvask/zorvane/" + name);
  EXPECT_TRUE(Has(LastError(r), "http://********@127.0.0.1:1/snapshot.jpg")) << r.output;
  EXPECT_FALSE(Has(LastError(r), "pa/ss")) << r.output;
  EXPECT_TRUE(Has(log, "********@127.0.0.1:1")) << log;
  EXPECT_FALSE(Has(log, "pa/ss")) << log;
}

TEST_F(PhotoTest, ANameServerThatNeverAnswersCostsTheConnectLimit) {
  // A camera given by name, in a network whose name server takes every
  // question and answers none: the call ends at the connect limit, not when
  // the system's resolver gives up.
  const std::string reason = TestNetwork::CannotRun();
  if (!reason.empty()) GTEST_SKIP() << "skipped: " << reason;
  TestNetwork net;
  const std::string ns = SilentNameServer(net, "timeout:5 attempts:2");
  const std::string config = "/etc/netns/" + ns;
  WriteFile(dir.path() + "/s.txt",
            "set LogEnabled b:true\n"
            "call УстановитьПараметр s:SnapshotURI s:http://camera.example/snapshot.jpg\n"
            "call СделатьФотоснимок s:" +
                dir.path() +
                "/p.jpg\n"
                "call GetLastError out\n");
  const auto start = std::chrono::steady_clock::now();
  const RunResult photo = RunProgram("/usr/bin/env",
                                     {"ip", "netns", "exec", ns, ZORVANE_HOST_PATH, "--lib",
                                      ZORVANE_LIB_PATH, "script", dir.path() + "/s.txt"},
                                     {"ZORVANE_DATA_DIR=" + dir.path()});
  std::filesystem::remove_all(config);
  EXPECT_TRUE(Has(LastError(photo),
                  "Имя камеры не разрешено в адрес за отведённое время (5 с); не "
                  "завершён шаг: загрузка снимка: http://camera.example/"))
      << photo.output;
  // The call itself, from the log's times of its start and end.
  std::string log;
  for (const std::string& name : ListDir(dir.path() + "/Telvask/zorvane"))
    log += ReadFile(dir.path() + "/Telvask/zorvane/" + name);
  auto timeOf = [&](const std::string& mark) {
    const size_t at = log.find(mark);
    const size_t line = log.rfind('\n', at) + 1;
    // "YYYY.MM.DD HH:MM:SS.mmm"
    const std::string t = log.substr(line + 11, 12);
    return (std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60) * 1000 +
           static_cast<int>(std::stod(t.substr(6)) * 1000);
  };
  ASSERT_TRUE(Has(log, "> MakePhoto") && Has(log, "< MakePhoto")) << log;
  const int callMs = timeOf("< MakePhoto") - timeOf("> MakePhoto");
  EXPECT_GE(callMs, 4900);
  EXPECT_LT(callMs, 7000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

TEST_F(PhotoTest, UnloadingWhileALookupHangsNeitherWaitsNorCrashes) {
  // A name server that takes every question and answers none: the photo
  // call ends at the connect limit (5 s), the lookup goes on until the
  // resolver gives up (8 s). The host then unloads the add-in, as the
  // platform does, and goes on: the unload does not wait for the lookup, and
  // the lookup's end, after the unload, does not crash the process.
  const std::string reason = TestNetwork::CannotRun();
  if (!reason.empty()) GTEST_SKIP() << "skipped: " << reason;
  TestNetwork net;
  const std::string ns = SilentNameServer(net, "timeout:8 attempts:1");
  const std::string config = "/etc/netns/" + ns;
  WriteFile(dir.path() + "/s.txt",
            "call УстановитьПараметр s:SnapshotURI s:http://camera.example/snapshot.jpg\n"
            "call СделатьФотоснимок s:" +
                dir.path() + "/p.jpg\ncall GetLastError out\n");
  const RunResult r =
      RunProgram("/usr/bin/env",
                 {"ip", "netns", "exec", ns, ZORVANE_HOST_PATH, "--lib", ZORVANE_LIB_PATH,
                  "--linger", "6", "script", dir.path() + "/s.txt"},
                 {"ZORVANE_DATA_DIR=" + dir.path()});
  std::filesystem::remove_all(config);
  EXPECT_EQ(r.exitCode, 0) << r.output;  // no signal: every call answered
  EXPECT_TRUE(Has(LastError(r), "Имя камеры не разрешено в адрес за отведённое время (5 с)"))
      << r.output;
  const size_t at = r.output.find("unloaded in ");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_LT(std::stol(r.output.substr(at + 12)), 2000) << r.output;
  EXPECT_TRUE(Has(r.output, "still running 6 s later")) << r.output;
}
