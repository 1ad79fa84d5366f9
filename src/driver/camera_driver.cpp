#include "driver/camera_driver.h"

#include <algorithm>
#include <cstdio>

#include "common/error.h"
#include "driver/messages.h"
#include "forms/forms.h"
#include "log/log_writer.h"
#include "onvif/call_deadline.h"
#include "onvif/http_session.h"
#include "onvif/name_lookup.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace zorvane {

namespace {

const TMethodExport kMethods[] = {
    {u"Discover", u"ПоискКамеры", 0,
     &ExportedMethod<static_cast<bool (TDriver::*)(V8Variant*, V8Variant*, long)>(
         &TDriver::Discover)>},
};

const TPropertyExport kProperties[] = {
    FieldProperty<&TDriver::FHost>(u"Host", u"Адрес", msg::kHostCaption, ""),
    FieldProperty<&TDriver::FPort>(u"Port", u"Порт", msg::kPortCaption, "0"),
    FieldProperty<&TDriver::FLogin>(u"Login", u"Логин", msg::kLoginCaption, ""),
    FieldProperty<&TDriver::FPassword>(u"Password", u"Пароль", msg::kPasswordCaption, ""),
    FieldProperty<&TDriver::FProfile>(u"Profile", u"Профиль", msg::kProfileCaption, ""),
    FieldProperty<&TDriver::FSnapshotURI>(u"SnapshotURI", u"URIфотоснимка",
                                          msg::kSnapshotUriCaption, ""),
};

// The clip settings, after every property of the first version.
const TPropertyExport kLaterProperties[] = {
    FieldProperty<&TDriver::FVideoMaxSeconds>(u"VideoMaxSeconds", u"НаибольшаяДлительностьВидео",
                                              msg::kVideoMaxSecondsCaption, "600"),
    FieldProperty<&TDriver::FVideoMaxMegabytes>(u"VideoMaxMegabytes", u"НаибольшийРазмерВидео",
                                                msg::kVideoMaxMegabytesCaption, "1024"),
    FieldProperty<&TDriver::FVideoProfile>(u"VideoProfile", u"ПрофильВидео",
                                           msg::kVideoProfileCaption, ""),
    FieldProperty<&TDriver::FVideoTransport>(u"VideoTransport", u"ПередачаВидео",
                                             msg::kVideoTransportCaption, "auto"),
    {u"VideoRecording", u"ИдетЗаписьВидео", msg::kVideoRecordingCaption, "false", true,
     TPropKind::pkBoolean,
     [](TCustomDriver& d) { return TPropValue(static_cast<TDriver&>(d).ClipRecording()); },
     nullptr},
    FieldProperty<&TDriver::FPhotoSource>(u"PhotoSource", u"ИсточникФото",
                                          msg::kPhotoSourceCaption, "auto"),
    {u"VideoPreSeconds", u"ПредзаписьСекунд", msg::kVideoPreSecondsCaption, "0", false,
     TPropKind::pkInteger,
     [](TCustomDriver& d) {
       return TPropValue(static_cast<int64_t>(static_cast<TDriver&>(d).FVideoPreSeconds));
     },
     [](TCustomDriver& d, const TPropValue& value) {
       static_cast<TDriver&>(d).SetVideoPreSeconds(std::get<int64_t>(value));
     }},
    {u"VideoPreHeld", u"ПредзаписьНакоплено", msg::kVideoPreHeldCaption, "0", true,
     TPropKind::pkFloat,
     [](TCustomDriver& d) { return TPropValue(static_cast<TDriver&>(d).HeldSeconds()); }, nullptr},
};

const TActionExport kActions[] = {
    {"Discover", msg::kCameraSearchTitle,
     &ExportedAction<static_cast<void (TDriver::*)()>(&TDriver::Discover)>},
};

}  // namespace

const TClassInfo& TDriver::ClassInfo() {
  static const TClassInfo info{&TVideocameraDriver::ClassInfo(), kMethods, kProperties, kActions,
                               kLaterProperties};
  return info;
}

