/*
 * Builds the SOAP envelopes sent to a camera's device and media services, and reads the answers
 * back into the records the header declares. Each Build function passes a TEnvelope prefix/suffix
 * pair to BuildEnvelope, which expands the namespace placeholders, inserts an escaped profile
 * token where the suffix holds %s, and puts a security header between the two halves only when a
 * login is given. Answers go through LoadAnswer, which caps node and attribute counts, and the
 * Parse and Is functions then walk fixed element paths with Path or TReader. The readers accept
 * both the older media service layout and the Media2 one, mapping both into the same records. The
 * string_view overloads each load their own document, while the TXmlDocument overloads let one
 * LoadAnswer call serve several checks.
 */
#include "onvif/onvif_requests.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/error.h"
#include "onvif/messages.h"
#include "onvif/namespaces.h"
#include "onvif/soap_transport.h"
#include "xml/xml_document.h"

namespace zorvane {

namespace {

// Shorthand for the node-type filter passed to the Find and FindNodes calls below, so lookups
// consider element children only.
constexpr TXmlNodeType ntElement = TXmlNodeType::ntElement;

// An envelope split where the security header goes: Prefix ends with the opening Header tag and
// Suffix opens at the Body. Both hold {NAME} placeholders for ExpandNamespaces, and a Suffix may
// hold one %s for a profile token.
struct TEnvelope {
  // Must contain the opening Header tag, because BuildEnvelope finds it by rfind to cut the header
  // away when there is no login.
  const char* Prefix;
  const char* Suffix;
};

// Device service question; its Prefix is reused by the GetSystemDateAndTime, GetCapabilities and
// GetServices envelopes below.
constexpr TEnvelope kGetDeviceInformation = {
    "<?xml version=\"1.0\"?> <soap:Envelope xmlns:soap=\"{SOAP12}\" xmlns:wsdl=\"{ONVIF-DEVICE}\"> "
    "<soap:Header>",
    "<soap:Body> <wsdl:GetDeviceInformation/> </soap:Body> </soap:Envelope>"};
// The Body declares the XSD and XSI namespaces, and the request element takes the media namespace
// as its default instead of the wsdl prefix.
constexpr TEnvelope kGetProfiles = {
    "<?xml version=\"1.0\"?> <soap:Envelope xmlns:soap=\"{SOAP12}\" xmlns:wsdl=\"{ONVIF-MEDIA}\">"
    "<soap:Header>",
    "<soap:Body xmlns:xsd=\"{XSD}\" xmlns:xsi=\"{XSI}\"> <GetProfiles xmlns=\"{ONVIF-MEDIA}\" /> "
    "</soap:Body> </soap:Envelope>"};
// The %s takes the profile token, which BuildEnvelope escapes before inserting.
constexpr TEnvelope kGetSnapshotUri = {
    "<?xml version=\"1.0\"?> <soap:Envelope xmlns:soap=\"{SOAP12}\" xmlns:wsdl=\"{ONVIF-MEDIA}\"> "
    "<soap:Header>",
    "<soap:Body> <wsdl:GetSnapshotUri> <wsdl:ProfileToken>%s</wsdl:ProfileToken> "
    "</wsdl:GetSnapshotUri> </soap:Body> </soap:Envelope>"};
// The tt prefix used by StreamSetup is declared on the Envelope, so it is present whether or not a
// header is added.
constexpr TEnvelope kGetStreamUri = {
    "<?xml version=\"1.0\"?> <soap:Envelope xmlns:soap=\"{SOAP12}\" xmlns:wsdl=\"{ONVIF-MEDIA}\" "
    "xmlns:tt=\"{ONVIF-SCHEMA}\"> <soap:Header>",
    "<soap:Body> <wsdl:GetStreamUri> <wsdl:StreamSetup> <tt:Stream>RTP-Unicast</tt:Stream> "
    "<tt:Transport> <tt:Protocol>RTSP</tt:Protocol> </tt:Transport> </wsdl:StreamSetup> "
    "<wsdl:ProfileToken>%s</wsdl:ProfileToken> </wsdl:GetStreamUri> </soap:Body> </soap:Envelope>"};

// The Media2 questions.
constexpr const char* kMedia2Prefix =
    "<?xml version=\"1.0\"?> <soap:Envelope xmlns:soap=\"{SOAP12}\" xmlns:tr2=\"{ONVIF-MEDIA2}\"> "
    "<soap:Header>";
// Type All asks for every configuration of each profile; ReadConfigurations2 maps them into the
// older records.
constexpr TEnvelope kGetProfiles2 = {
    kMedia2Prefix,
    "<soap:Body> <tr2:GetProfiles> <tr2:Type>All</tr2:Type> </tr2:GetProfiles> </soap:Body> "
    "</soap:Envelope>"};
constexpr TEnvelope kGetSnapshotUri2 = {
    kMedia2Prefix,
    "<soap:Body> <tr2:GetSnapshotUri> <tr2:ProfileToken>%s</tr2:ProfileToken> "
    "</tr2:GetSnapshotUri> </soap:Body> </soap:Envelope>"};
// Media2 names the protocol directly instead of a StreamSetup block; the token still goes in at
// %s.
constexpr TEnvelope kGetStreamUri2 = {
    kMedia2Prefix,
    "<soap:Body> <tr2:GetStreamUri> <tr2:Protocol>RTSP</tr2:Protocol> "
    "<tr2:ProfileToken>%s</tr2:ProfileToken> </tr2:GetStreamUri> </soap:Body> </soap:Envelope>"};

// Reuses the device information prefix, which already binds wsdl to the device namespace.
constexpr TEnvelope kGetSystemDateAndTime = {
    kGetDeviceInformation.Prefix,
    "<soap:Body> <wsdl:GetSystemDateAndTime/> </soap:Body> </soap:Envelope>"};
// Asks for the Media category only; ParseMediaXAddr reads Capabilities/Media/XAddr from the
// answer.
constexpr TEnvelope kGetCapabilities = {
    kGetDeviceInformation.Prefix,
    "<soap:Body> <wsdl:GetCapabilities> <wsdl:Category>Media</wsdl:Category> "
    "</wsdl:GetCapabilities> "
    "</soap:Body> </soap:Envelope>"};
// IncludeCapability false limits the answer to namespaces and addresses, which is all that
// ServiceXAddr reads.
constexpr TEnvelope kGetServices = {
    kGetDeviceInformation.Prefix,
    "<soap:Body> <wsdl:GetServices> <wsdl:IncludeCapability>false</wsdl:IncludeCapability> "
    "</wsdl:GetServices> </soap:Body> </soap:Envelope>"};

std::string BuildEnvelope(const TEnvelope& e, const std::string& Login, const std::string& Password,
                          TClockOffset clockOffset, const std::string& suffixValue = {}) {
  // Namespaces are expanded before the token goes in, so braces inside a token are never treated
  // as placeholders.
  std::string suffix = ExpandNamespaces(e.Suffix);
  if (const size_t at = suffix.find("%s"); at != std::string::npos) {
    // Only the first %s is replaced. A suffix without one ignores suffixValue.
    suffix.replace(at, 2, TXmlDocument::Escape(suffixValue));
  }
  std::string prefix = ExpandNamespaces(e.Prefix);
  if (Login.empty()) {
    // No login, no token and no header: an empty token helps no camera, and
    // one without WS-Security refuses the header it must understand.
    prefix.resize(prefix.rfind("<soap:Header>"));
    return prefix + suffix;
  }
  // With a login, the output of BuildSecurityHeader sits between the opening Header tag and the
  // Body; the clock offset is passed on unchanged.
  return prefix + BuildSecurityHeader(Login, Password, clockOffset) + suffix;
}

// The answer's document element, or null.
TXmlNode* Load(TXmlDocument& doc, std::string_view answer) {
  // LoadAnswer applies the node and attribute limits and may throw TAnswerLimitError before any
  // element is returned.
  LoadAnswer(doc, answer);
  return doc.DocumentElement();
}

// Follows child elements by name from node; null when one is missing.
TXmlNode* Path(TXmlNode* node, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (!node) return nullptr;
    // Each step searches only the children of the node found so far. For example, {"Body","Fault"}
    // needs root/Body/Fault. An empty names list returns the starting node, null or not.
    node = node->Find(name, {ntElement});
  }
  return node;
}

// Reading of one record from its element: fields by child name or attribute.
class TReader {
 public:
  // Holds the node without owning it, so the document it came from must outlive the reader. With a
  // null node, Child, Text, Int, Bool, Double and Attr find nothing.
  explicit TReader(const TXmlNode* node) : FNode(node) {}
  bool Present() const { return FNode != nullptr; }
  // Lets a chain of Child calls continue past a missing element; the result is an absent reader
  // whose reads leave fields alone.
  TReader Child(std::string_view name) const {
    return TReader(FNode ? FNode->Find(name, {ntElement}) : nullptr);
  }
  // Each reads into field only when the source is present; tells whether it was.
  bool Text(std::string_view name, std::string& field) const {
    const TXmlNode* child = FNode ? FNode->Find(name, {ntElement}) : nullptr;
    // A missing element leaves the field at its earlier value, so record defaults survive. An
    // empty element still overwrites the field with its text.
    if (child) field = child->Text;
    return child != nullptr;
  }
  bool Int(std::string_view name, int32_t& field) const {
    std::string text;
    if (!Text(name, text)) return false;
    // A present but malformed value throws from XmlToInt instead of being skipped, so one bad
    // field is an error for the whole Parse call.
    field = XmlToInt(text);
    return true;
  }
  bool Bool(std::string_view name, bool& field) const {
    std::string text;
    if (!Text(name, text)) return false;
    field = XmlToBool(text);
    return true;
  }
  bool Double(std::string_view name, double& field) const {
    std::string text;
    if (!Text(name, text)) return false;
    field = XmlToDouble(text);
    return true;
  }
  void Attr(std::string_view name, std::string& field) const {
    // Only a present attribute is copied, so a missing one leaves the field as it was instead of
    // clearing it.
    if (FNode && FNode->HasAttribute(name)) field = FNode->GetAttr(name);
  }
  // Unlike the other lookups, this reads FNode without a null check; ReadVideoSource calls it only
  // after Present() is true.
  int32_t AttrInt(std::string_view name) const { return XmlToInt(FNode->GetAttr(name)); }
  // Gives the raw node to callers that walk its children themselves, as ReadVideoAnalytics does.
  const TXmlNode* Node() const { return FNode; }

