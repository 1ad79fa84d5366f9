// What the recorder reads itself of a camera's H.264/H.265 and AAC packets,
// between the RTSP client and the file: whole pictures joined from the
// pieces the client hands out, the parameter sets a file's header needs,
// and AAC frames out of their ADTS wrapping.
//
// The client gives each RTP packet's payload as it comes: whole units after
// start codes, or the next piece of a unit cut in fragments (no start code).
// Nothing here trusts the camera: a picture that never ends, or grows past
// its cap, is dropped whole, never written in part.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// One coded picture with the units that came before it (delimiter,
// parameter sets, SEI), in Annex B form.
struct TPictureUnit {
  std::string Data;
  // The camera's time stamps of its first piece, in the stream's time base;
  // none where the camera gave none.
  std::optional<int64_t> Pts;
  std::optional<int64_t> Dts;
  // When its first piece arrived.
  std::chrono::steady_clock::time_point Arrival;
  // An IDR picture (H.264), an IRAP picture (H.265): decoding can start here.
  bool Key = false;
};

class TPictureJoiner {
 public:
  // mostBytes: a picture larger than this is dropped.
  TPictureJoiner(bool hevc, size_t mostBytes) : FHevc(hevc), FMostBytes(mostBytes) {}

  // One packet of the client's, with its time stamps.
  void Add(std::string_view packet, std::optional<int64_t> pts, std::optional<int64_t> dts,
           std::chrono::steady_clock::time_point arrival);
  // Pictures known to be whole (the next one has begun), oldest first.
  std::deque<TPictureUnit>& Finished() { return FFinished; }
  // Pictures dropped as too large, since the start.
  uint64_t Dropped() const { return FDropped; }

 private:
  bool StartsPicture(std::string_view firstUnit) const;
  void Close();
  void Keep(std::string_view packet);
  void Forget();

  bool FHevc;
  size_t FMostBytes;
  TPictureUnit FCurrent;     // its time and kind; its bytes are in FPieces
  std::vector<std::string> FPieces;
  size_t FHeld = 0;          // bytes in FPieces
  bool FHasPicture = false;  // FCurrent holds a coded slice
  bool FDropping = false;    // FCurrent's picture outgrew its cap
  bool FOpen = false;        // FCurrent has begun
  std::deque<TPictureUnit> FFinished;
  uint64_t FDropped = 0;
};

// The units of an Annex B buffer, each without its start code; the bytes
// before the first start code are not a unit.
template <typename F>
void ForEachNalUnit(std::string_view annexB, F&& each) {
  size_t begin = std::string_view::npos;
  size_t at = 0;
  while (at + 2 < annexB.size()) {
    if (annexB[at] == 0 && annexB[at + 1] == 0 && annexB[at + 2] == 1) {
      if (begin != std::string_view::npos) {
        size_t end = at;
        while (end > begin && annexB[end - 1] == 0) --end;
        each(annexB.substr(begin, end - begin));
      }
      at += 3;
      begin = at;
    } else {
      ++at;
    }
  }
  if (begin != std::string_view::npos && begin < annexB.size())
    each(annexB.substr(begin));
}

// Whether the buffer begins with a start code (a new unit, not a fragment).
bool StartsWithStartCode(std::string_view data);

// The parameter sets a file's header takes, in Annex B form: for each kind
// (SPS and PPS; H.265: VPS, SPS and PPS) those of inBand where it has any,
// else those of announced (the session description's) where they are sound.
// Empty when a kind is missing from both. A unit of a kind that is cut
// short, malformed or larger than a parameter set can be is not sound.
std::string ChooseParameterSets(std::string_view inBand, std::string_view announced, bool hevc);

// An AAC frame's decoder configuration, read from its ADTS header.
struct TAdtsConfig {
  int SampleRate = 0;
  int Channels = 0;
  // AudioSpecificConfig: what MP4 and Matroska keep in the stream's header.
  std::string AudioSpecificConfig;
};

// Whether the packet begins with an ADTS header.
bool LooksLikeAdts(std::string_view packet);

// Splits a packet of ADTS frames into raw AAC frames. each(frame, index)
// gets each whole frame, without its header; config gets the first frame's
// configuration. Stops at the first header that is not sound or a frame
// that runs past the packet; frames of several raw blocks are skipped.
template <typename F>
bool SplitAdts(std::string_view packet, TAdtsConfig& config, F&& each);

bool ReadAdtsHeader(std::string_view at, TAdtsConfig* config, size_t& headerSize,
                    size_t& frameSize, bool& singleBlock);

template <typename F>
bool SplitAdts(std::string_view packet, TAdtsConfig& config, F&& each) {
  bool any = false;
  int index = 0;
  while (!packet.empty()) {
    size_t header = 0, frame = 0;
    bool single = false;
    if (!ReadAdtsHeader(packet, any ? nullptr : &config, header, frame, single)) break;
    if (single && frame > header) each(packet.substr(header, frame - header), index++);
    any = true;
    packet.remove_prefix(frame);
  }
  return any;
}

}  // namespace zorvane
