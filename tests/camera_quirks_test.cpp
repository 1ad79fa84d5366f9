// Cameras as people own them: a clock that is off, HTTP Digest on SOAP, the
// media service elsewhere, pretty-printed addresses, no profile configured,
// SOAP 1.2 by its own media type, snapshot addresses that expire. Each through
// the real library and the host, against the camera simulator playing that
// camera; and what still fails. Also what a photo costs: one request after
// the first, on one connection. And the stream address, of either media
// service, with whether the camera's password may go to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "onvif/onvif_manager.h"
#include "onvif/ws_discovery.h"
#include "tests/support/camera_sim.h"
#include "tests/support/checks.h"
#include "tests/support/process.h"
#include "tests/support/build_paths.h"

using namespace zorvane::testing;

namespace {

class CameraQuirksTest : public ::testing::Test {
 protected:
  // Photos (as bytes) through one driver object: settings, connect, then each photo.
  RunResult Photos(int count, const std::string& profile = "Profile_1",
                   const std::string& password = "secret", bool reconnectBetween = false) {
    std::string script =
        "set LogEnabled b:true\n"
        "call УстановитьПараметр s:Host s:" +
        host +
        "\n"
        "call УстановитьПараметр s:Port i:" +
        std::to_string(sim.port()) +
        "\n"
        "call УстановитьПараметр s:Login s:" +
        login +
        "\n"
        "call УстановитьПараметр s:Password s:" +
        password +
        "\n"
        "call УстановитьПараметр s:Profile s:" +
        profile +
        "\n"
        "call Подключить out\n";
    for (int i = 0; i < count; ++i) {
      if (reconnectBetween) script += "call Подключить out\n";
      script += "call ПолучитьФотоснимок out\ncall GetLastError out\n";
    }
    WriteFile(dir.path() + "/script.txt", script);
    return RunProgram(ZORVANE_HOST_PATH,
                      {"--lib", ZORVANE_LIB_PATH, "script", dir.path() + "/script.txt"},
                      {"ZORVANE_DATA_DIR=" + dir.path()});
  }
  // How many photos succeeded, and the last error description.
  static int Good(const RunResult& r) {
    int n = 0;
    for (size_t at = r.output.find("result: i:0\n"); at != std::string::npos;
         at = r.output.find("result: i:0\n", at + 1))
      ++n;
    return n;
  }
  static std::string LastError(const RunResult& r) {
    const std::string head = "result: i:1001\nparam 0: s:";
    const size_t at = r.output.rfind(head);
    if (at == std::string::npos) return "";
    return r.output.substr(at + head.size(),
                           r.output.find('\n', at + head.size()) - at - head.size());
  }
  // The camera's requests as "METHOD path action" lines.
  std::vector<std::string> Traffic(bool withAuth = false) {
    std::vector<std::string> lines;
    for (const TSimRequest& r : sim.Requests()) {
      std::string action;
      for (const char* a : {"GetSystemDateAndTime", "GetCapabilities", "GetServices", "GetProfiles",
                            "GetSnapshotUri", "GetStreamUri", "GetDeviceInformation"}) {
        if (r.body.find(std::string(a)) != std::string::npos) action = a;
      }
      std::string line = r.method + " " + r.path + (action.empty() ? "" : " " + action);
      if (withAuth) {
        const std::string auth = r.Header("Authorization");
        if (!auth.empty()) line += " " + auth.substr(0, auth.find(' '));
      }
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> TrafficWithAuth() { return Traffic(true); }
  std::string Log() {
    std::string text;
    for (const std::string& name : ListDir(dir.path() + "/Telvask/zorvane")) {
      text += ReadFile(dir.path() + "/Telvask/zorvane/" + name);
    }
    return text;
  }

  // A device set up as the driver sets it up.
  zorvane::TOnvifDevice Device(const std::string& profile = "Profile_1") const {
    zorvane::TOnvifDevice device;
    device.Host = host;
    device.Port = static_cast<uint32_t>(sim.port());
    device.Login = login;
    device.Password = "secret";
    device.Profile = profile;
    return device;
  }

  TempDir dir;
  CameraSim sim{{"--user", "admin", "--password", "secret"}};
  std::string login = "admin";  // of the photos
  std::string host = "127.0.0.1";
  using Lines = std::vector<std::string>;
};

}  // namespace

TEST_F(CameraQuirksTest, LaterPhotosCostOneRequest) {
  // The snapshot address is asked with the first photo and remembered until
  // the next connect; it is asked again when a download from it fails.
  struct Case {
    const char* name;
    std::string sim;
    int photos;
    Lines traffic;
    size_t connections;
  };
  const std::string uri = "POST /onvif/Media GetSnapshotUri";
  const Case cases[] = {
      {"healthy", "{}", 3, {uri, "GET /snapshot.jpg", "GET /snapshot.jpg", "GET /snapshot.jpg"}, 1},
      {"no keep-alive",
       R"({"keep_alive": false})",
       2,
       {uri, "GET /snapshot.jpg", "GET /snapshot.jpg"},
       3},
      {"expiring address",
       R"({"snapshot_token_uses": 2})",
       3,
       {uri, "GET /snapshot.jpg?t=", "GET /snapshot.jpg?t=", "GET /snapshot.jpg?t=", uri,
        "GET /snapshot.jpg?t="},
       1},
      {"snapshot behind Digest",
       R"({"snapshot_auth": "digest"})",
       3,
       {uri, "GET /snapshot.jpg", "GET /snapshot.jpg Digest", "GET /snapshot.jpg Digest",
        "GET /snapshot.jpg Digest"},
       1},
      {"Digest nonce gone stale",
       R"({"snapshot_auth": "digest", "digest_nonce_uses": 1})",
       2,
       {uri, "GET /snapshot.jpg", "GET /snapshot.jpg Digest", "GET /snapshot.jpg Digest",
        "GET /snapshot.jpg Digest"},
       1},
      // Asked once which scheme it takes; Basic then goes with each request.
      {"snapshot behind Basic",
       R"({"snapshot_auth": "basic"})",
       3,
       {uri, "GET /snapshot.jpg", "GET /snapshot.jpg Basic", "GET /snapshot.jpg Basic",
        "GET /snapshot.jpg Basic"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    sim.Configure(c.sim);
    const RunResult r = Photos(c.photos);
    EXPECT_EQ(Good(r), c.photos) << r.output;
    Lines traffic = TrafficWithAuth();
    for (std::string& line : traffic) {
      // the expiring token differs from run to run
      if (const size_t t = line.find("?t="); t != std::string::npos)
        line.erase(t + 3, line.find(' ', t) - t - 3);
    }
    EXPECT_EQ(traffic, c.traffic);
    std::set<int> peers;
    for (const TSimRequest& request : sim.Requests()) peers.insert(request.peer);
    EXPECT_EQ(peers.size(), c.connections);
  }
}

TEST_F(CameraQuirksTest, ARestartedCameraIsReachedAgain) {
  // The remembered address and the dead connection of a camera that
  // restarted between two photos: the second photo is still one request.
  zorvane::TOnvifDevice device;
  device.Host = "127.0.0.1";
  device.Port = static_cast<uint32_t>(sim.port());
  device.Login = "admin";
  device.Password = "secret";
  std::string image;
  device.GetSnapshotBytes("", image);
  EXPECT_EQ(image.substr(0, 2), "\xFF\xD8");
  sim.Restart();
  image.clear();
  device.GetSnapshotBytes("", image);
  EXPECT_EQ(image.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(Traffic(), Lines{"GET /snapshot.jpg"});
}

TEST_F(CameraQuirksTest, ACameraClockMonthsAway) {
  sim.Configure(R"({"clock_offset": 18342})");
  const RunResult r = Photos(2);
  EXPECT_EQ(Good(r), 2) << r.output;
  // Refused once, the camera asked its time, then every request in camera time.
  EXPECT_EQ(
      Traffic(),
      (Lines{"POST /onvif/Media GetSnapshotUri", "POST /onvif/device_service GetSystemDateAndTime",
             "POST /onvif/Media GetSnapshotUri", "GET /snapshot.jpg", "GET /snapshot.jpg"}));
  EXPECT_NE(Log().find("\tINFO\tcamera clock differs by 1834"), std::string::npos) << Log();

  // Its time only with a token (whose time it does not check), and a new connect forgets the
  // offset.
  sim.Reset();
  sim.Configure(R"({"clock_offset": -3600, "gdt_auth": true})");
  const RunResult again = Photos(1, "Profile_1", "secret", true);
  EXPECT_EQ(Good(again), 1) << again.output;
  EXPECT_EQ(Traffic().size(), 5u);  // refused, time refused, time with token, repeated, image

  // A wrong password still fails with the camera's reason, after one repeat at most.
  sim.Reset();
  const RunResult wrong = Photos(1, "Profile_1", "wrong");
  EXPECT_EQ(LastError(wrong), "Не удалось получить информацию о фотоснимке: Sender not authorized");
  EXPECT_LE(Traffic().size(), 4u);

  // A clock three centuries away is a wrong answer, not a time to follow.
  sim.Reset();
  sim.Configure(R"({"clock_offset": 9467280000})");
  const RunResult far = Photos(1);
  EXPECT_EQ(LastError(far),
            "Не удалось получить информацию о фотоснимке: The security token could not be "
            "authenticated or authorized: time check failed");
  EXPECT_NE(Log().find("\tINFO\tcamera clock not read: '2"), std::string::npos) << Log();
  EXPECT_NE(Log().find("' is outside the years 1970..2200 of a camera clock"), std::string::npos);
}

TEST_F(CameraQuirksTest, HttpDigestOnSoap) {
  // The challenge of the first 401 is answered with the whole envelope, on
  // the same connection; a SOAP server that reads the envelope before it
  // checks authentication never sees a POST without one.
  struct Case {
    const char* name;
    std::string sim;
    std::string algorithm;
  };
  const Case cases[] = {
      {"authentication first", R"({"soap_auth": "digest"})", "algorithm=MD5"},
      {"envelope first", R"({"soap_auth": "digest", "soap_parse_first": true})", "algorithm=MD5"},
      {"SHA-256", R"({"soap_auth": "digest", "soap_digest_algorithm": "SHA-256"})",
       "algorithm=SHA-256"},
      {"stale nonce", R"({"soap_auth": "digest", "digest_nonce_uses": 1})", "algorithm=MD5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    sim.Configure(c.sim);
    // No profile set: GetProfiles, then GetSnapshotUri on the same challenge.
    const RunResult r = Photos(1, "", "secret");
    EXPECT_EQ(Good(r), 1) << r.output;
    const auto requests = sim.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Authorization"), "");
    std::set<int> peers;
    for (const TSimRequest& request : requests) {
      peers.insert(request.peer);
      if (request.method != "POST") continue;
      EXPECT_NE(request.body.find("<UsernameToken>"), std::string::npos);  // envelope and token
    }
    EXPECT_EQ(peers.size(), 1u);
    const std::string digest = requests[1].Header("Authorization");
    EXPECT_EQ(digest.substr(0, 7), "Digest ");
    EXPECT_NE(digest.find(c.algorithm), std::string::npos) << digest;
    // One 401 in all, and one more for the stale nonce.
    int refused = 0;
    for (const TSimRequest& request : requests)
      refused += request.method == "POST" && request.Header("Authorization").empty();
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(requests.size(), std::string(c.name) == "stale nonce" ? 5u : 4u);

    sim.Reset();
    sim.Configure(c.sim);
    const RunResult wrong = Photos(1, "Profile_1", "wrong");
    EXPECT_EQ(LastError(wrong),
              "Не удалось получить информацию о фотоснимке: HTTP 401 Unauthorized");
    // Refused, answered, refused again: no more requests.
    EXPECT_EQ(Traffic(true), (Lines{"POST /onvif/Media GetSnapshotUri",
                                    "POST /onvif/Media GetSnapshotUri Digest"}));
  }
}

TEST_F(CameraQuirksTest, TheMediaServiceIsElsewhere) {
  sim.Configure(R"({"strict_paths": true, "media_paths": ["/onvif/media_service"]})");
  const RunResult r = Photos(2);
  EXPECT_EQ(Good(r), 2) << r.output;
  EXPECT_EQ(Traffic(),
            (Lines{"POST /onvif/Media GetSnapshotUri", "POST /onvif/device_service GetCapabilities",
                   "POST /onvif/media_service GetSnapshotUri", "GET /snapshot.jpg",
                   "GET /snapshot.jpg"}));
  EXPECT_NE(Log().find("\tINFO\tmedia service found at http://127.0.0.1:"), std::string::npos);
  // A service address that carries a password is logged without it.
  std::string withPassword = sim.Url("/onvif/media_service");
  withPassword.insert(withPassword.find("//") + 2, "viewer:s3cr3t@");
  sim.Reset();
  sim.Configure(R"({"strict_paths": true, "media_paths": [")" + withPassword + R"("]})");
  std::filesystem::remove_all(dir.path() + "/Telvask");
  Photos(1);
  EXPECT_NE(Log().find("\tINFO\tmedia service found at http://********@127.0.0.1:"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("s3cr3t"), std::string::npos) << Log();

  // A refused password is told in the camera's words, not as the 404 of the
  // address guessed first: the device service's fault is the answer.
  struct Case {
    const char* name;
    std::string login, password, profile;
  };
  const Case refused[] = {
      {"wrong password", "admin", "wrong", "Profile_1"},
      {"wrong password, no profile", "admin", "wrong", ""},
      {"wrong user", "someone", "secret", "Profile_1"},
      {"no login", "", "", ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    sim.Configure(R"({"strict_paths": true, "media_paths": ["/onvif/media_service"]})");
    std::filesystem::remove_all(dir.path() + "/Telvask");
    login = c.login;
    const RunResult r = Photos(1, c.profile, c.password);
    EXPECT_EQ(LastError(r), "Не удалось получить информацию о фотоснимке: Sender not authorized")
        << r.output;
    const Lines traffic = Traffic();
    EXPECT_EQ(
        std::count(traffic.begin(), traffic.end(), "POST /onvif/device_service GetCapabilities"),
        1);
    EXPECT_EQ(std::count(traffic.begin(), traffic.end(), "POST /onvif/device_service GetServices"),
              0);
    EXPECT_NE(Log().find("; the device service refused the token: Sender not authorized"),
              std::string::npos);
  }
}

// The password goes only to the camera: a media service it names on another
// host is asked without the token (and the refusal says why); a camera set
// up by its name gets its credentials on the address the name led to.
TEST_F(CameraQuirksTest, CredentialsOnlyForTheCamerasOwnAddresses) {
  CameraSim other{{"--user", "admin", "--password", "secret"}, "", "127.0.0.2"};
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(other.port()) + "/onvif/media";
  sim.Configure(R"({"strict_paths": true, "media_paths": [")" + elsewhere + "\"]}");
  RunResult r = Photos(1);
  EXPECT_EQ(LastError(r),
            "Камера назвала адрес службы на другом узле; логин и пароль туда не отправляются, а "
            "служба их требует (Sender not authorized): " +
                elsewhere)
      << r.output;
  const std::vector<TSimRequest> reached = other.Requests();
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0].body.find("UsernameToken"), std::string::npos) << reached[0].body;
  EXPECT_EQ(reached[0].Header("Authorization"), "");

  // By name: the snapshot address holds the IP address the name resolved to.
  sim.Reset();
  sim.Configure(R"({"snapshot_auth": "digest"})");
  host = "localhost";
  r = Photos(2);
  EXPECT_EQ(Good(r), 2) << r.output;
  EXPECT_EQ(TrafficWithAuth(), (Lines{"POST /onvif/Media GetSnapshotUri", "GET /snapshot.jpg",
                                      "GET /snapshot.jpg Digest", "GET /snapshot.jpg Digest"}));
}

TEST_F(CameraQuirksTest, PrettyPrintedAddresses) {
  sim.Configure(R"({"uri_whitespace": true})");
  EXPECT_EQ(Good(Photos(1)), 1);
  zorvane::TProbeMatch match;
  ASSERT_TRUE(
      zorvane::ParseProbeMatch("<e:Envelope><e:Body><d:ProbeMatches><d:ProbeMatch><d:XAddrs>\n  "
                               "http://10.0.0.5/onvif/device_service\n"
                               "\thttps://10.0.0.5/onvif/device_service  http://[fe80::1]/x "
                               "\n</d:XAddrs></d:ProbeMatch></d:ProbeMatches>"
                               "</e:Body></e:Envelope>",
                               match));
  EXPECT_EQ(match.XAddrs, "http://10.0.0.5/onvif/device_service");
  EXPECT_EQ(match.XAddrsV6, "https://10.0.0.5/onvif/device_service http://[fe80::1]/x");
}

TEST_F(CameraQuirksTest, NoProfileConfigured) {
  const RunResult r = Photos(2, "");
  EXPECT_EQ(Good(r), 2) << r.output;
  EXPECT_EQ(Traffic(), (Lines{"POST /onvif/Media GetProfiles", "POST /onvif/Media GetSnapshotUri",
                              "GET /snapshot.jpg", "GET /snapshot.jpg"}));
  const auto requests = sim.Requests();
  EXPECT_NE(requests[1].body.find("<wsdl:ProfileToken>Profile_1</wsdl:ProfileToken>"),
            std::string::npos);

  // A profile the camera does not have still fails with its reason.
  sim.Reset();
  const RunResult bad = Photos(1, "nope");
  EXPECT_EQ(
      LastError(bad),
      "Не удалось получить информацию о фотоснимке: The requested profile token does not exist");
}

TEST_F(CameraQuirksTest, Soap12MediaType) {
  sim.Configure(R"({"soap12_only": true})");
  const RunResult r = Photos(2);
  EXPECT_EQ(Good(r), 2) << r.output;
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 4u);  // refused once, then the camera's type
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml;charset=utf-8");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(requests[3].method, "GET");
}

TEST_F(CameraQuirksTest, NoLoginNoSecurityHeader) {
  // A server without WS-Security refuses a Security header it must
  // understand: with no login none is sent, and the photo is taken.
  login = "";
  for (const char* profile : {"Profile_1", ""}) {
    SCOPED_TRACE(profile);
    sim.Reset();
    sim.Configure(R"({"wsse": false})");
    const RunResult r = Photos(1, profile, "");
    EXPECT_EQ(Good(r), 1) << r.output;
    for (const TSimRequest& request : sim.Requests()) {
      EXPECT_EQ(request.body.find("Security"), std::string::npos) << request.body;
      EXPECT_EQ(request.body.find("soap:Header"), std::string::npos) << request.body;
      EXPECT_EQ(request.Header("Authorization"), "");
    }
  }
  // With a login the token goes, and the refusal is the server's own.
  login = "admin";
  sim.Reset();
  sim.Configure(R"({"wsse": false})");
  EXPECT_EQ(LastError(Photos(1)),
            "Не удалось получить информацию о фотоснимке: The data in element 'Security' must be "
            "understood but cannot be processed");
  // And a camera that wants a token says so when it gets none.
  login = "";
  sim.Reset();
  EXPECT_EQ(LastError(Photos(1)),
            "Не удалось получить информацию о фотоснимке: Sender not authorized");
}

TEST_F(CameraQuirksTest, ServersThatBendTheRules) {
  // A NotAuthorized fault sent with HTTP 200 (its clock off or its password
  // wrong), schema elements in another namespace, the request's Security
  // header echoed in the answer: photos and the search's questions work,
  // and a refused password is told in the server's words.
  struct Case {
    const char* name;
    std::string sim;
  };
  const Case cases[] = {
      {"NotAuthorized with HTTP 200", R"({"auth_fault_status": 200})"},
      {"NotAuthorized with HTTP 200, the clock off",
       R"({"auth_fault_status": 200, "clock_offset": 18342})"},
      {"schema elements in the wrong namespace", R"({"wrong_namespace": true})"},
      {"the Security header echoed", R"({"echo_security": true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    sim.Configure(c.sim);
    const RunResult r = Photos(2, "");
    EXPECT_EQ(Good(r), 2) << r.output;
    const zorvane::TOnvifDevice device(sim.Url("/onvif/device_service"), "admin", "secret");
    EXPECT_EQ(device.Name, "camera-sim на 127.0.0.1");
    EXPECT_EQ(device.Profiles.size(), 2u);
    EXPECT_EQ(device.SnapshotURI, sim.Url("/snapshot.jpg"));

    sim.Reset();
    sim.Configure(c.sim);
    EXPECT_EQ(LastError(Photos(1, "Profile_1", "wrong")),
              "Не удалось получить информацию о фотоснимке: Sender not authorized");
  }
}

TEST_F(CameraQuirksTest, StreamAddressOfEitherMediaService) {
  // The older media service where there is one; a camera with only Media2
  // is found out once (the older action unknown, the device service asked)
  // and asked through Media2 from then on.
  const std::string media2 = R"({"media2_only": true})";
  const Lines findMedia2 = {"POST /onvif/device_service GetCapabilities",
                            "POST /onvif/device_service GetServices"};
  struct Case {
    const char* name;
    std::string sim;
    std::string profile;
    Lines traffic;
  };
  const Case cases[] = {
      {"media", "{}", "Profile_2", {"POST /onvif/Media GetStreamUri"}},
      {"media, no profile set",
       "{}",
       "",
       {"POST /onvif/Media GetProfiles", "POST /onvif/Media GetStreamUri"}},
      {"Media2 only",
       media2,
       "Profile_2",
       {"POST /onvif/Media GetStreamUri", findMedia2[0], findMedia2[1],
        "POST /onvif/media2_service GetStreamUri"}},
      {"Media2 only, no profile set",
       media2,
       "",
       {"POST /onvif/Media GetProfiles", findMedia2[0], findMedia2[1],
        "POST /onvif/media2_service GetProfiles", "POST /onvif/media2_service GetStreamUri"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    sim.Configure(c.sim);
    zorvane::TOnvifDevice device = Device(c.profile);
    const std::string expected =
        "rtsp://127.0.0.1:554/live/" + (c.profile.empty() ? "Profile_1" : c.profile);
    EXPECT_EQ(device.AskStreamUri(), expected);
    EXPECT_EQ(Traffic(), c.traffic);
    // Asked again: straight to the service that answered.
    EXPECT_EQ(device.AskStreamUri(), expected);
    EXPECT_EQ(Traffic().back(), c.traffic.back());
    EXPECT_EQ(Traffic().size(), c.traffic.size() + 1);
    // The stream's own port is not the camera's HTTP port: the host decides.
    EXPECT_TRUE(device.MaySendCredentialsTo(expected));
  }
}

TEST_F(CameraQuirksTest, PhotosFromACameraWithOnlyMedia2) {
  sim.Configure(R"({"media2_only": true, "strict_paths": true})");
  const RunResult r = Photos(2, "");
  EXPECT_EQ(Good(r), 2) << r.output;
  EXPECT_EQ(
      Traffic(),
      (Lines{"POST /onvif/Media GetProfiles", "POST /onvif/device_service GetCapabilities",
             "POST /onvif/device_service GetServices", "POST /onvif/media2_service GetProfiles",
             "POST /onvif/media2_service GetSnapshotUri", "GET /snapshot.jpg",
             "GET /snapshot.jpg"}));
  const auto requests = sim.Requests();
  EXPECT_NE(requests[4].body.find("<tr2:ProfileToken>Profile_1</tr2:ProfileToken>"),
            std::string::npos)
      << requests[4].body;

  // A camera found by the search: its profiles and snapshot address through Media2.
  sim.Reset();
  sim.Configure(R"({"media2_only": true})");
  const zorvane::TOnvifDevice found(sim.Url("/onvif/device_service"), "admin", "secret");
  ASSERT_EQ(found.Profiles.size(), 2u);
  EXPECT_EQ(found.Profiles[1].token, "Profile_2");
  EXPECT_EQ(found.Profiles[1].VideoEncoderConfiguration.Resolution.width, 640);
  EXPECT_EQ(found.SnapshotURI, sim.Url("/snapshot.jpg"));

  // A refused password is still told in the camera's words.
  sim.Reset();
  sim.Configure(R"({"media2_only": true})");
  EXPECT_EQ(LastError(Photos(1, "Profile_1", "wrong")),
            "Не удалось получить информацию о фотоснимке: Sender not authorized");
}

TEST_F(CameraQuirksTest, StreamAddressesThatCannotBeUsed) {
  const std::string none = "Камера не сообщила адрес видеопотока";
  struct Case {
    const char* name;
    std::string sim;
    std::string profile;
    std::string error;
  };
  const Case cases[] = {
      {"no Uri", R"({"stream_uri_element": false})", "Profile_1",
       none + ": в ответе камеры адрес пуст"},
      {"no Uri from Media2", R"({"stream_uri_element": false, "media2_only": true})", "Profile_1",
       none + ": в ответе камеры адрес пуст"},
      {"empty Uri", R"({"stream_uri": "  "})", "Profile_1", none + ": в ответе камеры адрес пуст"},
      {"HTTP", R"({"stream_uri": "http://127.0.0.1/live"})", "Profile_1",
       "Камера сообщила адрес видеопотока не по протоколу RTSP: «http://127.0.0.1/live»"},
      {"a path alone", R"({"stream_uri": "/live/1"})", "Profile_1",
       "Камера сообщила адрес видеопотока не по протоколу RTSP: «/live/1»"},
      {"no host", R"({"stream_uri": "rtsp:///live"})", "Profile_1",
       "В адресе видеопотока, который сообщила камера, нет узла или он записан с ошибкой: "
       "«rtsp:///live»"},
      {"a password in it, a bad port", R"({"stream_uri": "rtsp://admin:secret@127.0.0.1:x/"})",
       "Profile_1",
       "В адресе видеопотока, который сообщила камера, нет узла или он записан с ошибкой: "
       "«rtsp://********@127.0.0.1:x/»"},
      {"unknown profile", "{}", "nope", none + ": The requested profile token does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Reset();
    sim.Configure(c.sim);
    zorvane::TOnvifDevice device = Device(c.profile);
    EXPECT_EQ(ErrorOf([&] { device.AskStreamUri(); }), c.error);
  }
}

TEST_F(CameraQuirksTest, CredentialsForTheStreamOnlyOnTheCamerasHost) {
  // Set up by name: the stream address holds the address the name led to.
  host = "localhost";
  sim.Configure(R"({"stream_uri": "rtsp://127.0.0.1:8554/live"})");
  zorvane::TOnvifDevice device = Device();
  EXPECT_EQ(device.AskStreamUri(), "rtsp://127.0.0.1:8554/live");
  const std::string http = "http://localhost:" + std::to_string(sim.port());
  struct Case {
    std::string url;
    bool may;
  };
  const Case cases[] = {
      {"rtsp://127.0.0.1:8554/live", true},
      {"rtsps://LOCALHOST/live", true},
      {"rtsp://admin@localhost:554/live", true},
      {"rtsp://127.0.0.2:554/live", false},  // another host
      {"rtsp://127.0.0.1.example/live", false},
      {"ftp://127.0.0.1/live", false},
      {"rtsp:///live", false},
      {"127.0.0.1", false},
      {http + "/snapshot.jpg", true},  // an HTTP address: its origin decides
      {"http://localhost:1/snapshot.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(device.MaySendCredentialsTo(c.url), c.may);
  }

  // The camera's stream on another host (127.0.0.2, where the other camera
  // of these tests lives): handed on, never with the password.
  const std::string elsewhere = "rtsp://127.0.0.2:8554/live";
  host = "127.0.0.1";
  sim.Configure(R"({"stream_uri": ")" + elsewhere + "\"}");
  zorvane::TOnvifDevice byAddress = Device();
  EXPECT_EQ(byAddress.AskStreamUri(), elsewhere);
  EXPECT_FALSE(byAddress.MaySendCredentialsTo(elsewhere));
}