 private:
  const TXmlNode* FNode;
};

void ReadMulticast(const TReader& r, TMulticastConfiguration& m) {
  // An absent Multicast element leaves the whole record at its defaults.
  if (!r.Present()) return;
  const TReader address = r.Child("Address");
  // Address may be absent; its reader then leaves Type_ and IPv4Address untouched.
  address.Text("Type", m.Address.Type_);
  address.Text("IPv4Address", m.Address.IPv4Address);
  int32_t port = 0;
  // Port is read as int32 and only its low 16 bits are kept: 70000 becomes 4464, and -1 becomes
  // 65535.
  if (r.Int("Port", port)) m.Port = static_cast<uint16_t>(port & 0xFFFF);
  r.Int("TTL", m.TTL);
  r.Bool("AutoStart", m.AutoStart);
}

void ReadVideoSource(const TReader& r, TVideoSourceConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
  r.Text("SourceToken", c.SourceToken);
  // Bounds carries its values as attributes, not child elements. The four are assigned together,
  // only when the element is present, and each must convert.
  if (const TReader bounds = r.Child("Bounds"); bounds.Present()) {
    c.Bounds = {bounds.AttrInt("x"), bounds.AttrInt("y"), bounds.AttrInt("width"),
                bounds.AttrInt("height")};
  }
}

// Older media service layout: every setting is a child element, including GovLength and
// H264Profile under H264.
void ReadVideoEncoder(const TReader& r, TVideoEncoderConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
  r.Text("Encoding", c.Encoding);
  const TReader resolution = r.Child("Resolution");
  resolution.Int("Width", c.Resolution.width);
  resolution.Int("Height", c.Resolution.height);
  r.Double("Quality", c.Quality);
  const TReader rate = r.Child("RateControl");
  rate.Int("FrameRateLimit", c.RateControl.FrameRateLimit);
  rate.Int("EncodingInterval", c.RateControl.EncodingInterval);
  rate.Int("BitrateLimit", c.RateControl.BitrateLimit);
  const TReader h264 = r.Child("H264");
  h264.Int("GovLength", c.H264.GovLength);
  h264.Text("H264Profile", c.H264.H264Profile);
  ReadMulticast(r.Child("Multicast"), c.Multicast);
  r.Text("SessionTimeout", c.SessionTimeout);
}

void ReadVideoAnalytics(const TReader& r, TVideoAnalyticsConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
  if (const TReader engine = r.Child("AnalyticsEngineConfiguration"); engine.Present()) {
    // Every element child of the engine counts as one module, whatever its name. Only its Type and
    // Name attributes are kept, and modules are appended after any already in the vector.
    const TXmlNodeList& modules = engine.Node()->ChildNodes;
    for (size_t i = 0; i < modules.Count(); ++i) {
      const TXmlNode& module = modules.Get(i);
      // Text and comment children between modules are skipped.
      if (module.NodeType != ntElement) continue;
      TAnalyticsModule m;
      m.Type_ = module.GetAttr("Type");
      m.Name = module.GetAttr("Name");
      c.AnalyticsEngineConfiguration.push_back(std::move(m));
    }
  }
}

// Bitrate and SampleRate are direct children; Multicast and SessionTimeout are read as in the
// video encoder.
void ReadAudioEncoder(const TReader& r, TAudioEncoderConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
  r.Text("Encoding", c.Encoding);
  r.Int("Bitrate", c.Bitrate);
  r.Int("SampleRate", c.SampleRate);
  ReadMulticast(r.Child("Multicast"), c.Multicast);
  r.Text("SessionTimeout", c.SessionTimeout);
}

// The velocity spaces and the timeout are kept as raw text, not converted.
void ReadPTZ(const TReader& r, TPTZConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
  r.Text("NodeToken", c.NodeToken);
  r.Text("DefaultContinuousPanTiltVelocitySpace", c.DefaultContinuousPanTiltVelocitySpace);
  r.Text("DefaultContinuousZoomVelocitySpace", c.DefaultContinuousZoomVelocitySpace);
  r.Text("DefaultPTZTimeout", c.DefaultPTZTimeout);
}

void ReadAudioOutput(const TReader& r, TAudioOutputConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
  r.Text("OutputToken", c.OutputToken);
  r.Text("SendPrimacy", c.SendPrimacy);
  r.Int("OutputLevel", c.OutputLevel);
}

void ReadAudioDecoder(const TReader& r, TAudioDecoderConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
}

// The older service places audio output and decoder under Extension. ReadConfigurations2 fills
// these same Extension fields from the Media2 layout.
void ReadExtension(const TReader& r, TProfileExtension& e) {
  if (const TReader out = r.Child("AudioOutputConfiguration"); out.Present()) {
    ReadAudioOutput(out, e.AudioOutputConfiguration);
  }
  if (const TReader dec = r.Child("AudioDecoderConfiguration"); dec.Present()) {
    ReadAudioDecoder(dec, e.AudioDecoderConfiguration);
  }
}

// A Media2 rate, a float ("25.0"), as the whole number the record keeps;
// beyond the range of one it is the nearest end.
int32_t RoundedInt(double value) {
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  // Clamping before lround keeps the cast in range: 3e10 gives 2147483647, 24.4 gives 24, and 24.5
  // gives 25 because lround rounds halves away from zero. The value arrives finite, since
  // TryDecimal rejects any other.
  return static_cast<int32_t>(std::lround(std::clamp(value, kLow, kHigh)));
}

// A Media2 video encoder: the H.264 settings are attributes (GovLength,
// Profile), the frame rate a float.
void ReadVideoEncoder2(const TReader& r, TVideoEncoderConfiguration& c) {
  r.Attr("token", c.token);
  r.Text("Name", c.Name);
  r.Int("UseCount", c.UseCount);
  r.Text("Encoding", c.Encoding);
  const TReader resolution = r.Child("Resolution");
  resolution.Int("Width", c.Resolution.width);
  resolution.Int("Height", c.Resolution.height);
  r.Double("Quality", c.Quality);
  const TReader rate = r.Child("RateControl");
  // FrameRateLimit is read as a double and rounded, so 29.97 becomes 30. EncodingInterval is not
  // read here and keeps its value.
  if (double frames = 0; rate.Double("FrameRateLimit", frames)) {
    c.RateControl.FrameRateLimit = RoundedInt(frames);
  }
  rate.Int("BitrateLimit", c.RateControl.BitrateLimit);
  std::string gov;
  r.Attr("GovLength", gov);
  // An absent or empty GovLength attribute leaves the earlier value; a present one must be a valid
  // integer or the call throws.
  if (!gov.empty()) c.H264.GovLength = XmlToInt(gov);
  // The Profile attribute goes into H264Profile as given. SessionTimeout is not read in this
  // layout.
  r.Attr("Profile", c.H264.H264Profile);
  ReadMulticast(r.Child("Multicast"), c.Multicast);
}

// A Media2 profile's configurations, into the records of the older profile.
void ReadConfigurations2(const TReader& r, TProfile& p) {
  // Each Media2 child is read only when present, into the same field the older reader fills.
  if (const TReader s = r.Child("VideoSource"); s.Present()) {
    ReadVideoSource(s, p.VideoSourceConfiguration);
  }
  if (const TReader s = r.Child("VideoEncoder"); s.Present()) {
    ReadVideoEncoder2(s, p.VideoEncoderConfiguration);
  }
  if (const TReader s = r.Child("Analytics"); s.Present()) {
    ReadVideoAnalytics(s, p.VideoAnalyticsConfiguration);
  }
  if (const TReader s = r.Child("AudioEncoder"); s.Present()) {
    ReadAudioEncoder(s, p.AudioEncoderConfiguration);
  }
  if (const TReader s = r.Child("PTZ"); s.Present()) ReadPTZ(s, p.PTZConfiguration);
  if (const TReader s = r.Child("AudioOutput"); s.Present()) {
    // Audio output and decoder go into Extension, where the older layout keeps them.
    ReadAudioOutput(s, p.Extension.AudioOutputConfiguration);
  }
  if (const TReader s = r.Child("AudioDecoder"); s.Present()) {
    ReadAudioDecoder(s, p.Extension.AudioDecoderConfiguration);
  }
}

TProfile ReadProfile(const TXmlNode& node) {
  TProfile p;
  const TReader r(&node);
  // fixed changes only when the attribute has text, so an absent or empty one leaves false. Values
  // such as 'true', '1' or '0.0' go through XmlToBool, and '0.0' gives false.
  if (const std::string fixed = node.GetAttr("fixed"); !fixed.empty()) p.fixed = XmlToBool(fixed);
  p.token = node.GetAttr("token");
  r.Text("Name", p.Name);
  // A Media2 profile: its configurations in one element, named without "Configuration".
  if (const TReader c = r.Child("Configurations"); c.Present()) {
    ReadConfigurations2(c, p);
    // A Configurations element decides the layout: once it is found, the older element names are
    // not looked at, even if the profile holds both.
    return p;
  }
  if (const TReader s = r.Child("VideoSourceConfiguration"); s.Present()) {
    ReadVideoSource(s, p.VideoSourceConfiguration);
  }
  if (const TReader s = r.Child("VideoEncoderConfiguration"); s.Present()) {
    ReadVideoEncoder(s, p.VideoEncoderConfiguration);
  }
  if (const TReader s = r.Child("VideoAnalyticsConfiguration"); s.Present()) {
    ReadVideoAnalytics(s, p.VideoAnalyticsConfiguration);
  }
  if (const TReader s = r.Child("AudioEncoderConfiguration"); s.Present()) {
    ReadAudioEncoder(s, p.AudioEncoderConfiguration);
  }
  if (const TReader s = r.Child("PTZConfiguration"); s.Present()) ReadPTZ(s, p.PTZConfiguration);
  if (const TReader s = r.Child("Extension"); s.Present()) ReadExtension(s, p.Extension);
  return p;
}

// The text without surrounding blanks (cameras pretty-print values).
std::string_view Trimmed(std::string_view text) {
  // Only space, tab, CR and LF count as blanks: '  25 \n' gives '25', and text made only of blanks
  // gives an empty view.
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// Accepts an optional sign, then digits with an optional fraction, then an optional exponent with
// at least one digit, and nothing after. '+1.5e-3', '.5' and '5.' pass; '.', '1e', 'inf', 'nan'
// and '0x1A' fail. It limits what reaches from_chars, which would otherwise accept 'inf' and
// 'nan'.
bool IsDecimalNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  }
  // A sign or a dot alone has no digits and fails here, before the exponent is looked at.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool exp = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, exp = true;
    if (!exp) return false;
  }
  return i == t.size();
}