namespace {
// The longest VideoPreSeconds.
constexpr int64_t kMostPreSeconds = 60;
}  // namespace

TDriver::TDriver() : FDevice(std::make_unique<TOnvifDevice>()) {}

TDriver::~TDriver() {
  FDevice.reset();
}

void TDriver::Open() {
  FSnapshotFailedFor.clear();
  FDevice->Host = FHost;
  FDevice->Port = static_cast<uint32_t>(FPort);
  FDevice->Login = FLogin;
  FDevice->Password = FPassword;
  FDevice->Profile = FProfile;
  FDevice->ResetLearned();
  FConnected = true;
  // A clip underway keeps its connection: the holding starts again at its stop.
  if (FClip.IsStarted()) return;
  try {
    HoldStream();
  } catch (...) {
    FConnected = false;
    throw;
  }
}

void TDriver::Close() {
  FConnected = false;
  FHolder.reset();
}

void TDriver::SetVideoPreSeconds(int64_t seconds) {
  if (seconds < 0 || seconds > kMostPreSeconds) throw Error(msg::VideoPreSecondsOutOfRange(seconds));
  FVideoPreSeconds = static_cast<int32_t>(seconds);
  if (FConnected && !FClip.IsStarted()) HoldStream();
}

// The camera is the one connected to, as for photos and clips started anew:
// a change of its address or login takes effect at "Подключить".
std::string TDriver::HoldKey() const {
  return FDevice->Host + '\n' + std::to_string(FDevice->Port) + '\n' + FDevice->Login + '\n' +
         FDevice->Password + '\n' + FDevice->Profile + '\n' + FVideoProfile + '\n' +
         FVideoTransport + '\n' + std::to_string(FVideoPreSeconds);
}

void TDriver::HoldStream() {
  FHolder.reset();
  FHolderKey.clear();
  if (!FConnected || FVideoPreSeconds <= 0 || FDevice->Host.empty() || FDevice->Port == 0) return;
  TVideoTransport transport = TVideoTransport::Auto;
  if (!ParseVideoTransport(FVideoTransport, transport)) {
    WriteLog("Video", msg::UnknownVideoTransport(FVideoTransport), TLogLevel::llError);
    return;
  }
  // The holder asks the camera on its own thread, with a device of its own.
  auto source = [host = FDevice->Host, port = FDevice->Port, login = FDevice->Login,
                 password = FDevice->Password, profile = FDevice->Profile,
                 videoProfile = FVideoProfile,
                 transport](const std::shared_ptr<TCancelSource>& cancel) {
    TOnvifDevice device;
    device.Host = host;
    device.Port = port;
    device.Login = login;
    device.Password = password;
    device.Profile = profile;
    const TCallCancel cancelled(cancel);
    const TCallDeadline deadline(kPhotoCallDeadline);
    TClipSettings settings = StreamSettingsOf(device, videoProfile);
    settings.Transport = transport;
    return settings;
  };
  FHolder = std::make_unique<TStreamHolder>(std::move(source),
                                            std::chrono::seconds(FVideoPreSeconds));
  FHolderKey = HoldKey();
}

void TDriver::RequireCameraAddress() const {
  if (FDevice->Host.empty()) throw Error(msg::kNoCameraHost);
  if (FDevice->Port == 0) throw Error(msg::kNoCameraPort);
}

void TDriver::CheckAddressSettings() const {
  if (!FHost.empty() && !IsValidUrlHost(FHost)) throw Error(msg::HostNotCameraAddress(FHost));
  if (FSnapshotURI.empty()) return;
  // Another scheme is refused by its name, whatever else the URL holds.
  RequireHttpScheme(FSnapshotURI);
  TUrlParts parts;
  try {
    parts = SplitUrl(FSnapshotURI);
  } catch (const Error& e) {
    throw Error(msg::SnapshotUriInvalid(e.what()) + msg::kEncodeCredentialsHint);
  }
  // An '@' in the path is where a password holding '/' ends: the host read
  // from such a URL is a piece of the password, and is never looked up.
  if ((parts.path + parts.document).find('@') != std::string::npos)
    throw Error(msg::SnapshotUriAtInPath(PrintableUrl(FSnapshotURI)) + msg::kEncodeCredentialsHint);
}

