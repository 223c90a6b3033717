// The sensor and analogue front end: fixed-pattern response and dark level of
// every sensor pixel, lamp fall-off, per-colour light response, the AFE's
// gain and offset codes, and seeded noise. Units: a sample is a 16-bit ADC
// count; "pre-gain" values are counts before the AFE gain.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kvrsim {

class SensorModel {
 public:
  // `segmentPixels`: the width of each of the three sensor segments in
  // 2400-dpi pixels (the NQ4471's is kNq4471SegmentPixels).
  SensorModel(uint64_t seed, bool nonUniformity, bool noise, uint32_t segmentPixels);

  static constexpr uint32_t kNq4471SegmentPixels = 10368;
  uint32_t SegmentPixels() const { return segmentPixels_; }
  uint32_t Pixels() const { return 3 * segmentPixels_; }
  // Width of one segment on the glass.
  double SegmentInches() const { return segmentPixels_ / 2400.0; }

  // Mean relative response and mean dark level (pre-gain counts) of the
  // 2400-dpi pixels [first, first + count).
  double Response(uint32_t first, uint32_t count) const;
  double DarkLevel(uint32_t first, uint32_t count) const;
  // Relative lamp illumination at `xInches` from the first pixel of the line.
  double Illumination(double xInches) const;

  // Pre-gain counts per microsecond of on-time for one 2400-dpi pixel of area
  // at reflectance 1, by LED colour (0 red, 1 green, 2 blue).
  static double CountsPerUs(int colour);
  // AFE transfer: gain code (low byte) to factor, 9-bit sign-magnitude
  // offset code to pre-gain counts.
  static double GainFactor(uint16_t code);
  static double OffsetCounts(uint16_t code);

  bool NoiseOn() const { return noise_; }
  // Noise in ADC counts of a sample whose light part is `signal` counts.
  static double NoiseSigma(double signal);
  // A deterministic stream of standard normal deviates.
  class NoiseStream {
   public:
    NoiseStream(const SensorModel& model, uint64_t key);
    float Next() {
      state_ ^= state_ >> 12;
      state_ ^= state_ << 25;
      state_ ^= state_ >> 27;
      return (*table_)[(state_ * 0x2545F4914F6CDD1DULL) >> 52];
    }

   private:
    const std::array<float, 4096>* table_;
    uint64_t state_;
  };
  uint64_t Seed() const { return seed_; }

 private:
  uint64_t seed_;
  uint32_t segmentPixels_;
  bool nonUniformity_;
  bool noise_;
  std::vector<float> response_;  // per 2400-dpi pixel
  std::vector<float> dark_;      // per 2400-dpi pixel, pre-gain counts
  std::array<float, 4096> normals_{};
};

uint64_t MixKey(uint64_t a, uint64_t b);

}  // namespace kvrsim
