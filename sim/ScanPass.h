// One scan pass: the geometry, timing and corrections the registers held when
// it was started, its carriage motion, and the raw lines it produces. Lines
// are synthesised when the host reads them, from where and when each was
// captured, so nothing depends on how the host paces its reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ControllerState.h"
#include "FlatbedScene.h"
#include "MotionPlan.h"
#include "SensorModel.h"
#include "VirtualScanner.h"

namespace kvrsim {

class ScanPass {
 public:
  // Decodes the pass registers and plans the motion; `carriage` is the
  // model's carriage, which takes the pass's motion.
  ScanPass(const ControllerState& state, const SensorModel& sensor,
           const DocumentSource& document, const Options& options, uint64_t passNumber,
           double nowUs, MotionPlan& carriage);

  uint32_t LineBytes() const { return lineBytes_; }
  uint32_t Lines() const { return lines_; }
  double LineUs() const { return lineUs_; }
  uint32_t SamplesPerSegment() const { return samples_; }
  uint32_t Planes() const { return planes_; }

  // Producing lines: started, not ended and lines still to capture.
  bool Producing(double timeUs) const;
  uint64_t BytesProduced(double timeUs) const;
  uint64_t BytesRead() const { return bytesRead_; }
  // When `total` bytes (counted from the start of the pass) exist; infinity
  // if never.
  double ReadyUs(uint64_t total) const;
  void End(double timeUs);
  // Hands out the next `count` bytes; the caller made sure they exist.
  void Read(uint8_t* out, uint32_t count);

  // Vertical geometry of the captured lines, inches from home.
  double LineCentreInches(uint32_t line) const;

 private:
  struct Light {
    int colour;
    std::vector<float> scale;  // ADC counts per unit reflectance, per window unit
  };
  void PlanMotion(const ControllerState& state, double nowUs, double position,
                  MotionPlan& carriage);
  void Synthesise(uint32_t line, uint8_t* out);
  void SynthesiseCounting(uint32_t line, uint8_t* out) const;
  void StoreSegment(uint32_t plane, uint32_t segment, const float* values, uint8_t* out) const;
  uint32_t CapturedBy(double timeUs) const;

  const SensorModel& sensor_;
  FlatbedScene scene_;
  uint64_t noiseKey_;
  bool counting_;

  // Geometry.
  uint32_t sensorDpi_ = 1200;
  uint32_t units_ = 0;    // window units per segment
  uint32_t samples_ = 0;  // output samples per segment
  uint32_t planes_ = 1;
  bool sixteenBit_ = false;
  uint32_t lineBytes_ = 0;
  uint32_t lines_ = 0;
  double unitInches_ = 0;
  double unitOffsetInches_ = 0;
  double pixelInches_ = 0;  // sensor pixel height

  // Timing and motion.
  double linesStartUs_ = 0;
  double lineUs_ = 0;
  double endUs_ = 1e300;  // when the host ended the pass
  MotionPlan motion_;

  // Signal chain, per plane and window unit (index segment * units + unit).
  std::vector<std::vector<Light>> lights_;  // per plane
  std::vector<float> darkOut_;              // ADC counts without light
  bool shading_ = false;
  uint32_t unity_ = 16384;
  std::vector<std::vector<uint16_t>> shadingDark_, shadingGain_;  // per plane, raw window index
  std::array<std::array<uint16_t, 256>, 3> gamma_{};

  // Reading.
  uint64_t bytesRead_ = 0;
  std::vector<uint8_t> partial_;
  int64_t partialLine_ = -1;
  std::array<std::vector<float>, 3> reflectance_;
  std::vector<float> work_;
  std::vector<float> scaled_;
};

}  // namespace kvrsim