namespace {


TPhotoSourceKind PhotoSourceOf(const std::string& text) {
  std::string lower;
  for (const char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "auto" || lower.empty()) return TPhotoSourceKind::Auto;
  if (lower == "snapshot") return TPhotoSourceKind::Snapshot;
  if (lower == "stream") return TPhotoSourceKind::Stream;
  throw Error(msg::UnknownPhotoSource(text));
}

// The longest wait for a stream's keyframe within a photo's call, and the
// time kept back from the call's for the picture's decoding.
constexpr long kStreamPhotoMs = 20000;
constexpr long kDecodeReserveMs = 2000;

}  // namespace

std::string TDriver::SnapshotKey() const {
  return FHost + "\n" + std::to_string(FPort) + "\n" + FProfile + "\n" + FSnapshotURI;
}

bool TDriver::MayTakeStreamFor(TPhotoSourceKind source) const {
  // The stream of the camera set up, and only for a snapshot of that camera:
  // a snapshot address on another device is not made good by this one.
  return source == TPhotoSourceKind::Auto && !FDevice->Host.empty() && FDevice->Port != 0 &&
         (FSnapshotURI.empty() || FDevice->MaySendCredentialsTo(FSnapshotURI));
}

TStreamPhoto TDriver::StreamPhoto(std::string* shownUrl) {
  RequireCameraAddress();
  TClipSettings settings = StreamSettings(FProfile);
  if (!ParseVideoTransport(FVideoTransport, settings.Transport))
    throw Error(msg::UnknownVideoTransport(FVideoTransport));
  if (shownUrl) *shownUrl = settings.ShownUrl;
  // Within what is left of the photo's call, keeping back the time that
  // decoding and encoding a large picture may take.
  const long left = TCallDeadline::RemainingMs(kStreamPhotoMs + kDecodeReserveMs,
                                               msg::kStreamPhotoStep) -
                    kDecodeReserveMs;
  if (left <= 0) throw Error(TCallDeadline::ExpiredMessage(msg::kStreamPhotoStep));
  settings.StartLimit = std::chrono::milliseconds(left);
  settings.SilenceLimit = std::min(settings.SilenceLimit, settings.StartLimit);
  TStreamPhoto photo = TakeStreamPhoto(settings);
  WriteLog("Photo",
           msg::PhotoFromStream(settings.ShownUrl, photo.Width, photo.Height, photo.Format,
                                photo.Jpeg.size()),
           TLogLevel::llInfo);
  return photo;
}

void TDriver::Snapshot(std::string& image, TStreamPhoto* fromStream) {
  const TCallDeadline deadline(kPhotoCallDeadline);
  CheckAddressSettings();
  const TPhotoSourceKind source = PhotoSourceOf(FPhotoSource);
  const std::string key = SnapshotKey();
  std::string streamFailure;
  if (source == TPhotoSourceKind::Stream ||
      (source == TPhotoSourceKind::Auto && FSnapshotFailedFor == key)) {
    if (source == TPhotoSourceKind::Auto)
      WriteLog("Photo", msg::kPhotoFromStreamRemembered, TLogLevel::llInfo);
    try {
      TStreamPhoto photo = StreamPhoto();
      image = std::move(photo.Jpeg);
      if (fromStream) *fromStream = std::move(photo);
      return;
    } catch (const std::exception& e) {
      if (source == TPhotoSourceKind::Stream) throw;
      // The snapshot is asked again: it may work by now.
      FSnapshotFailedFor.clear();
      streamFailure = e.what();
    }
  }
  if (FSnapshotURI.empty()) RequireCameraAddress();
  try {
    FDevice->GetSnapshotBytes(FSnapshotURI, image);
    return;
  } catch (const TSnapshotUnavailable& e) {
    // The stream is asked of the camera: without its address, or with the
    // snapshot alone asked for, or tried already, the snapshot's reason stands.
    if (!MayTakeStreamFor(source)) throw;
    if (!streamFailure.empty()) throw Error(msg::NoPhotoFromEither(e.what(), streamFailure));
    WriteLog("Photo", msg::PhotoFromStreamBecause(e.what()), TLogLevel::llInfo);
    try {
      TStreamPhoto photo = StreamPhoto();
      image = std::move(photo.Jpeg);
      if (fromStream) *fromStream = std::move(photo);
    } catch (const std::exception& stream) {
      throw Error(msg::NoPhotoFromEither(e.what(), stream.what()));
    }
    FSnapshotFailedFor = key;
  }
}