// Compared with the trimmed Namespace text of each GetServices entry, so only an exact match
// counts.
constexpr std::string_view kMediaNamespace = "http://www.onvif.org/ver10/media/wsdl";
constexpr std::string_view kMedia2Namespace = "http://www.onvif.org/ver20/media/wsdl";

// The address a GetServices answer gives for the service of that namespace.
bool ServiceXAddr(const TXmlDocument& answer, std::string_view ns, std::string& XAddr) {
  TXmlNode* services = Path(answer.DocumentElement(), {"Body", "GetServicesResponse"});
  if (!services) return false;
  // Entries are checked in document order, and the first whose Namespace matches decides. If its
  // XAddr is blank, the result is false even when a later entry would match, and XAddr is left
  // empty.
  for (const TXmlNode* service : services->FindNodes("Service", {ntElement})) {
    const TXmlNode* name = service->Find("Namespace", {ntElement});
    const TXmlNode* x = service->Find("XAddr", {ntElement});
    if (name && x && Trimmed(name->Text) == ns) {
      XAddr = std::string(Trimmed(x->Text));
      return !XAddr.empty();
    }
  }
  return false;
}

bool TryDecimal(std::string_view text, double& value) {
  const std::string_view t = Trimmed(text);
  if (!IsDecimalNumber(t)) return false;
  // from_chars does not accept a leading plus, so the plus is dropped once IsDecimalNumber has
  // approved the form; '+2.5' is read as 2.5.
  const std::string_view digits = t[0] == '+' ? t.substr(1) : t;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Rejects overflow ('1e400' gives result_out_of_range) and any non-finite value, so callers only
  // ever see finite numbers.
  return ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(value);
}

