// HTTP Digest as the session computes it: the challenges cameras send, read;
// the answers, checked against the published examples and an independent
// computation; the request target of a URL.
#include "onvif/http_digest.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "onvif/http_session.h"
#include "tests/support/checks.h"

using namespace zorvane;
using zorvane::testing::ErrorOf;

TEST(HttpDigestTest, ChallengesAsCamerasSendThem) {
  struct Case {
    std::vector<std::string> headers;
    bool found;
    std::string algorithm, qop, nonce, realm;
    bool stale;
  };
  const Case cases[] = {
      {{R"(Digest realm="camera", qop="auth", nonce="abc", opaque="o")"},
       true,
       "MD5",
       "auth",
       "abc",
       "camera",
       false},
      // several challenges: SHA-256 wins over MD5, Basic is not ours
      {{R"(Basic realm="x")", R"(Digest realm="r", nonce="1", algorithm=MD5, qop="auth")",
        R"(Digest realm="r", nonce="2", algorithm=SHA-256, qop="auth")"},
       true,
       "SHA-256",
       "auth",
       "2",
       "r",
       false},
      // all in one header, unquoted values, escapes, odd spacing and case
      {{R"(basic realm="a, b", DIGEST realm="q\"r" ,nonce=n1,qop="auth-int, auth",stale=TRUE)"},
       true,
       "MD5",
       "auth",
       "n1",
       "q\"r",
       true},
      {{R"(Digest realm="r", nonce="n", qop="auth-int")"},
       true,
       "MD5",
       "auth-int",
       "n",
       "r",
       false},
      {{R"(Digest realm="r", nonce="n")"}, true, "MD5", "", "n", "r", false},  // the older form
      {{R"(Digest realm="r", nonce="n", algorithm=MD5-sess, qop=auth)"},
       true,
       "MD5-sess",
       "auth",
       "n",
       "r",
       false},
      {{R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)"}, false, "", "", "", "", false},
      {{R"(Digest realm="r", qop="auth")"}, false, "", "", "", "", false},  // no nonce
      {{R"(Digest realm="r", nonce="n", qop="auth-conf")"}, false, "", "", "", "", false},
      {{"Digest realm=\"r\", nonce=\"a\rb\""}, false, "", "", "", "", false},  // a line break
      {{R"(Basic realm="x")", ""}, false, "", "", "", "", false},
      {{"Digest", "Digest ,,, =,= \"", "\"unterminated"}, false, "", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front());
    TDigestChallenge challenge;
    ASSERT_EQ(ParseDigestChallenge(c.headers, challenge), c.found);
    if (!c.found) continue;
    EXPECT_EQ(challenge.Algorithm, c.algorithm);
    EXPECT_EQ(challenge.Qop, c.qop);
    EXPECT_EQ(challenge.Nonce, c.nonce);
    EXPECT_EQ(challenge.Realm, c.realm);
    EXPECT_EQ(challenge.Stale, c.stale);
  }
}

TEST(HttpDigestTest, AnswersMatchThePublishedExamples) {
  // The example of RFC 7616, section 3.9.1, in MD5 and in SHA-256.
  for (const auto& [algorithm, response] :
       {std::pair<std::string, std::string>{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
    TDigestChallenge c;
    ASSERT_TRUE(ParseDigestChallenge(
        {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=" + algorithm +
         ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""},
        c));
    const std::string answer =
        DigestAuthorization(c, "Mufasa", "Circle of Life", "GET", "/dir/index.html", "", 1,
                            "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    EXPECT_EQ(answer,
              "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
              "uri=\"/dir/index.html\", algorithm=" +
                  algorithm + ", response=\"" + response +
                  "\", qop=auth, nc=00000001, "
                  "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
                  "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  }
  // The older form without qop: H(HA1:nonce:HA2), no nc or cnonce.
  TDigestChallenge old;
  ASSERT_TRUE(ParseDigestChallenge({R"(Digest realm="r", nonce="n")"}, old));
  const std::string answer = DigestAuthorization(old, "u", "p", "GET", "/x", "", 7, "c");
  EXPECT_EQ(answer.find("nc="), std::string::npos);
  // md5(md5("u:r:p") + ":n:" + md5("GET:/x"))
  EXPECT_NE(answer.find("response=\"3042aef13752cb1d63f6787a080ffdfc\""), std::string::npos)
      << answer;
}

TEST(HttpDigestTest, RequestTargetsOriginsAndMaskedAddresses) {
  struct Case {
    std::string url, target, origin, shown;
  };
  const Case cases[] = {
      {"http://10.0.0.5/onvif/snapshot?ch=1#top", "/onvif/snapshot?ch=1", "http://10.0.0.5:80",
       "http://10.0.0.5/onvif/snapshot?ch=1#top"},
      {"HTTPS://Cam.Local", "/", "https://cam.local:443", "HTTPS://Cam.Local"},
      {"http://cam:8080?x=1", "/?x=1", "http://cam:8080", "http://cam:8080?x=1"},
      {"http://[fe80::1]:81/x", "/x", "http://[fe80::1]:81", "http://[fe80::1]:81/x"},
      {"http://admin:secret@cam/x", "/x", "http://cam:80", "http://********@cam/x"},
      // The authority ends at the first '/': "admin:pa" is no host and port.
      {"http://admin:pa/ss?w#o@rd@cam:81/x", "/ss?w", "", "http://********@cam:81/x"},
      // Named by the host the request goes to; what stands before a later '@'
      // may be a password that was not percent-encoded.
      {"http://cam#a@b/c", "/", "http://cam:80", "http://cam#********@b/c"},
      {"http://u:Tr0ub@dor/Horse9@cam/x", "/Horse9@cam/x", "http://dor:80",
       "http://********@dor/********@cam/x"},
      {"http://%63am%2Dit:81/x", "/x", "http://cam-it:81", "http://%63am%2Dit:81/x"},
      // A password in the query, as some cameras give their stream's address.
      {"http://cam/live?user=admin&Password=s3&ch=1#f", "/live?user=admin&Password=s3&ch=1",
       "http://cam:80", "http://cam/live?user=admin&Password=********&ch=1#f"},
      {"http://cam/snap.cgi?pwd=&usr=a&pass=x&psw=y&passwd",
       "/snap.cgi?pwd=&usr=a&pass=x&psw=y&passwd", "http://cam:80",
       "http://cam/snap.cgi?pwd=********&usr=a&pass=********&psw=********&passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RequestTarget(c.url), c.target);
    EXPECT_EQ(OriginOf(c.url), c.origin);
    EXPECT_EQ(PrintableUrl(c.url), c.shown);
  }
  EXPECT_EQ(MaskUrlCredentials("[SnapshotURI; http://a:b@c/d] and rtsp://x:y@z:554/"),
            "[SnapshotURI; http://********@c/d] and rtsp://********@z:554/");
}

// The authority ends at the first '/', '?' or '#'; what it holds must be a
// host and port, or the URL is refused before anything is looked up. The
// message never shows the password.
TEST(HttpDigestTest, UrlAuthoritiesAreHostsAndPorts) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    const char* port;
  };
  const Case cases[] = {
      {"http://cam.local:8080/x", "cam.local", "8080"},
      {"http://admin:Tr0ub%40dor%2FHorse9@127.0.0.1/x", "127.0.0.1", ""},
      {"http://u:p@[fe80::1%25eth0]:81/x", "[fe80::1%25eth0]", "81"},
      {"http://[::1]/", "[::1]", ""},
      {"http://камера.local/", "камера.local", ""},
      {"http://cam?x=a@b", "cam", ""},
      {"http://cam#a@b/c", "cam", ""},
      {"http://admin:Tr0ub@dor/Horse9@127.0.0.1/x", "dor", ""},  // as RFC 3986 reads it
      {"http://admin:pass/word@127.0.0.1/x", nullptr, ""},       // host "admin", port "pass"
      {"http://admin:/secret@127.0.0.1/x", nullptr, ""},         // an empty port
      {"http://cam:0/", nullptr, ""},
      {"http://cam%40other/", nullptr, ""},  // a percent-encoded '@' is no host either
      {"http://cam:65536/", nullptr, ""},
      {"http://cam:8o/", nullptr, ""},
      {"http://cam era/", nullptr, ""},
      {"http://cam!/", nullptr, ""},
      {"http://[fe80::1/", nullptr, ""},
      {"http://[fe80::1]x/", nullptr, ""},
      {"http://[cam]/", nullptr, ""},
      {"http://u:p@/x", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.host == nullptr) {
      const std::string error = ErrorOf([&] { SplitUrl(c.url); });
      EXPECT_NE(error.find("Недопустимый URL"), std::string::npos) << error;
      EXPECT_EQ(error.find("Horse9"), std::string::npos) << error;
      EXPECT_EQ(error.find("secret"), std::string::npos) << error;
      EXPECT_EQ(error.find("word"), std::string::npos) << error;
      continue;
    }
    const TUrlParts p = SplitUrl(c.url);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
  }
}

// Where a redirect leads: the reference resolution examples of RFC 3986
// (section 5.4, against its base), then what cameras send.
TEST(HttpDigestTest, RedirectLocationsResolvedAgainstTheAddressTheyCameFrom) {
  struct Case {
    std::string base, location, target;
  };
  const std::string rfc = "http://a/b/c/d;p?q";
  const Case cases[] = {
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g#s", "http://a/b/c/g#s"},
      {rfc, "g?y#s", "http://a/b/c/g?y#s"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      {rfc, "../../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, ".g", "http://a/b/c/.g"},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "./g/.", "http://a/b/c/g/"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/../x", "http://a/b/c/g?y/../x"},
      {rfc, "g#s/../x", "http://a/b/c/g#s/../x"},
      {rfc, "http:g", "http:g"},
      // a first segment with a colon that cannot end a scheme is a path
      {rfc, "1cam:80/x", "http://a/b/c/1cam:80/x"},
      // cameras
      {"http://10.0.0.5:8080/onvif/snapshot.cgi?ch=1", "/cgi-bin/snap.jpg",
       "http://10.0.0.5:8080/cgi-bin/snap.jpg"},
      {"http://cam", "snap.jpg", "http://cam/snap.jpg"},
      {"http://cam?x=1", "?x=2", "http://cam?x=2"},
      {"http://admin:pw@cam/a/b", "c", "http://admin:pw@cam/a/c"},
      {"http://cam/a", " \thttps://[fe80::1]:8443/x \r", "https://[fe80::1]:8443/x"},
      {"http://cam/a", "DICT://elsewhere/x", "DICT://elsewhere/x"},
      {"http://cam/a", "/snap shot.jpg?n=a b&\xC3\xA9",
       "http://cam/snap%20shot.jpg?n=a%20b&%C3%A9"},
      // not followed
      {"http://cam/a", "", ""},
      {"http://cam/a", " \r\n", ""},
      {"http://cam/a", "/a\tb", ""},
      {"http://cam/a", "/a\x7F", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.target);
  }
}