namespace {

std::string CameraName(const TDeviceInformation& info) {
  return msg::CameraName(info.Manufacturer, info.Model, info.FirmwareVersion);
}

}  // namespace

std::string TDriver::DescribeDevice() {
  const TCallDeadline deadline(kDeviceTestCallDeadline);
  CheckAddressSettings();
  const TPhotoSourceKind source = PhotoSourceOf(FPhotoSource);
  const bool snapshot = source == TPhotoSourceKind::Snapshot ||
                        (source == TPhotoSourceKind::Auto && FSnapshotFailedFor != SnapshotKey());
  std::string noSnapshot;
  if (!FSnapshotURI.empty() && snapshot) {
    // Photos come from the snapshot address given, so the test is a photo
    // from it; the camera is not asked for an address it would not use.
    std::string image;
    try {
      FDevice->GetSnapshotBytes(FSnapshotURI, image);
    } catch (const TSnapshotUnavailable& e) {
      if (!MayTakeStreamFor(source)) throw;
      noSnapshot = e.what();
    }
    if (noSnapshot.empty()) {
      if (image.empty()) throw Error(msg::kEmptyPhoto);
      const std::string where = msg::PhotoFrom(PrintableUrl(FSnapshotURI), image.size());
      if (FDevice->Host.empty() || FDevice->Port == 0) return msg::PhotoTaken(where);
      // The camera's name, where it tells it; photos do not depend on it.
      try {
        return msg::CameraAndPhoto(CameraName(FDevice->QueryDeviceInformation()), where);
      } catch (const std::exception& e) {
        return msg::PhotoWithoutCamera(where, e.what());
      }
    }
  }
  RequireCameraAddress();
  const TDeviceInformation info = FDevice->QueryDeviceInformation();
  if (FSnapshotURI.empty() && snapshot) {
    try {
      const std::string uri = FDevice->AskSnapshotUri();
      if (!uri.empty() || source == TPhotoSourceKind::Snapshot)
        return msg::CameraProfileSnapshot(CameraName(info), FDevice->ProfileInUse(),
                                          PrintableUrl(uri));
      noSnapshot = msg::kNoSnapshotInformation;
    } catch (const TSnapshotUnavailable& e) {
      if (source == TPhotoSourceKind::Snapshot) throw;
      noSnapshot = e.what();
    }
  }
  // Photos come from the stream: the test is a photo from it.
  TStreamPhoto photo;
  std::string shownUrl;
  try {
    photo = StreamPhoto(&shownUrl);
  } catch (const std::exception& e) {
    if (noSnapshot.empty()) throw;
    throw Error(msg::NoPhotoFromEither(noSnapshot, e.what()));
  }
  return msg::CameraProfileStreamPhoto(CameraName(info), FDevice->ProfileInUse(), shownUrl,
                                       photo.Width, photo.Height, photo.Jpeg.size());
}

void TDriver::MakePhoto(const std::string& AFileName) {
  if (AFileName.empty()) throw Error(msg::kNoPhotoFileName);
  std::string image;
  Snapshot(image);
  if (image.empty()) throw Error(msg::kEmptyPhoto);
  ReplaceFileContents(AFileName, image);
}

void TDriver::GetPhoto(std::string& AImage) {
  Snapshot(AImage);
  if (AImage.empty()) throw Error(msg::kEmptyPhoto);
}