// The address of a GetSnapshotUri or GetStreamUri response: described in a
// MediaUri (the older service), or a Uri alone (Media2). False when neither
// holds anything.
bool ReadMediaUri(const TXmlNode& response, TMediaUri& uri) {
  if (const TXmlNode* media = response.Find("MediaUri", {ntElement})) {
    const TReader r(media);
    // found is true when any of the four MediaUri children is present, so a MediaUri holding only
    // Timeout still counts.
    bool found = false;
    found |= r.Text("Uri", uri.Uri);
    found |= r.Bool("InvalidAfterConnect", uri.InvalidAfterConnect);
    found |= r.Bool("InvalidAfterReboot", uri.InvalidAfterReboot);
    found |= r.Text("Timeout", uri.Timeout);
    return found;
  }
  // Without a MediaUri, a Uri directly under the response is taken as the Media2 form. If it is
  // also absent, the result is false and the record is left untouched.
  return TReader(&response).Text("Uri", uri.Uri);
}

}  // namespace

void LoadAnswer(TXmlDocument& doc, std::string_view Answer) {
  // The limits are set on the document before loading, so they apply to this answer.
  doc.MaxNodes = kMaxAnswerNodes;
  doc.MaxAttributes = kMaxAnswerAttributes;
  TBytesStream stream(Answer);
  try {
    doc.LoadFromStream(stream, 4096);
  } catch (const TXmlLimitError& e) {
    // Rethrown as TAnswerLimitError naming nodes when What matches the nodes name, and attributes
    // otherwise. Other parse errors pass through unchanged.
    throw TAnswerLimitError(msg::AnswerOverLimit(e.Limit, std::string_view(e.What) == msg::kXmlNodes
                                                              ? msg::kAnswerXmlNodes
                                                              : msg::kAnswerXmlAttributes));
  }
}

