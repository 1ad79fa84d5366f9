// Feeds arbitrary bytes to every reader of a camera's answers: the SOAP
// answers (device information, profiles, snapshot and stream addresses, clock,
// media and Media2 addresses, faults) and the WS-Discovery matches. The answer
// is read once, as the client reads it, and every reader of a read answer asks
// its question of that reading; the two readers that read the text themselves
// (with the same reader) run when that reading holds what they look for.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "onvif/onvif_requests.h"
#include "onvif/soap_transport.h"
#include "onvif/ws_discovery.h"
#include "xml/xml_document.h"

using namespace zorvane;

namespace {

// Whether the document's Body holds an element of that name.
bool BodyHolds(const TXmlDocument& doc, std::string_view name) {
  const TXmlNode* node = doc.DocumentElement();
  if (node) node = node->Find("Body", {TXmlNodeType::ntElement});
  return node && node->Find(name, {TXmlNodeType::ntElement});
}

template <typename Read>
void Guarded(Read&& read) {
  try {
    read();
  } catch (const Error&) {
    // Conversion errors and answers past the limits are answers, not findings.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool clock = false, match = false;
  Guarded([&] {
    TXmlDocument doc;
    LoadAnswer(doc, text);
    clock = BodyHolds(doc, "GetSystemDateAndTimeResponse");
    match = BodyHolds(doc, "ProbeMatches");
    Guarded([&] {
      TDeviceInformation info;
      ParseDeviceInformation(doc, info);
    });
    Guarded([&] {
      std::vector<TProfile> profiles;
      ParseProfiles(doc, profiles);
    });
    Guarded([&] {
      TSnapshotUri uri;
      ParseSnapshotUri(doc, uri);
    });
    Guarded([&] {
      TStreamUri uri;
      ParseStreamUri(doc, uri);
    });
    Guarded([&] {
      std::string xaddr;
      ParseMediaXAddr(doc, xaddr);
      ParseMedia2XAddr(doc, xaddr);
    });
    Guarded([&] {
      IsSoapEnvelope(doc);
      IsNotAuthorizedFault(doc);
      IsActionNotSupportedFault(doc);
      FailureReason(TSoapAnswer{400, "400 Bad Request", text}, doc);
    });
  });
  if (clock) {
    Guarded([&] {
      std::chrono::system_clock::time_point when;
      ParseSystemDateAndTime(text, when);
    });
  }
  if (match) {
    Guarded([&] {
      TProbeMatch match;
      ParseProbeMatch(text, match);
    });
  }
  return 0;
}
