#include "SensorModel.h"

#include <algorithm>
#include <cmath>

namespace kvrsim {

namespace {

// Dark level of the three segments before the AFE (pre-gain counts): about
// 4 levels of 8 bits, different per segment so each AFE channel needs its own
// offset.
constexpr std::array<double, 3> kSegmentDark = {1024, 900, 1180};
constexpr double kDarkSpread = 24;         // per-pixel dark non-uniformity (sigma)
constexpr double kResponseSpread = 0.025;  // per-pixel response non-uniformity (sigma)
constexpr double kFallOff = 0.40;          // lamp loss at the two ends of the line
constexpr double kLineInches = 3 * 4.32;
// Light response by LED colour, chosen so the default exposures land near
// but not inside the calibration's white window (red low, green high).
constexpr std::array<double, 3> kCountsPerUs = {8.28, 9.67, 17.48};
constexpr double kOffsetCountsPerCode = 32;  // 1/8 of an 8-bit level before the gain
constexpr double kReadNoise = 60;            // ADC counts
constexpr double kShotNoise = 1.5;           // variance per count of signal

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double Uniform(uint64_t& state) { return (SplitMix(state) >> 11) * (1.0 / 9007199254740992.0); }

double Normal(uint64_t& state) {
  const double u1 = std::max(Uniform(state), 1e-12);
  const double u2 = Uniform(state);
  return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

uint64_t MixKey(uint64_t a, uint64_t b) {
  uint64_t state = a ^ (b * 0x9E3779B97F4A7C15ULL);
  return SplitMix(state);
}

SensorModel::SensorModel(uint64_t seed, bool nonUniformity, bool noise, uint32_t segmentPixels)
    : seed_(seed), segmentPixels_(segmentPixels), nonUniformity_(nonUniformity), noise_(noise),
      response_(3 * segmentPixels), dark_(3 * segmentPixels) {
  uint64_t state = MixKey(seed, 0x5E45);
  for (uint32_t i = 0; i < Pixels(); ++i) {
    const double segmentDark = kSegmentDark[i / segmentPixels_];
    if (nonUniformity) {
      response_[i] = static_cast<float>(1 + kResponseSpread * Normal(state));
      dark_[i] = static_cast<float>(segmentDark + kDarkSpread * Normal(state));
    } else {
      response_[i] = 1;
      dark_[i] = static_cast<float>(segmentDark);
    }
  }
  uint64_t noiseState = MixKey(seed, 0x4015E);
  for (float& value : normals_) value = static_cast<float>(Normal(noiseState));
}

double SensorModel::Response(uint32_t first, uint32_t count) const {
  double sum = 0;
  const uint32_t end = std::min(first + count, Pixels());
  for (uint32_t i = first; i < end; ++i) sum += response_[i];
  return end > first ? sum / (end - first) : 0;
}

double SensorModel::DarkLevel(uint32_t first, uint32_t count) const {
  double sum = 0;
  const uint32_t end = std::min(first + count, Pixels());
  for (uint32_t i = first; i < end; ++i) sum += dark_[i];
  return end > first ? sum / (end - first) : 0;
}

double SensorModel::Illumination(double xInches) const {
  if (!nonUniformity_) return 1;
  const double t = (xInches - kLineInches / 2) / (kLineInches / 2);
  return 1 - kFallOff * std::min(t * t, 1.0);
}

double SensorModel::CountsPerUs(int colour) { return kCountsPerUs[colour]; }

double SensorModel::GainFactor(uint16_t code) { return 1 + (code & 0xFF) / 41.0; }

double SensorModel::OffsetCounts(uint16_t code) {
  const double magnitude = (code & 0xFF) * kOffsetCountsPerCode;
  return (code & 0x100) ? -magnitude : magnitude;
}

double SensorModel::NoiseSigma(double signal) {
  return std::sqrt(kReadNoise * kReadNoise + kShotNoise * std::max(signal, 0.0));
}

SensorModel::NoiseStream::NoiseStream(const SensorModel& model, uint64_t key)
    : table_(&model.normals_), state_(MixKey(model.seed_, key) | 1) {}

}  // namespace kvrsim
