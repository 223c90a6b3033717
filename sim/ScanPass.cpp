/*
 * Turns the controller's register state into one scan pass and, on demand, into raw sensor bytes.
 * The constructor fixes geometry first, then line timing, then motion, then light, shading and
 * gamma, each step using the results of the one before. CapturedBy converts time into complete
 * lines, and Producing and BytesProduced are built on it, while ReadyUs does the reverse. Read
 * walks a byte position through the lines and has Synthesise compute each one: scene reflectance,
 * light and dark level, noise, shading, scaling, gamma, raw byte order. The pass keeps its own
 * register settings, correction tables and motion, so later register writes do not alter its
 * lines.
 */
#include "ScanPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Flatbed.h"

namespace kvrsim {

namespace {

// Gamma: entry j is the output for input (j + 1) * 256; between entries the
// output is interpolated linearly between input j * 256 (entry j - 1, or 0
// for j = 0) and (j + 1) * 256 (entry j).
uint16_t ApplyGamma(const std::array<uint16_t, 256>& table, uint32_t input) {
  // The input must be at most 65535, or j would run past the table. Input 384 gives j = 1 and
  // fraction 128, halfway between entries 0 and 1.
  const uint32_t j = input >> 8;
  const uint32_t fraction = input & 0xFF;
  const uint32_t low = j == 0 ? 0 : table[j - 1];
  const uint32_t high = table[j];
  // The arithmetic is signed because a table may fall as well as rise, making high - low negative.
  const int32_t value =
      static_cast<int32_t>(low) + ((static_cast<int32_t>(high) - static_cast<int32_t>(low)) *
                                   static_cast<int32_t>(fraction)) / 256;
  return static_cast<uint16_t>(std::clamp(value, 0, 65535));
}

}  // namespace

ScanPass::ScanPass(const ControllerState& state, const SensorModel& sensor,
                   const DocumentSource& document, const Options& options, uint64_t passNumber,
                   double nowUs, MotionPlan& carriage)
    : sensor_(sensor), scene_(document), noiseKey_(MixKey(passNumber, 0x9A55)),
      counting_(options.countingPattern) {
  // Taken before PlanMotion puts the carriage to rest, so the new motion starts where the old one
  // had brought it.
  const double positionNow = carriage.PositionAt(nowUs);
  // The fallback for 0 also keeps the divisions by sensorDpi_ below valid.
  sensorDpi_ = state.SensorDpi() == 0 ? 1200 : state.SensorDpi();
  const uint32_t segmentSensorPixels = sensor_.SegmentPixels() * sensorDpi_ / 2400;
  const uint32_t origin = state.Field16(reg::kPixelOrigin);
  // Raising the start to the origin keeps start - origin from wrapping below zero.
  const uint32_t start = std::max(state.Field24(reg::kWindowStart), origin);
  const uint32_t end = state.Field24(reg::kWindowEnd);
  // The sensor bins 1, 2, 4 or 8 pixels per window unit: the largest binning
  // that keeps the window, counted from the origin, within one segment.
  uint32_t binning = 8;
  // With 5184 sensor pixels per segment and a window ending 2000 units after the origin, 8 and 4
  // need 16000 and 8000 pixels, so binning settles at 2. The product is 64-bit because a 24-bit
  // window times 8 should not depend on narrower limits.
  while (binning > 1 && uint64_t{end > origin ? end - origin : 0} * binning > segmentSensorPixels) {
    binning /= 2;
  }
  const uint32_t offsetUnits = start - origin;
  const uint32_t fitUnits = segmentSensorPixels / binning;
  // Both tests come before the unsigned subtractions they protect. An empty window, or one
  // starting past the segment, gives 0 units, hence no bytes and no lines.
  units_ = end > start && offsetUnits < fitUnits ? std::min(end - start, fitUnits - offsetUnits) : 0;
  // Rounds down: 2000 units at resolution 600 on a 1200-dpi sensor give 1000 samples per segment.
  samples_ = static_cast<uint32_t>(uint64_t{units_} * state.Field16(reg::kResolution) / sensorDpi_);
  planes_ = std::min<uint32_t>((state.Reg(reg::kPlanes) & 0x0F) + 1, 3);
  sixteenBit_ = ((state.Reg(reg::kFormat) >> 4) & 0x04) != 0;
  // The 3 counts segments, not colours. Three planes of 1000 samples at 16 bits make 18000 bytes.
  lineBytes_ = planes_ * 3 * samples_ * (sixteenBit_ ? 2 : 1);
  unitInches_ = double(binning) / sensorDpi_;
  unitOffsetInches_ = offsetUnits * unitInches_;
  pixelInches_ = 1.0 / sensorDpi_;

  const double tickUs = state.TimerTickUs();
  const uint32_t periodTicks = state.Field24(reg::kLinePeriod);
  const uint32_t slotTicks = periodTicks * ((state.Reg(reg::kLineRepeat) & 0x1F) + 1);
  // The planes are exposed one after another, so a line lasts one slot per plane.
  lineUs_ = double(planes_) * slotTicks * tickUs;
  // The register counts exposures, one per plane, and a remainder too small for a full line is
  // dropped. Zero line bytes or line time gives 0 lines, which CapturedBy relies on before
  // dividing by lineUs_.
  lines_ = lineBytes_ > 0 && lineUs_ > 0 ? state.Field24(reg::kExposureCount) / planes_ : 0;

  // Comes before the early return so that a pass without lines still settles the carriage and sets
  // motion_.
  PlanMotion(state, nowUs, positionNow, carriage);
  if (lines_ == 0) return;

  // Light per plane: in colour each plane has its own LED and on-time (raw
  // plane 0 blue, 1 red, 2 green; on-times 0x8A red, 0x8D green, 0x90 blue);
  // in grey the three on-times are consecutive parts of one exposure.
  std::array<uint32_t, 3> onTicks{};
  for (int c = 0; c < 3; ++c) onTicks[c] = std::min(state.Field24(reg::kOnTime + 3 * c), slotTicks);
  const bool greyExposure = state.Bit(reg::kExposureMode, 0x04);
  if (greyExposure) {
    // The grey on-times are end points measured from a common start. Ends 100, 250, 400 become
    // lengths 100, 150, 150; an end earlier than its predecessor adds nothing, so 100, 80, 300
    // become 100, 0, 200.
    const uint32_t redEnd = onTicks[0];
    const uint32_t greenEnd = std::max(onTicks[1], redEnd);
    const uint32_t blueEnd = std::max(onTicks[2], greenEnd);
    onTicks = {redEnd, greenEnd - redEnd, blueEnd - greenEnd};
  }
  const bool lit = state.LampLit();
  const uint32_t positions = 3 * units_;
  // Converts to the 2400-dpi pixels SensorModel works in: binning 2 at 1200 dpi covers 4 of them.
  const uint32_t pixelsPerUnit = binning * (2400 / sensorDpi_);
  darkOut_.resize(positions);
  std::vector<double> lightScale(positions);
  for (uint32_t segment = 0; segment < 3; ++segment) {
    // AFE channels run opposite to the segments: segment 0 uses gain register 4 and offset
    // register 7, segment 2 uses 2 and 5.
    const uint32_t afeChannel = 2 - segment;
    const double gain = SensorModel::GainFactor(state.Afe(static_cast<uint8_t>(2 + afeChannel)));
    const double offset = SensorModel::OffsetCounts(state.Afe(static_cast<uint8_t>(5 + afeChannel)));
    for (uint32_t unit = 0; unit < units_; ++unit) {
      const uint32_t k = segment * units_ + unit;
      const uint32_t firstPixel =
          segment * sensor_.SegmentPixels() + (offsetUnits + unit) * pixelsPerUnit;
      const double x = segment * sensor_.SegmentInches() + unitOffsetInches_ + (unit + 0.5) * unitInches_;
      darkOut_[k] = static_cast<float>(gain * (sensor_.DarkLevel(firstPixel, pixelsPerUnit) + offset));
      // Response is a mean, so multiplying by pixelsPerUnit gives the light gathered by the whole
      // unit.
      lightScale[k] = lit ? gain * pixelsPerUnit * sensor_.Response(firstPixel, pixelsPerUnit) *
                                sensor_.Illumination(x)
                          : 0;
    }
  }
  lights_.resize(planes_);
  for (uint32_t plane = 0; plane < planes_; ++plane) {
    for (int colour = 0; colour < 3; ++colour) {
      // In colour the formula picks one LED per plane: plane 0 gives 2, plane 1 gives 0, plane 2
      // gives 1. In grey every plane gets all three.
      const bool used = greyExposure || colour == static_cast<int>((plane + 2) % 3);
      if (!used || onTicks[colour] == 0 || !lit) continue;
      Light light{colour, std::vector<float>(positions)};
      const double perUnit = SensorModel::CountsPerUs(colour) * onTicks[colour] * tickUs;
      for (uint32_t k = 0; k < positions; ++k) light.scale[k] = static_cast<float>(perUnit * lightScale[k]);
      lights_[plane].push_back(std::move(light));
    }
  }

  // Corrections as loaded when the pass started.
  shading_ = state.Bit(reg::kPassControl, reg::kShadingBit);
  // The gain word that stands for a factor of 1; Synthesise divides by it.
  unity_ = state.Bit(reg::kTimingMode, 0x08) ? 16384 : 8192;
  const bool blockSkip = ((state.Reg(reg::kTimingMode) >> 5) & 7) != 2;
  if (shading_) {
    shadingDark_.assign(planes_, std::vector<uint16_t>(positions));
    shadingGain_.assign(planes_, std::vector<uint16_t>(positions));
    for (uint32_t plane = 0; plane < planes_; ++plane) {
      const uint32_t base = mem::kDramBase + state.Reg(reg::kShadingRegion + plane) * mem::kShadingUnitBytes;
      for (uint32_t r = 0; r < positions; ++r) {
        // Twelve leading words; with block skipping 126 pairs per 256-word block.
        const uint32_t slot = 6 + r;
        // With skipping, r = 119 is slot 125 at word 250, and r = 120 is slot 126 at word 256, so
        // the last four words of a block are passed over. Words are doubled below to give byte
        // addresses.
        const uint32_t word = blockSkip ? (slot / 126) * 256 + (slot % 126) * 2 : 2 * slot;
        shadingDark_[plane][r] = state.MemoryWord(base + 2 * word);
        shadingGain_[plane][r] = state.MemoryWord(base + 2 * word + 2);
      }
    }
  }
  for (uint32_t table = 0; table < 3; ++table) {
    for (uint32_t j = 0; j < 256; ++j) {
      gamma_[table][j] = state.MemoryWord(mem::kGammaBase + table * 512 + 2 * j);
    }
  }
  for (auto& channel : reflectance_) channel.resize(positions);
  work_.resize(positions);
  scaled_.resize(samples_);
}

void ScanPass::PlanMotion(const ControllerState& state, double nowUs, double position,
                          MotionPlan& carriage) {
  // Without movement this is the whole plan: the lines start at once and all see the same place.
  carriage.Rest(nowUs, position);
  linesStartUs_ = nowUs;
  const bool moving = state.Bit(reg::kMotion, reg::kMovingPassBit);
  const std::vector<double> ramp =
      state.StepTableUs(mem::kPrimaryTable, state.Field16(reg::kPrimaryLength), false);
  if (moving && !ramp.empty() && lines_ > 0) {
    const int direction = state.Bit(reg::kMotion, reg::kTowardHomeBit) ? -1 : 1;
    const double primarySixteenths = 16.0 / state.PrimaryMicrosteps();
    // The ramp's last step time is the scan speed, which is why an empty ramp must be ruled out
    // first.
    const double scanUs = ramp.back();
    const std::vector<double> accelerate =
        state.StepTableUs(mem::kSecondaryTable, state.Field16(reg::kSecondaryLength), false);
    // An empty move table has no final speed to run at, so the feed count then runs at scan speed
    // instead.
    const bool fastFeed = state.Bit(reg::kMotion, reg::kFastFeedBit) && !accelerate.empty();
    if (fastFeed) {
      // Fast feed on the move table: accelerate, run the 0x3D count, decelerate.
      const double sixteenths = 16.0 / state.SecondaryMicrosteps();
      std::vector<double> brake =
          state.StepTableUs(mem::kSecondaryEndTable, state.Field16(reg::kSecondaryEndLength), true);
      if (brake.empty()) brake.assign(accelerate.rbegin(), accelerate.rend());
      carriage.AppendRamp(accelerate, direction, sixteenths);
      carriage.AppendRun(state.FeedCount(), accelerate.back(), direction, sixteenths);
      carriage.AppendRamp(brake, direction, sixteenths);
    }
    // Then the scan table's ramp up to scan speed (after a short feed, the
    // 0x3D count runs at scan speed), the start offset 0xA2/0xA3 in
    // microsteps at scan speed, and the lines.
    carriage.AppendRamp(ramp, direction, primarySixteenths);
    if (!fastFeed) carriage.AppendRun(state.FeedCount(), scanUs, direction, primarySixteenths);
    carriage.AppendRun(state.Field16(reg::kStartMicrosteps), scanUs, direction, primarySixteenths);
    // Must be read before the run for the lines is appended, since EndUs would then include it.
    linesStartUs_ = carriage.EndUs();
    // Rounding up plus one step keeps the carriage at scan speed through the last line: 100 lines
    // of 1000 us at 300 us per step take 335 steps.
    const uint64_t scanSteps = static_cast<uint64_t>(std::ceil(lines_ * lineUs_ / scanUs)) + 1;
    carriage.AppendRun(scanSteps, scanUs, direction, primarySixteenths);
    // After the last line the carriage brakes on the third scan table backwards.
    std::vector<double> brake =
        state.StepTableUs(mem::kPrimaryEndTable, state.Field16(reg::kPrimaryEndLength), true);
    if (brake.empty()) brake.assign(ramp.rbegin(), ramp.rend());
    carriage.AppendRamp(brake, direction, primarySixteenths);
    carriage.Limit(0, flatbed::kMaxTravelInches * flatbed::kSixteenthsPerInch);
  }
  // The pass keeps its own plan because the carriage goes on to take other motion, while lines may
  // still be read afterwards.
  motion_ = carriage;
}

uint32_t ScanPass::CapturedBy(double timeUs) const {
  const double until = std::min(timeUs, endUs_);
  if (lines_ == 0 || until < linesStartUs_) return 0;
  // The small addend absorbs rounding, so that at the moment ReadyUs names for n lines the
  // quotient does not floor to n - 1.
  const double done = std::floor((until - linesStartUs_) / lineUs_ + 1e-9);
  return static_cast<uint32_t>(std::min<double>(done, lines_));
}

bool ScanPass::Producing(double timeUs) const {
  // True during the run-up as well, when no line is captured yet; false from the start for a pass
  // without lines.
  return timeUs < endUs_ && CapturedBy(timeUs) < lines_;
}

uint64_t ScanPass::BytesProduced(double timeUs) const {
  return uint64_t{CapturedBy(timeUs)} * lineBytes_;
}

double ScanPass::ReadyUs(uint64_t total) const {
  if (total == 0) return 0;
  if (lineBytes_ == 0) return HUGE_VAL;
  // Bytes appear a whole line at a time, so the total is rounded up: with 18000-byte lines, 18001
  // bytes need two.
  const uint64_t needed = (total + lineBytes_ - 1) / lineBytes_;
  if (needed > lines_) return HUGE_VAL;
  const double ready = linesStartUs_ + double(needed) * lineUs_;
  return ready <= endUs_ ? ready : HUGE_VAL;
}

void ScanPass::End(double timeUs) {
  // The end can only move earlier, so a later second call changes nothing.
  if (timeUs < endUs_) endUs_ = timeUs;
}

double ScanPass::LineCentreInches(uint32_t line) const {
  return motion_.PositionAt(linesStartUs_ + (line + 0.5) * lineUs_) / flatbed::kSixteenthsPerInch;
}

void ScanPass::Read(uint8_t* out, uint32_t count) {
  while (count > 0) {
    const uint32_t line = static_cast<uint32_t>(bytesRead_ / lineBytes_);
    const uint32_t offset = static_cast<uint32_t>(bytesRead_ % lineBytes_);
    if (offset == 0 && count >= lineBytes_) {
      Synthesise(line, out);
      out += lineBytes_;
      count -= lineBytes_;
      bytesRead_ += lineBytes_;
      continue;
    }
    // The held line serves successive short reads without being computed again.
    if (partialLine_ != line) {
      partial_.resize(lineBytes_);
      Synthesise(line, partial_.data());
      partialLine_ = line;
    }
    const uint32_t take = std::min(count, lineBytes_ - offset);
    std::memcpy(out, partial_.data() + offset, take);
    out += take;
    count -= take;
    bytesRead_ += take;
  }
}

void ScanPass::SynthesiseCounting(uint32_t line, uint8_t* out) const {
  for (uint32_t plane = 0; plane < planes_; ++plane) {
    for (uint32_t segment = 0; segment < 3; ++segment) {
      for (uint32_t j = 0; j < samples_; ++j) {
        // Planes follow one another; within a plane, samples run right to left in triples with
        // segment 2 first. With 1000 samples, segment 0's first sample lands at 2999 and segment
        // 2's last at 0.
        const uint32_t raw = plane * 3 * samples_ + 3 * (samples_ - 1 - j) + (2 - segment);
        const uint16_t value = CountingSample(line, plane, segment * samples_ + j);
        if (sixteenBit_) {
          out[2 * raw] = static_cast<uint8_t>(value & 0xFF);
          out[2 * raw + 1] = static_cast<uint8_t>(value >> 8);
        } else {
          out[raw] = static_cast<uint8_t>(value & 0xFF);
        }
      }
    }
  }
}

void ScanPass::Synthesise(uint32_t line, uint8_t* out) {
  if (counting_) {
    SynthesiseCounting(line, out);
    return;
  }
  // Where the line was seen: the carriage band swept during its capture,
  // at least one sensor pixel high.
  const double beginUs = linesStartUs_ + line * lineUs_;
  const double y0 = motion_.PositionAt(beginUs) / flatbed::kSixteenthsPerInch;
  const double y1 = motion_.PositionAt(beginUs + lineUs_) / flatbed::kSixteenthsPerInch;
  // A pass toward home moves to smaller positions, so the two ends are put in order.
  double top = std::min(y0, y1);
  double bottom = std::max(y0, y1);
  if (bottom - top < pixelInches_) {
    const double centre = (top + bottom) / 2;
    top = centre - pixelInches_ / 2;
    bottom = centre + pixelInches_ / 2;
  }
  // Skipping the scene in the dark leaves old reflectance behind, but with no light sources
  // nothing below reads it.
  const bool anyLight = std::any_of(lights_.begin(), lights_.end(),
                                    [](const std::vector<Light>& l) { return !l.empty(); });
  if (anyLight) {
    for (uint32_t segment = 0; segment < 3; ++segment) {
      const uint32_t k = segment * units_;
      scene_.AreaRow(top, bottom, segment * sensor_.SegmentInches() + unitOffsetInches_, unitInches_,
                     units_, reflectance_[0].data() + k, reflectance_[1].data() + k,
                     reflectance_[2].data() + k);
    }
  }
  const uint32_t positions = 3 * units_;
  for (uint32_t plane = 0; plane < planes_; ++plane) {
    // At most three planes means line * 4 + plane is distinct for each pair, so noise depends on
    // the line and plane and not on the order of reading.
    SensorModel::NoiseStream noise(sensor_, MixKey(noiseKey_, uint64_t{line} * 4 + plane));
    const bool noisy = sensor_.NoiseOn();
    for (uint32_t k = 0; k < positions; ++k) {
      float light = 0;
      for (const Light& source : lights_[plane]) light += source.scale[k] * reflectance_[source.colour][k];
      float value = darkOut_[k] + light;
      if (noisy) value += static_cast<float>(SensorModel::NoiseSigma(light)) * noise.Next();
      // Limited to the 16-bit range before shading, so a saturated sample stays saturated at the
      // correction's input.
      work_[k] = std::clamp(std::round(value), 0.0f, 65535.0f);
    }
    if (shading_) {
      const std::vector<uint16_t>& dark = shadingDark_[plane];
      const std::vector<uint16_t>& gain = shadingGain_[plane];
      for (uint32_t segment = 0; segment < 3; ++segment) {
        for (uint32_t unit = 0; unit < units_; ++unit) {
          // The same raw order as the output, but counted in window units, because shading is
          // applied before horizontal scaling.
          const uint32_t r = 3 * (units_ - 1 - unit) + (2 - segment);
          float& value = work_[segment * units_ + unit];
          // Value 5000, dark 1000 and gain 24576 with unity 16384 give 4000 * 24576 / 16384 =
          // 6000. The product can exceed 32 bits, and values below the dark word end at 0.
          const int64_t corrected = (static_cast<int64_t>(value) - dark[r]) * gain[r] / unity_;
          value = static_cast<float>(std::clamp<int64_t>(corrected, 0, 65535));
        }
      }
    }
    for (uint32_t segment = 0; segment < 3; ++segment) {
      StoreSegment(plane, segment, work_.data() + segment * units_, out);
    }
  }
}

void ScanPass::StoreSegment(uint32_t plane, uint32_t segment, const float* values,
                            uint8_t* out) const {
  const std::array<uint16_t, 256>& gamma = gamma_[std::min<uint32_t>(plane, 2)];
  const double ratio = double(units_) / samples_;
  for (uint32_t j = 0; j < samples_; ++j) {
    float value;
    if (samples_ == units_) {
      value = values[j];
    } else {
      // Horizontal scaling by 0x2C: each output sample is the area mean of
      // the window units it covers.
      const double from = j * ratio;
      const double to = (j + 1) * ratio;
      double sum = 0;
      for (uint32_t u = static_cast<uint32_t>(from); u < units_ && u < to; ++u) {
        // Each unit is weighted by its overlap: at ratio 1.5, sample 0 takes all of unit 0 and
        // half of unit 1, divided by 1.5.
        sum += values[u] * (std::min<double>(u + 1, to) - std::max<double>(u, from));
      }
      value = static_cast<float>(sum / (to - from));
    }
    // Values were limited to 65535, so adding a half and truncating still stays within the gamma
    // table's range.
    const uint16_t corrected = ApplyGamma(gamma, static_cast<uint32_t>(value + 0.5f));
    const uint32_t raw = plane * 3 * samples_ + 3 * (samples_ - 1 - j) + (2 - segment);
    if (sixteenBit_) {
      out[2 * raw] = static_cast<uint8_t>(corrected & 0xFF);
      out[2 * raw + 1] = static_cast<uint8_t>(corrected >> 8);
    } else {
      // Eight-bit output keeps the high byte of the gamma result, whereas the counting pattern
      // keeps the low byte.
      out[raw] = static_cast<uint8_t>(corrected >> 8);
    }
  }
}

}  // namespace kvrsim