// Loads the body itself, so a body past the limits throws TAnswerLimitError instead of returning a
// reason.
std::string FailureReason(const TSoapAnswer& answer) {
  TXmlDocument doc;
  LoadAnswer(doc, answer.Body);
  return FailureReason(answer, doc);
}

std::string FailureReason(const TSoapAnswer& answer, const TXmlDocument& body) {
  // A fault's Reason text takes precedence over the HTTP status: a 500 answer carrying a fault
  // reports that text. A blank Text falls through to the status check.
  if (TXmlNode* reason = Path(body.DocumentElement(), {"Body", "Fault", "Reason", "Text"})) {
    const std::string text(Trimmed(reason->Text));
    if (!text.empty()) return text;
  }
  // With a status of 200 to 299 and no fault text, the result is empty. A 401, for instance, gives
  // 'HTTP ' followed by the status text.
  if (answer.Status < 200 || answer.Status > 299) return "HTTP " + answer.StatusText;
  return {};
}

int32_t XmlToInt(const std::string& text) {
  const std::string_view t = Trimmed(text);
  std::string_view digits = t;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Accepts surrounding blanks and one leading plus. The last test rejects '+-5', which from_chars
  // would read as -5 once the plus is stripped. '3000000000' fails as out of range, and '12abc'
  // and '25.0' fail because end stops short, which is why Media2 rates are read with Double and
  // RoundedInt.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (t.size() > 1 && t[0] == '+' && digits[0] == '-')) {
    throw Error(msg::NotValidInteger(text));
  }
  return value;
}

