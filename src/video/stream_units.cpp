#include "video/stream_units.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace zorvane {

namespace {

// No parameter set comes near this; a larger one is damage or hostility.
constexpr size_t kLargestParameterSet = 16 * 1024;
// Units of the next picture that come before it (parameter sets, SEI) are
// kept up to this much; a camera that sends nothing else would grow them
// without end.
constexpr size_t kMostLeadingBytes = size_t{1} << 20;

unsigned Byte(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

unsigned UnitType(std::string_view unit, bool hevc) {
  return hevc ? (Byte(unit, 0) >> 1) & 0x3F : Byte(unit, 0) & 0x1F;
}

size_t HeaderSize(bool hevc) { return hevc ? 2 : 1; }

bool IsSlice(unsigned type, bool hevc) { return hevc ? type < 32 : type >= 1 && type <= 5; }

bool IsKeySlice(unsigned type, bool hevc) { return hevc ? type >= 16 && type <= 23 : type == 5; }

// Units that may only come before a picture's first slice: delimiter,
// parameter sets, SEI (H.265: prefix SEI) and the types kept for such.
bool LeadsPicture(unsigned type, bool hevc) {
  if (hevc) return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                   (type >= 48 && type <= 55);
  return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
}

// The kinds of parameter set a header needs, in the order it takes them.
std::array<unsigned, 3> ParameterSetKinds(bool hevc) {
  return hevc ? std::array<unsigned, 3>{32, 33, 34} : std::array<unsigned, 3>{7, 8, 0};
}

// The profiles an H.264 sequence parameter set may name.
bool IsH264Profile(unsigned profile) {
  static constexpr unsigned kProfiles[] = {44,  66,  77,  83,  86,  88,  100, 110,
                                           118, 122, 128, 134, 135, 138, 139, 244};
  return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

bool IsSoundParameterSet(std::string_view unit, unsigned type, bool hevc) {
  if (unit.size() > kLargestParameterSet || (Byte(unit, 0) & 0x80) != 0) return false;
  if (hevc) return unit.size() >= (type == 34 ? 3u : 6u);
  // SPS: header, profile, constraint flags, level, and at least its id.
  if (type == 7) return unit.size() >= 5 && IsH264Profile(Byte(unit, 1));
  return unit.size() >= 2;
}

// How many sets of a kind a stream may have: as many as their ids tell
// apart (H.264: 32 SPS, 256 PPS; H.265: 16 VPS, 16 SPS, 64 PPS).
size_t MostParameterSets(unsigned type, bool hevc) {
  if (hevc) return type == 34 ? 64 : 16;
  return type == 8 ? 256 : 32;
}

// The sound units of each kind of parameter set in annexB, as Annex B; the
// same set repeated is kept once, and no more sets than a stream may have.
void CollectParameterSets(std::string_view annexB, bool hevc, unsigned type, std::string& out,
                          bool& unsound) {
  std::unordered_set<std::string_view> seen;
  const size_t most = MostParameterSets(type, hevc);
  ForEachNalUnit(annexB, [&](std::string_view unit) {
    if (unit.size() < HeaderSize(hevc) || UnitType(unit, hevc) != type) return;
    if (!IsSoundParameterSet(unit, type, hevc)) {
      unsound = true;
      return;
    }
    if (seen.size() >= most || !seen.insert(unit).second) return;
    out += std::string_view("\0\0\0\1", 4);
    out += unit;
  });
}

constexpr int kAdtsSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

bool StartsWithStartCode(std::string_view data) {
  return (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
         (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

bool TPictureJoiner::StartsPicture(std::string_view unit) const {
  if (unit.size() < HeaderSize(FHevc)) return false;
  const unsigned type = UnitType(unit, FHevc);
  if (LeadsPicture(type, FHevc)) return true;
  if (!IsSlice(type, FHevc) || unit.size() <= HeaderSize(FHevc)) return false;
  // first_mb_in_slice == 0 (its Exp-Golomb code is the single bit 1);
  // H.265: first_slice_segment_in_pic_flag.
  return (Byte(unit, HeaderSize(FHevc)) & 0x80) != 0;
}

void TPictureJoiner::Close() {
  if (FOpen && FHasPicture && !FDropping) {
    FCurrent.Data.reserve(FHeld);
    for (const std::string& piece : FPieces) FCurrent.Data.append(piece);
    FFinished.push_back(std::move(FCurrent));
  }
  FCurrent = TPictureUnit();
  Forget();
  FOpen = FHasPicture = FDropping = false;
}

void TPictureJoiner::Forget() {
  FPieces.clear();
  FPieces.shrink_to_fit();
  FHeld = 0;
}

void TPictureJoiner::Keep(std::string_view packet) {
  // Pieces that grow with the picture, up to a megabyte each, are never
  // moved: a picture near its cap is held once, not twice while it grows.
  if (FPieces.empty() || FPieces.back().capacity() - FPieces.back().size() < packet.size()) {
    const size_t most = size_t{1} << 20;
    FPieces.emplace_back();
    FPieces.back().reserve(std::max(packet.size(), std::min(most, std::max<size_t>(FHeld, 16384))));
  }
  FPieces.back().append(packet);
  FHeld += packet.size();
}

void TPictureJoiner::Add(std::string_view packet, std::optional<int64_t> pts,
                         std::optional<int64_t> dts,
                         std::chrono::steady_clock::time_point arrival) {
  if (packet.empty()) return;
  const bool fresh = StartsWithStartCode(packet);
  if (!fresh) {
    // The next piece of the unit being gathered; none before a unit began.
    if (!FOpen || FDropping) return;
  } else if (FOpen && FHasPicture) {
    // A new picture begins at a unit that leads one or at its first slice,
    // or when the time changes after a slice came.
    bool starts = false;
    bool first = true;
    ForEachNalUnit(packet, [&](std::string_view unit) {
      if (first) starts = StartsPicture(unit);
      first = false;
    });
    const bool newTime = pts && FCurrent.Pts && *pts != *FCurrent.Pts;
    if (starts || newTime) Close();
  }
  if (!FOpen) {
    FOpen = true;
    FCurrent.Pts = pts;
    FCurrent.Dts = dts;
    FCurrent.Arrival = arrival;
  }
  if (FDropping) return;
  bool slices = false;
  if (fresh) {
    ForEachNalUnit(packet, [&](std::string_view unit) {
      if (unit.size() < HeaderSize(FHevc)) return;
      const unsigned type = UnitType(unit, FHevc);
      if (IsSlice(type, FHevc)) slices = true;
      if (IsKeySlice(type, FHevc)) FCurrent.Key = true;
    });
  }
  if (!FHasPicture && !slices && FHeld + packet.size() > kMostLeadingBytes) {
    // Units that lead no picture: the oldest go.
    Forget();
    if (packet.size() > kMostLeadingBytes) return;
  }
  if (FHeld + packet.size() > FMostBytes) {
    ++FDropped;
    Forget();
    FDropping = true;
    FHasPicture = true;  // what follows belongs to it, until a picture begins
    return;
  }
  Keep(packet);
  FHasPicture = FHasPicture || slices;
}

std::string ChooseParameterSets(std::string_view inBand, std::string_view announced, bool hevc) {
  std::string chosen;
  for (const unsigned type : ParameterSetKinds(hevc)) {
    if (type == 0) continue;
    std::string sets;
    bool unsound = false;
    CollectParameterSets(inBand, hevc, type, sets, unsound);
    if (sets.empty()) {
      unsound = false;
      CollectParameterSets(announced, hevc, type, sets, unsound);
      // An announcement with one damaged set of a kind is not taken at all:
      // the sound ones beside it may name the damaged one.
      if (unsound) sets.clear();
    }
    if (sets.empty()) return {};
    chosen += sets;
  }
  return chosen;
}

bool LooksLikeAdts(std::string_view packet) {
  return packet.size() >= 7 && Byte(packet, 0) == 0xFF && (Byte(packet, 1) & 0xF6) == 0xF0;
}

bool ReadAdtsHeader(std::string_view at, TAdtsConfig* config, size_t& headerSize,
                    size_t& frameSize, bool& singleBlock) {
  if (!LooksLikeAdts(at)) return false;
  const bool protectionAbsent = (Byte(at, 1) & 1) != 0;
  const unsigned profile = Byte(at, 2) >> 6;
  const unsigned rateIndex = (Byte(at, 2) >> 2) & 0xF;
  const unsigned channels = (Byte(at, 2) & 1) << 2 | Byte(at, 3) >> 6;
  frameSize = (Byte(at, 3) & 3) << 11 | Byte(at, 4) << 3 | Byte(at, 5) >> 5;
  headerSize = protectionAbsent ? 7 : 9;
  singleBlock = (Byte(at, 6) & 3) == 0;
  if (rateIndex >= std::size(kAdtsSampleRates) || channels == 0 || frameSize < headerSize ||
      frameSize > at.size())
    return false;
  if (config) {
    config->SampleRate = kAdtsSampleRates[rateIndex];
    config->Channels = channels == 7 ? 8 : static_cast<int>(channels);
    // Object type (the profile plus one), rate index, channels: 5, 4, 4 bits.
    const unsigned objectType = profile + 1;
    const unsigned asc = objectType << 11 | rateIndex << 7 | channels << 3;
    config->AudioSpecificConfig = {static_cast<char>(asc >> 8), static_cast<char>(asc & 0xFF)};
  }
  return true;
}

}  // namespace zorvane