namespace {

// How long the stream's host may take to be looked up.
constexpr long kStreamLookupMs = 10000;

// A new clip's name when none is given: the date and time, in the user's
// own video folder; a number follows where a clip of that second is there.
std::string NewClipName() {
  const std::string folder = GetUserAppDataFolder() + "Telvask/zorvane/video";
  CreatePrivateFolders(folder);
  const TLocalTime now = LocalTimeNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "/clip-%04d-%02d-%02d_%02d-%02d-%02d", now.Year, now.Month,
                now.Day, now.Hour, now.Minute, now.Second);
  std::string name = folder + stamp + ".mp4";
  for (int n = 2; FileInfoOf(name).Kind != TFileKind::Missing ||
                  FileInfoOf(name + ".part").Kind != TFileKind::Missing;
       ++n)
    name = folder + stamp + "-" + std::to_string(n) + ".mp4";
  return name;
}

}  // namespace

TClipSettings TDriver::StreamSettings(const std::string& profile) {
  return StreamSettingsOf(*FDevice, profile);
}

TClipSettings TDriver::StreamSettingsOf(TOnvifDevice& device, const std::string& profile) {
  TClipSettings settings;
  const std::string uri = device.AskStreamUri(profile);
  const TUrlParts parts = SplitUrl(uri);
  if (parts.scheme != "rtsp") throw Error(msg::StreamNotRecordable(PrintableUrl(uri)));
  // The client is given the address to connect to, found within a limit:
  // its own lookup could not be interrupted.
  const THostLookup lookup =
      ResolveWithin(parts.host, TCallDeadline::RemainingMs(kStreamLookupMs, msg::kStreamLookupStep));
  if (lookup.Outcome != TLookupOutcome::Found)
    throw Error(msg::StreamHostNotFound(parts.host, PrintableUrl(uri)));
  std::string host = parts.host;
  if (!lookup.Addresses.empty()) {
    const THostAddress& address = lookup.Addresses.front();
    host = address.IPv6 ? "[" + address.Text + "]" : address.Text;
  }
  settings.Url = "rtsp://" + host + (parts.port.empty() ? "" : ":" + parts.port) + parts.path +
                 parts.document + (parts.query.empty() ? "" : "?" + parts.query);
  settings.ShownUrl = PrintableUrl(uri);
  // The login goes only to the camera's own host.
  if (device.MaySendCredentialsTo(uri)) {
    settings.Login = device.Login;
    settings.Password = device.Password;
  }
  return settings;
}

void TDriver::StartVideoRecordImpl(bool AShowWindow, const std::string& AFileName) {
  StartClip(AShowWindow, AFileName, true);
}

void TDriver::StartVideoCaptureImpl(bool AShowWindow, const std::string& AFileName,
                                    bool AKeepAudio) {
  StartClip(AShowWindow, AFileName, AKeepAudio);
}

void TDriver::StartClip(bool showWindow, const std::string& fileName, bool keepAudio) {
  if (FClip.IsStarted()) throw Error(msg::kClipAlreadyRecording);
  if (FVideoMaxSeconds <= 0 || FVideoMaxMegabytes <= 0) throw Error(msg::kClipLimitsNotPositive);
  TClipSettings settings;
  // A name of our own making is not taken again: the next clip without a
  // name gets a new one instead of replacing the last.
  const bool named =
      !fileName.empty() || (!FVideoFileName.empty() && FVideoFileName != FMadeClipName);
  settings.FileName = !fileName.empty() ? fileName : named ? FVideoFileName : NewClipName();
  settings.KeepAudio = keepAudio;
  if (!ParseVideoTransport(FVideoTransport, settings.Transport))
    throw Error(msg::UnknownVideoTransport(FVideoTransport));
  settings.MaxDuration = std::chrono::seconds(FVideoMaxSeconds);
  settings.MaxBytes = static_cast<uint64_t>(FVideoMaxMegabytes) << 20;
  // The window of the clip before (ended on its own and stopped) is gone.
  FLiveWindow.reset();
  std::shared_ptr<TLiveFeed> feed;
  if (showWindow) {
    feed = std::make_shared<TLiveFeed>();
    settings.Live = feed;
  }
  // The stream held in the background takes the clip: it begins with the
  // seconds held, at once. Held with other settings, or holding nothing
  // now, the holder lets go of the camera and the clip starts anew.
  if (FHolder) {
    std::unique_ptr<TStreamHolder> holder = std::move(FHolder);
    const double held = holder->HeldSeconds();
    bool taken = false;
    try {
      taken = FHolderKey == HoldKey() && FClip.StartFromHeld(settings, *holder);
    } catch (...) {
      holder.reset();
      HoldStream();
      throw;
    }
    holder.reset();
    if (taken) {
      WriteLog("Video", msg::ClipStartingHeld(settings.FileName, held, showWindow, keepAudio),
               TLogLevel::llInfo);
      FVideoFileName = settings.FileName;
      FMadeClipName = named ? "" : settings.FileName;
      if (feed) OpenClipWindow(feed, settings.FileName);
      return;
    }
  }
  try {
    StartClipAnew(settings, named, showWindow, keepAudio);
  } catch (...) {
    HoldStream();
    throw;
  }
  if (feed) OpenClipWindow(feed, settings.FileName);
}