bool XmlToBool(const std::string& text) {
  const std::string_view t = Trimmed(text);
  // Compares case-insensitively with 'true' and 'false' after trimming, so ' TRUE ' is true.
  // Otherwise any decimal number counts, nonzero being true: '1' and '0.5' are true, '0' and
  // '-0.0' are false, and 'yes' throws.
  auto same = [&](std::string_view word) {
    if (t.size() != word.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
      // The words are lower case, so only t needs folding. The unsigned char cast keeps tolower's
      // argument in range for bytes above 127.
      if (std::tolower(static_cast<unsigned char>(t[i])) != word[i]) return false;
    }
    return true;
  };
  if (same("true")) return true;
  if (same("false")) return false;
  double number = 0;
  if (TryDecimal(t, number)) return number != 0;
  throw Error(msg::NotValidBoolean(text));
}

double XmlToDouble(const std::string& text) {
  double value = 0;
  // Uses the same grammar as TryDecimal, so blanks, a sign and an exponent are allowed, while
  // 'NaN', 'INF' and '1e400' throw.
  if (!TryDecimal(text, value)) throw Error(msg::NotValidFloat(text));
  return value;
}

std::string BuildGetDeviceInformation(const std::string& Login, const std::string& Password,
                                      TClockOffset clockOffset) {
  // Each Build function only picks its envelope; any profile token goes through BuildEnvelope's
  // escaping.
  return BuildEnvelope(kGetDeviceInformation, Login, Password, clockOffset);
}

std::string BuildGetProfiles(const std::string& Login, const std::string& Password,
                             TClockOffset clockOffset) {
  return BuildEnvelope(kGetProfiles, Login, Password, clockOffset);
}

std::string BuildGetSnapshotUri(const std::string& Login, const std::string& Password,
                                const std::string& ProfileToken, TClockOffset clockOffset) {
  return BuildEnvelope(kGetSnapshotUri, Login, Password, clockOffset, ProfileToken);
}

std::string BuildGetStreamUri(const std::string& Login, const std::string& Password,
                              const std::string& ProfileToken, TClockOffset clockOffset) {
  return BuildEnvelope(kGetStreamUri, Login, Password, clockOffset, ProfileToken);
}

std::string BuildGetProfiles2(const std::string& Login, const std::string& Password,
                              TClockOffset clockOffset) {
  return BuildEnvelope(kGetProfiles2, Login, Password, clockOffset);
}

std::string BuildGetSnapshotUri2(const std::string& Login, const std::string& Password,
                                 const std::string& ProfileToken, TClockOffset clockOffset) {
  return BuildEnvelope(kGetSnapshotUri2, Login, Password, clockOffset, ProfileToken);
}

std::string BuildGetStreamUri2(const std::string& Login, const std::string& Password,
                               const std::string& ProfileToken, TClockOffset clockOffset) {
  return BuildEnvelope(kGetStreamUri2, Login, Password, clockOffset, ProfileToken);
}

std::string BuildGetSystemDateAndTime(bool withToken, const std::string& Login,
                                      const std::string& Password) {
  // Always uses a zero offset. withToken false passes an empty login, so BuildEnvelope leaves out
  // the whole header.
  return BuildEnvelope(kGetSystemDateAndTime, withToken ? Login : std::string(), Password,
                       TClockOffset(0));
}

std::string BuildGetCapabilities(const std::string& Login, const std::string& Password,
                                 TClockOffset clockOffset) {
  return BuildEnvelope(kGetCapabilities, Login, Password, clockOffset);
}

