// rtsp-sim (tools/rtsp-sim, GStreamer's RTSP server) or rtsp-hostile on a
// free port of 127.0.0.1, for a C++ test or benchmark; stopped with the
// object.
#pragma once

#include <sys/types.h>

#include <string>

namespace zorvane::testing {

class RtspSim {
 public:
  // rtsp-sim asking for Digest admin:secret; rtsp-hostile (no login) when
  // hostile. Started() is false, with Failure() saying why, when it could
  // not start here (no GStreamer's Python bindings, say).
  explicit RtspSim(bool hostile = false);
  ~RtspSim();
  RtspSim(const RtspSim&) = delete;
  RtspSim& operator=(const RtspSim&) = delete;

  bool Started() const { return !FAddress.empty(); }
  const std::string& Failure() const { return FFailure; }
  // "127.0.0.1:PORT".
  const std::string& Address() const { return FAddress; }

 private:
  pid_t FPid = -1;
  std::string FAddress;
  std::string FFailure;
};

}  // namespace zorvane::testing