void TDriver::StartClipAnew(TClipSettings& settings, bool named, bool showWindow, bool keepAudio) {
  {
    // The stream's address, asked of the camera at every start.
    const TCallDeadline deadline(kPhotoCallDeadline);
    CheckAddressSettings();
    RequireCameraAddress();
    const TClipSettings stream = StreamSettings(FVideoProfile);
    settings.Url = stream.Url;
    settings.ShownUrl = stream.ShownUrl;
    settings.Login = stream.Login;
    settings.Password = stream.Password;
  }
  WriteLog("Video", msg::ClipStarting(settings.ShownUrl, settings.FileName, showWindow, keepAudio),
           TLogLevel::llInfo);
  FClip.Start(settings);
  FVideoFileName = settings.FileName;
  FMadeClipName = named ? "" : settings.FileName;
}

void TDriver::OpenClipWindow(const std::shared_ptr<TLiveFeed>& feed, const std::string& fileName) {
  // The camera: its maker and model where known, and its address.
  const TDeviceInformation& info = FDevice->FDeviceInformation;
  std::string name = info.Manufacturer;
  if (!info.Model.empty()) name += (name.empty() ? "" : " ") + info.Model;
  const std::string title = name.empty() ? FHost : name + " (" + FHost + ")";
  try {
    FLiveWindow = OpenLiveWindow(title, fileName, feed);
    WriteLog("Video", msg::LiveWindowOpened(title), TLogLevel::llInfo);
  } catch (const std::exception& e) {
    // The clip goes on without its window; nothing is decoded for it.
    feed->SetWake({});
    WriteLog("Video", msg::NoLiveWindow(e.what()), TLogLevel::llInfo);
  }
}

void TDriver::StopVideoImpl() {
  if (!FClip.IsStarted()) throw Error(msg::kNoClipRecording);
  FLiveWindow.reset();
  const TClipOutcome outcome = FClip.Stop();
  WriteLog("Video",
           msg::ClipEnded(outcome.FileName, outcome.Seconds, outcome.VideoFrames, outcome.Bytes,
                          outcome.Failure, outcome.LongestGapSeconds, outcome.GapAtSeconds,
                          outcome.DroppedPictures),
           outcome.Failure.empty() ? TLogLevel::llInfo : TLogLevel::llError);
  // The next clip's seconds are held again from now; the clip's own failure
  // is the one told.
  try {
    HoldStream();
  } catch (...) {
    if (outcome.Failure.empty()) throw;
  }
  if (!outcome.Failure.empty()) throw Error(outcome.Failure);
}

bool TDriver::Discover(V8Variant* RetValue, V8Variant*, long) {
  return Handle(RetValue, [&] { Discover(); });
}

void TDriver::Discover() {
  ShowCameraSearch();
}

void RegisterCameraDriver(TClassRegList& registry) {
  TCommonDriver::RegisterDriver<TDriver>(registry, u"zorvane", msg::kDriverName,
                                         msg::kDriverDescription);
}

}  // namespace zorvane