std::string BuildGetServices(const std::string& Login, const std::string& Password,
                             TClockOffset clockOffset) {
  return BuildEnvelope(kGetServices, Login, Password, clockOffset);
}

bool ParseSystemDateAndTime(std::string_view Answer, std::chrono::system_clock::time_point& utc) {
  TXmlDocument doc;
  TXmlNode* when = Path(Load(doc, Answer), {"Body", "GetSystemDateAndTimeResponse",
                                            "SystemDateAndTime", "UTCDateTime"});
  if (!when) return false;
  // A missing Date or Time gives an absent reader, and any missing field makes the result false
  // instead of an error. A field that is present but not an integer throws.
  const TReader date(when->Find("Date", {ntElement})), time(when->Find("Time", {ntElement}));
  int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!date.Int("Year", y) || !date.Int("Month", mo) || !date.Int("Day", d) ||
      !time.Int("Hour", h) || !time.Int("Minute", mi) || !time.Int("Second", sec)) {
    return false;
  }
  using namespace std::chrono;
  char text[96];
  // The text is built before any check so that both error messages show the values as received;
  // six int32 values with separators fit well within 96 chars.
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, sec);
  // The year is checked before anything is built from it: year{} keeps 16 bits
  // only, and a far year overflows the nanoseconds of system_clock.
  if (y < kFirstCameraYear || y > kLastCameraYear) {
    throw Error(msg::ClockYearsOutside(text, kFirstCameraYear, kLastCameraYear));
  }
  // A leap second (60) is taken as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
      sec > 60 ||
      !year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}
           .ok()) {
    throw Error(msg::NotValidDateTime(text));
  }
  // In seconds, which hold any of these dates; in nanoseconds only once known to fit.
  const seconds since =
      sys_days{year{y} / mo / d}.time_since_epoch() + hours{h} + minutes{mi} + seconds{sec};
  // Cast to system_clock's own tick only after the year check has bounded the value.
  utc = system_clock::time_point(duration_cast<system_clock::duration>(since));
  return true;
}

bool ParseMediaXAddr(std::string_view Answer, std::string& XAddr) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return ParseMediaXAddr(doc, XAddr);
}

bool ParseMediaXAddr(const TXmlDocument& Answer, std::string& XAddr) {
  TXmlNode* root = Answer.DocumentElement();
  if (TXmlNode* x =
          Path(root, {"Body", "GetCapabilitiesResponse", "Capabilities", "Media", "XAddr"})) {
    XAddr = std::string(Trimmed(x->Text));
    return !XAddr.empty();
  }
  // Otherwise the same document is searched as a GetServices answer for the older media namespace.
  return ServiceXAddr(Answer, kMediaNamespace, XAddr);
}

bool ParseMedia2XAddr(std::string_view Answer, std::string& XAddr) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return ParseMedia2XAddr(doc, XAddr);
}

bool ParseMedia2XAddr(const TXmlDocument& Answer, std::string& XAddr) {
  return ServiceXAddr(Answer, kMedia2Namespace, XAddr);
}

bool IsSoapEnvelope(std::string_view Answer) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return IsSoapEnvelope(doc);
}

bool IsSoapEnvelope(const TXmlDocument& Answer) {
  TXmlNode* root = Answer.DocumentElement();
  // Only the root element's name is checked; nothing below it is looked at.
  return root && Answer.NameMatches(root->Name, "Envelope");
}

bool IsNotAuthorizedFault(std::string_view Answer) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return IsNotAuthorizedFault(doc);
}

namespace {

// A SOAP fault whose code or any subcode holds code, or whose reason holds
// reason.
bool IsFaultOf(const TXmlDocument& Answer, std::string_view code, std::string_view reason) {
  TXmlNode* fault = Path(Answer.DocumentElement(), {"Body", "Fault"});
  if (!fault) return false;
  // Subcodes may nest: Code/Subcode/Value, Code/Subcode/Subcode/Value ...
  for (TXmlNode* level = fault->Find("Code", {ntElement}); level;
       level = level->Find("Subcode", {ntElement})) {
    if (const TXmlNode* value = level->Find("Value", {ntElement});
        value && value->Text.find(code) != std::string::npos) {
      return true;
    }
  }
  // Reached only when no code level matched. The test is a case-sensitive substring test on the
  // Text reached by Path.
  const TXmlNode* text = Path(fault, {"Reason", "Text"});
  return text && text->Text.find(reason) != std::string::npos;
}

}  // namespace

bool IsNotAuthorizedFault(const TXmlDocument& Answer) {
  // Either test is enough: a fault whose code lacks NotAuthorized still counts when its reason
  // text contains 'time check'.
  return IsFaultOf(Answer, "NotAuthorized", "time check");
}

bool IsActionNotSupportedFault(std::string_view Answer) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return IsActionNotSupportedFault(doc);
}

bool IsActionNotSupportedFault(const TXmlDocument& Answer) {
  return IsFaultOf(Answer, "ActionNotSupported", "method name or namespace not recognized");
}

