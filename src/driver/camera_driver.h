// TDriver: the ONVIF camera driver the library exposes as "zorvane": the
// camera's connection settings, the photo operations and the camera search.
#pragma once

#include <cstdint>
#include <string>

#include "driver/videocamera_driver.h"
#include "forms/forms.h"
#include "onvif/onvif_manager.h"
#include "video/clip_recorder.h"

namespace zorvane {

// Where photos come from: PhotoSource's values.
enum class TPhotoSourceKind { Auto, Snapshot, Stream };

class TDriver : public TVideocameraDriver {
 public:
  TDriver();
  ~TDriver() override;

  static const TClassInfo& ClassInfo();
  const TClassInfo& GetClassInfo() const override { return ClassInfo(); }

  // The exported method "ПоискКамеры" and the additional action "Discover".
  bool Discover(V8Variant* RetValue, V8Variant* Params, long ParamCount);
  void Discover();

  // Copies the connection settings into the device; no network traffic.
  // With VideoPreSeconds, the clip's stream is then held in the background.
  void Open() override;
  // Ends the holding of the clip's stream.
  void Close() override;
  // Asks the camera: its maker, model and firmware, and the snapshot address
  // of the profile in use, within the call's deadline.
  std::string DescribeDevice() override;
  // The photo into the file: written beside it, then put in its place; a
  // failed photo leaves the file that was there as it was.
  void MakePhoto(const std::string& AFileName) override;
  void GetPhoto(std::string& AImage) override;
  using TVideocameraDriver::GetPhoto;
  using TVideocameraDriver::MakePhoto;
  // A clip of the camera's stream into the file (empty: VideoFileName, else
  // a new name in the user's video folder); returns once the first keyframe
  // is on its way. The name used is put into VideoFileName.
  void StartVideoRecordImpl(bool AShowWindow, const std::string& AFileName) override;
  // The same; keepAudio asks for the camera's sound where the file takes it.
  void StartVideoCaptureImpl(bool AShowWindow, const std::string& AFileName,
                             bool AKeepAudio) override;
  // Ends the clip and returns once its file is complete; fails with the
  // reason when the clip had ended on its own (its file stays).
  void StopVideoImpl() override;

  std::string FHost;
  int32_t FPort = 0;
  std::string FLogin;
  std::string FPassword;
  std::string FProfile;
  std::string FSnapshotURI;
  int32_t FVideoMaxSeconds = 600;
  int32_t FVideoMaxMegabytes = 1024;
  std::string FVideoProfile;
  std::string FVideoTransport = "auto";
  std::string FPhotoSource = "auto";
  int32_t FVideoPreSeconds = 0;

  // A clip started and not ended on its own yet.
  bool ClipRecording() const { return FClip.IsRecording(); }
  // VideoPreSeconds, 0 to 60; a change while connected holds anew.
  void SetVideoPreSeconds(int64_t seconds);
  // The seconds of the stream held now for the next clip.
  double HeldSeconds() const { return FHolder ? FHolder->HeldSeconds() : 0; }

 private:
  void StartClip(bool showWindow, const std::string& fileName, bool keepAudio);
  // A clip on a connection of its own: the stream's address asked now.
  void StartClipAnew(TClipSettings& settings, bool named, bool showWindow, bool keepAudio);
  // The live window of the clip just started; where none can be shown the
  // clip records on and the log says why.
  void OpenClipWindow(const std::shared_ptr<TLiveFeed>& feed, const std::string& fileName);
  // The photo, as PhotoSource says: the snapshot (the configured address,
  // or the camera's), the stream's first keyframe, or the snapshot and,
  // where the camera has none that works, the stream (remembered until the
  // settings change or the stream fails). fromStream gets a stream's photo.
  void Snapshot(std::string& image, TStreamPhoto* fromStream = nullptr);
  // A photo from the stream of the photos' profile, within the call's
  // deadline; shownUrl gets the stream's address as messages show it.
  TStreamPhoto StreamPhoto(std::string* shownUrl = nullptr);
  // Whether a snapshot that gave no image may be made good by the stream.
  bool MayTakeStreamFor(TPhotoSourceKind source) const;
  // The stream of a profile as the client opens it: its address found, the
  // login where it may go.
  TClipSettings StreamSettings(const std::string& profile);
  static TClipSettings StreamSettingsOf(TOnvifDevice& device, const std::string& profile);
  // The camera, profile and snapshot address a snapshot failure is
  // remembered for.
  std::string SnapshotKey() const;
  // Says what is missing before a request to nowhere.
  void RequireCameraAddress() const;
  // Refuses a camera address or snapshot URL that is none, before any lookup.
  void CheckAddressSettings() const;

  std::unique_ptr<TOnvifDevice> FDevice;
  // The name the last clip without one was given (it is in VideoFileName).
  std::string FMadeClipName;
  // SnapshotKey() of a camera whose snapshot gave no photo, where the
  // stream did: its photos come from the stream.
  std::string FSnapshotFailedFor;
  // Declared last but one: a clip still recording is finished first.
  TClipRecorder FClip;
  // The clip's live window, where one was asked for and could be shown;
  // closed before the clip is finished.
  std::unique_ptr<TLiveWindow> FLiveWindow;
  // Between "Подключить" and "Отключить".
  bool FConnected = false;
  // The clip's stream held in the background (VideoPreSeconds), while
  // connected and no clip records; declared last, so ended first.
  std::unique_ptr<TStreamHolder> FHolder;
  // The settings the holder was started with: a clip of others starts anew.
  std::string FHolderKey;
  // Starts the holding anew (or ends it) as the settings now say.
  void HoldStream();
  std::string HoldKey() const;
};

// Registers TDriver under "zorvane" (the library's start-up).
void RegisterCameraDriver(TClassRegList& registry);

}  // namespace zorvane