bool IsReceiverFault(const TXmlDocument& Answer) {
  TXmlNode* fault = Path(Answer.DocumentElement(), {"Body", "Fault"});
  if (!fault) return false;
  // A SOAP 1.2 Code/Value decides on its own when present; the SOAP 1.1 faultcode is looked at
  // only without it. Substring matching lets 'soap:Receiver' or 'SOAP-ENV:Server' match.
  if (const TXmlNode* code = Path(fault, {"Code", "Value"}))
    return code->Text.find("Receiver") != std::string::npos;
  const TXmlNode* old = fault->Find("faultcode", {ntElement});
  return old && old->Text.find("Server") != std::string::npos;
}

std::string RequestDeviceInformation(const std::string& URL, const std::string& Login,
                                     const std::string& Password) {
  // Builds with the default zero clock offset and posts; the answer is returned unparsed, for the
  // Parse functions.
  return PostSoapRequest(URL, BuildGetDeviceInformation(Login, Password));
}

std::string RequestProfiles(const std::string& URL, const std::string& Login,
                            const std::string& Password) {
  return PostSoapRequest(URL, BuildGetProfiles(Login, Password));
}

std::string RequestSnapshotUri(const std::string& URL, const std::string& Login,
                               const std::string& Password, const std::string& ProfileToken) {
  return PostSoapRequest(URL, BuildGetSnapshotUri(Login, Password, ProfileToken));
}

bool ParseDeviceInformation(std::string_view Answer, TDeviceInformation& Info) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return ParseDeviceInformation(doc, Info);
}

bool ParseDeviceInformation(const TXmlDocument& Answer, TDeviceInformation& Info) {
  // The record is reset first, so fields absent from this answer never keep values from an earlier
  // call.
  Info = TDeviceInformation{};
  TXmlNode* response = Path(Answer.DocumentElement(), {"Body", "GetDeviceInformationResponse"});
  if (!response) return false;
  const TReader r(response);
  // True when any one of the five fields is present, even if the others are missing.
  bool found = false;
  found |= r.Text("Manufacturer", Info.Manufacturer);
  found |= r.Text("Model", Info.Model);
  found |= r.Text("FirmwareVersion", Info.FirmwareVersion);
  found |= r.Text("SerialNumber", Info.SerialNumber);
  found |= r.Text("HardwareId", Info.HardwareId);
  return found;
}

bool ParseSnapshotUri(std::string_view Answer, TSnapshotUri& Uri) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return ParseSnapshotUri(doc, Uri);
}

bool ParseSnapshotUri(const TXmlDocument& Answer, TSnapshotUri& Uri) {
  // Reset first as well. The result is false when the response is missing or holds neither a
  // MediaUri field nor a Uri.
  Uri = TSnapshotUri{};
  TXmlNode* response = Path(Answer.DocumentElement(), {"Body", "GetSnapshotUriResponse"});
  return response && ReadMediaUri(*response, Uri);
}

bool ParseStreamUri(std::string_view Answer, TStreamUri& Uri) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return ParseStreamUri(doc, Uri);
}

bool ParseStreamUri(const TXmlDocument& Answer, TStreamUri& Uri) {
  Uri = TStreamUri{};
  TXmlNode* response = Path(Answer.DocumentElement(), {"Body", "GetStreamUriResponse"});
  if (!response) return false;
  // Uri was reset above, so when no address is present the record stays at its defaults.
  ReadMediaUri(*response, Uri);
  return true;
}

bool ParseProfiles(std::string_view Answer, std::vector<TProfile>& Profiles) {
  TXmlDocument doc;
  LoadAnswer(doc, Answer);
  return ParseProfiles(doc, Profiles);
}

bool ParseProfiles(const TXmlDocument& Answer, std::vector<TProfile>& Profiles) {
  TXmlNode* response = Path(Answer.DocumentElement(), {"Body", "GetProfilesResponse"});
  if (!response) return false;
  // Elements only: a comment or stray text between profiles is no profile.
  std::vector<const TXmlNode*> profiles;
  const TXmlNodeList& children = response->ChildNodes;
  for (size_t i = 0; i < children.Count(); ++i) {
    const TXmlNode& node = children.Get(i);
    if (node.NodeType != ntElement) continue;
    // The count is checked before each addition, so exactly kMaxProfiles elements pass and the
    // next throws. Nothing has been added to Profiles by then, since reading starts only after
    // counting.
    if (profiles.size() == kMaxProfiles) {
      throw TAnswerLimitError(msg::AnswerOverLimit(kMaxProfiles, msg::kAnswerProfiles));
    }
    profiles.push_back(&node);
  }
  // Profiles is appended to, not cleared, so earlier contents stay and the new profiles follow
  // them. Every element child is read as a profile, whatever its name.
  Profiles.reserve(Profiles.size() + profiles.size());
  for (const TXmlNode* node : profiles) Profiles.push_back(ReadProfile(*node));
  // False when the response has no element children, even though Profiles may already hold entries
  // from before.
  return !profiles.empty();
}

}  // namespace zorvane
