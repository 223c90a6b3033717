/*
 * Holds the values a front end can set, describes them to it, and turns them into one scan request
 * in pixels and lines. The constructor fills a descriptor table indexed by the option enum, and
 * that table then drives the code: Control checks an access against it and passes it to Get or
 * Set, and Set takes its limits, word lists and string sizes from the same entries. Values are
 * corrected when they are set, so Request can compute from the stored fields without checking them
 * again. Request changes nothing and can be called at any time. It lets preview override depth,
 * resolution and processing while the stored choices stay as they were.
 */
#include "ScanOptions.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "KVRScanSDK.h"

namespace kvrsane {
namespace {

// These strings are the option values themselves: the lists offer them, Get copies them out and
// Set compares against them exactly, case included.
constexpr const char* kColour = "Color";
constexpr const char* kGrey = "Gray";
constexpr const char* kFlatbed = "Flatbed";
constexpr const char* kFlatbedItems = "Flatbed (one image per item)";
const SANE_String_Const kModeList[] = {kColour, kGrey, nullptr};
const SANE_String_Const kSourceList[] = {kFlatbed, kFlatbedItems, nullptr};
// A SANE word list starts with its length, so the 2 is a count and the depths on offer are 8 and
// 16.
const SANE_Word kDepthList[] = {2, 8, 16};

// The resolutions the library scans, and its glass.
constexpr int kResolutionsDpi[] = {KVRSCAN_RESOLUTIONS};
constexpr int kResolutionCount = static_cast<int>(std::size(kResolutionsDpi));
// Puts the count in front of the library's resolutions, as a SANE word list needs, at compile
// time. The offered list therefore follows KVRSCAN_RESOLUTIONS without a second copy to maintain.
struct ResolutionList {
  SANE_Word words[kResolutionCount + 1];
  constexpr ResolutionList() : words{} {
    words[0] = kResolutionCount;
    for (int i = 0; i < kResolutionCount; ++i) words[i + 1] = kResolutionsDpi[i];
  }
};
constexpr ResolutionList kResolutionList;

// The last 0 means no step size, so any position within the range is accepted as it is. The
// maximum also serves as the glass size in Request.
const SANE_Range kWidthRange = {0, SANE_FIX(KVRSCAN_GLASS_WIDTH_MM), 0};
const SANE_Range kHeightRange = {0, SANE_FIX(KVRSCAN_GLASS_LENGTH_MM), 0};

// Pixels (or lines) from the glass origin to a position in mm, to the nearest
// pixel, never beyond the glass.
int32_t MmToPixels(SANE_Fixed mm, SANE_Fixed glassMm, int32_t dpi) {
  // mm * 65536 * dpi / (25.4 * 65536), rounded: integer arithmetic so that
  // the parameters before and after sane_start agree to the pixel.
  const int64_t scaledInch = 254LL << SANE_FIXED_SCALE_SHIFT;
  // Adding half the divisor before dividing rounds to nearest: 210 mm at 300 dpi gives 630000 /
  // 254 = 2480.3, so 2480. The product needs 64 bits, since 210 * 65536 * 300 already exceeds a
  // 32-bit integer.
  const auto pixels = [&](SANE_Fixed value) {
    return (static_cast<int64_t>(value) * dpi * 10 + scaledInch / 2) / scaledInch;
  };
  // The glass size is rounded down, unlike the position, so that rounding cannot add a pixel past
  // the edge. A 216 mm glass at 75 dpi is 637.8 pixels: a position at its far edge rounds to 638
  // and is brought back to 637.
  const int64_t glass = static_cast<int64_t>(glassMm) * dpi * 10 / scaledInch;
  const int64_t position = pixels(mm);
  return static_cast<int32_t>(position < glass ? position : glass);
}

SANE_Option_Descriptor Group(const char* title) {
  SANE_Option_Descriptor d{};
  d.name = "";
  d.title = title;
  d.desc = "";
  d.type = SANE_TYPE_GROUP;
  d.unit = SANE_UNIT_NONE;
  d.size = 0;
  d.cap = 0;
  d.constraint_type = SANE_CONSTRAINT_NONE;
  return d;
}

SANE_Option_Descriptor Option(const char* name, const char* title, const char* desc,
                              SANE_Value_Type type, SANE_Unit unit, SANE_Int size,
                              SANE_Int cap) {
  SANE_Option_Descriptor d{};
  d.name = name;
  d.title = title;
  d.desc = desc;
  d.type = type;
  d.unit = unit;
  d.size = size;
  d.cap = cap;
  d.constraint_type = SANE_CONSTRAINT_NONE;
  return d;
}

// Gives the buffer size a string option needs: the longest entry plus its terminating zero, 29 for
// the source list. The list must end in nullptr, which stops the loop.
SANE_Int LongestString(const SANE_String_Const* list) {
  size_t longest = 0;
  for (; *list != nullptr; ++list) longest = std::max(longest, std::strlen(*list));
  return static_cast<SANE_Int>(longest + 1);
}

// The listed word nearest to value (the higher one on a tie).
SANE_Word NearestWord(const SANE_Word* list, SANE_Word value) {
  // Starts from the first entry, so the list must hold at least one word after its count.
  SANE_Word best = list[1];
  for (SANE_Word i = 1; i <= list[0]; ++i) {
    // Distances are taken in 64 bits because a front end may pass any word, and a 32-bit
    // difference could overflow. For a depth of 12, both 8 and 16 are 4 away, and the tie goes to
    // 16.
    const int64_t distance = std::llabs(static_cast<int64_t>(list[i]) - value);
    const int64_t bestDistance = std::llabs(static_cast<int64_t>(best) - value);
    if (distance < bestDistance || (distance == bestDistance && list[i] > best)) best = list[i];
  }
  return best;
}

constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

}  // namespace

ScanOptions::ScanOptions(std::function<bool()> readButton) : readButton_(std::move(readButton)) {
  // The descriptors keep pointers to the string lists, word lists and ranges, so those must have
  // static storage, as the ones above do.
  SANE_Option_Descriptor* d = descriptors_;
  d[kOptionCount] = Option("", "Number of options", "Read-only option that holds the number of options.",
                           SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word), SANE_CAP_SOFT_DETECT);

  d[kStandardGroup] = Group("Scan Mode");
  d[kMode] = Option("mode", "Scan mode", "Colour (three samples per pixel) or grey.",
                    SANE_TYPE_STRING, SANE_UNIT_NONE, LongestString(kModeList), kSettable);
  d[kMode].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  d[kMode].constraint.string_list = kModeList;
  d[kDepth] = Option("depth", "Bit depth", "Bits per sample: 8, or 16 for more tonal detail.",
                     SANE_TYPE_INT, SANE_UNIT_BIT, sizeof(SANE_Word), kSettable);
  d[kDepth].constraint_type = SANE_CONSTRAINT_WORD_LIST;
  d[kDepth].constraint.word_list = kDepthList;
  d[kResolution] = Option("resolution", "Scan resolution", "Resolution of the scanned image.",
                          SANE_TYPE_INT, SANE_UNIT_DPI, sizeof(SANE_Word), kSettable);
  d[kResolution].constraint_type = SANE_CONSTRAINT_WORD_LIST;
  d[kResolution].constraint.word_list = kResolutionList.words;
  d[kPreview] = Option("preview", "Preview",
                       "A fast scan of the selected area at the lowest resolution and 8 bits, "
                       "for choosing the area; the other options keep their values.",
                       SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), kSettable);
  d[kSource] = Option("source", "Scan source",
                      "Where the documents lie: the flatbed glass, as one image, or as one "
                      "image per item on it (photos, cards, receipts), one per scan start "
                      "until no item is left.",
                      SANE_TYPE_STRING, SANE_UNIT_NONE, LongestString(kSourceList), kSettable);
  d[kSource].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  d[kSource].constraint.string_list = kSourceList;

  d[kGeometryGroup] = Group("Geometry");
  d[kTopLeftX] = Option("tl-x", "Top-left x", "Left edge of the scan area.", SANE_TYPE_FIXED,
                        SANE_UNIT_MM, sizeof(SANE_Word), kSettable);
  d[kTopLeftY] = Option("tl-y", "Top-left y", "Top edge of the scan area.", SANE_TYPE_FIXED,
                        SANE_UNIT_MM, sizeof(SANE_Word), kSettable);
  d[kBottomRightX] = Option("br-x", "Bottom-right x", "Right edge of the scan area.",
                            SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word), kSettable);
  d[kBottomRightY] = Option("br-y", "Bottom-right y", "Bottom edge of the scan area.",
                            SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word), kSettable);
  for (SANE_Int option : {kTopLeftX, kBottomRightX}) {
    d[option].constraint_type = SANE_CONSTRAINT_RANGE;
    d[option].constraint.range = &kWidthRange;
  }
  for (SANE_Int option : {kTopLeftY, kBottomRightY}) {
    d[option].constraint_type = SANE_CONSTRAINT_RANGE;
    d[option].constraint.range = &kHeightRange;
  }

  d[kSensorsGroup] = Group("Sensors");
  // Without SANE_CAP_SOFT_SELECT the option is read-only to software: Set refuses it, and Get asks
  // the callback for its value.
  d[kScanButton] = Option("scan", "Scan button", "The scanner's front-panel button was pressed.",
                          SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word),
                          SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT);

  d[kEnhancementGroup] = Group("Enhancement");
  d[kSoftwareCrop] = Option("swcrop", "Software crop",
                            "Find the item on the glass and deliver it straight and cropped "
                            "(with several, the area around them).",
                            SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), kSettable);
  d[kSoftwareDeskew] = Option("swdeskew", "Software deskew",
                              "Straighten the page by its text lines (or its edges).",
                              SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), kSettable);

  // The default area is the whole glass, in the order tl-x, tl-y, br-x, br-y.
  area_[0] = 0;
  area_[1] = 0;
  area_[2] = kWidthRange.max;
  area_[3] = kHeightRange.max;
}

// The pointer refers to this object's own table, so it is valid only as long as the object lives.
// An index out of range gives nullptr.
const SANE_Option_Descriptor* ScanOptions::Descriptor(SANE_Int option) const {
  if (option < 0 || option >= kOptionTotal) return nullptr;
  return &descriptors_[option];
}

SANE_Status ScanOptions::Control(SANE_Int option, SANE_Action action, void* value,
                                 SANE_Int* info) {
  // Cleared before any check, so a refused call also leaves defined flags behind.
  if (info != nullptr) *info = 0;
  if (option < 0 || option >= kOptionTotal || value == nullptr) return SANE_STATUS_INVAL;
  if (descriptors_[option].type == SANE_TYPE_GROUP) return SANE_STATUS_INVAL;
  switch (action) {
    case SANE_ACTION_GET_VALUE:
      return Get(option, value);
    case SANE_ACTION_SET_VALUE:
      return Set(option, value, info);
    case SANE_ACTION_SET_AUTO:  // no option has the AUTOMATIC capability
    default:
      return SANE_STATUS_INVAL;
  }
}

// The caller's buffer must hold the size given in the option's descriptor; the string copies rely
// on it and check nothing themselves.
SANE_Status ScanOptions::Get(SANE_Int option, void* value) const {
  auto* word = static_cast<SANE_Word*>(value);
  switch (option) {
    case kOptionCount: *word = kOptionTotal; break;
    case kMode: std::strcpy(static_cast<char*>(value), colour_ ? kColour : kGrey); break;
    case kDepth: *word = depthBits_; break;
    case kResolution: *word = resolutionDpi_; break;
    case kPreview: *word = preview_; break;
    case kSource: std::strcpy(static_cast<char*>(value), framePerItem_ ? kFlatbedItems : kFlatbed); break;
    case kSoftwareCrop: *word = crop_; break;
    case kSoftwareDeskew: *word = deskew_; break;
    // The subtraction indexes area_, so these four enum values must stay consecutive and in the
    // order of its elements; kBottomRightX, for example, gives 2.
    case kTopLeftX: case kTopLeftY: case kBottomRightX: case kBottomRightY:
      *word = area_[option - kTopLeftX];
      break;
    // Not a stored value: every read runs the callback, which consumes the press, so a second read
    // can give a different answer.
    case kScanButton: *word = readButton_() ? SANE_TRUE : SANE_FALSE; break;
    default: return SANE_STATUS_INVAL;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status ScanOptions::Set(SANE_Int option, void* value, SANE_Int* info) {
  const SANE_Option_Descriptor& d = descriptors_[option];
  if (!SANE_OPTION_IS_SETTABLE(d.cap) || !SANE_OPTION_IS_ACTIVE(d.cap)) return SANE_STATUS_INVAL;
  // Collected here and handed out only on success; a refused value changes no field and leaves
  // info at 0.
  SANE_Int reported = 0;
  // Asks the front end to reload the parameters only if the stored value really changes. Setting a
  // depth of 10 while 8 is stored reports SANE_INFO_INEXACT alone.
  const auto changed = [&](auto& field, auto newValue) {
    if (field != newValue) reported |= SANE_INFO_RELOAD_PARAMS;
    field = newValue;
  };
  // Strings are read as strings; every other value is one word.
  const bool isString = d.type == SANE_TYPE_STRING;
  // A string buffer may be shorter than a word or not aligned for one, so it is not read as a
  // word.
  const SANE_Word word = isString ? 0 : *static_cast<SANE_Word*>(value);
  // A string must end within the option's size.
  if (isString && strnlen(static_cast<const char*>(value), static_cast<size_t>(d.size)) ==
                      static_cast<size_t>(d.size))
    return SANE_STATUS_INVAL;
  switch (option) {
    case kMode: {
      const char* text = static_cast<const char*>(value);
      if (std::strcmp(text, kColour) == 0) changed(colour_, true);
      else if (std::strcmp(text, kGrey) == 0) changed(colour_, false);
      else return SANE_STATUS_INVAL;
      break;
    }
    case kSource: {
      const char* text = static_cast<const char*>(value);
      if (std::strcmp(text, kFlatbed) == 0) changed(framePerItem_, false);
      else if (std::strcmp(text, kFlatbedItems) == 0) changed(framePerItem_, true);
      else return SANE_STATUS_INVAL;
      break;
    }
    case kSoftwareCrop:
    case kSoftwareDeskew:
      if (word != SANE_FALSE && word != SANE_TRUE) return SANE_STATUS_INVAL;
      // Both fields have the same type, so the conditional yields the field itself and the lambda
      // can assign to it; with differing types it would yield a temporary and not compile.
      changed(option == kSoftwareCrop ? crop_ : deskew_, word);
      break;
    case kDepth:
    case kResolution: {
      const SANE_Word listed = NearestWord(d.constraint.word_list, word);
      if (listed != word) reported |= SANE_INFO_INEXACT;
      changed(option == kDepth ? depthBits_ : resolutionDpi_, listed);
      break;
    }
    case kPreview:
      if (word != SANE_FALSE && word != SANE_TRUE) return SANE_STATUS_INVAL;
      changed(preview_, word);
      break;
    case kTopLeftX: case kTopLeftY: case kBottomRightX: case kBottomRightY: {
      const SANE_Range& range = *d.constraint.range;
      // Each corner is clamped on its own and not compared with the opposite one, so a front end
      // may set them in any order, even if the area is inverted for a while.
      const SANE_Word clamped = word < range.min ? range.min : word > range.max ? range.max : word;
      if (clamped != word) reported |= SANE_INFO_INEXACT;
      changed(area_[option - kTopLeftX], clamped);
      break;
    }
    default:
      return SANE_STATUS_INVAL;
  }
  if (info != nullptr) *info = reported;
  return SANE_STATUS_GOOD;
}

ScanRequest ScanOptions::Request() const {
  ScanRequest request;
  const bool sixteen = depthBits_ == 16 && !preview_;
  // Colour gives mode 0 at 8 bits and 3 at 16; grey gives 1 and 4.
  request.libraryMode = colour_ ? (sixteen ? 3 : 0) : (sixteen ? 4 : 1);
  // The preview option promises the lowest resolution, which holds only while KVRSCAN_RESOLUTIONS
  // lists it first.
  request.resolutionDpi = preview_ ? kResolutionsDpi[0] : resolutionDpi_;
  const int32_t dpi = request.resolutionDpi;
  // Each edge is rounded by itself and the size is their difference, so areas that share an edge
  // in mm also share it in pixels. From 20 to 60 mm at 300 dpi the edges are 236 and 709, a width
  // of 473, though 40 mm alone would round to 472.
  const int32_t left = MmToPixels(area_[0], kWidthRange.max, dpi);
  const int32_t top = MmToPixels(area_[1], kHeightRange.max, dpi);
  const int32_t right = MmToPixels(area_[2], kWidthRange.max, dpi);
  const int32_t bottom = MmToPixels(area_[3], kHeightRange.max, dpi);
  request.leftPixels = left;
  request.topLines = top;
  // An inverted or empty area becomes 0 instead of a negative size; AreaIsEmpty then holds and
  // ScanSession::Start answers SANE_STATUS_INVAL.
  request.pixelsPerLine = right > left ? right - left : 0;
  request.lineCount = bottom > top ? bottom - top : 0;

  SANE_Parameters& p = request.parameters;
  p.format = colour_ ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  // Colour samples arrive together in one RGB frame, not as three separate passes, so each frame
  // is the last of its image.
  p.last_frame = SANE_TRUE;
  p.depth = sixteen ? 16 : 8;
  p.pixels_per_line = request.pixelsPerLine;
  // Lines are counted without padding: 2480 pixels in 16-bit colour take 2480 * 3 * 2 = 14880
  // bytes. ScanSession::Start replaces the width, line bytes and line count in its own copy with
  // the library's figures.
  p.bytes_per_line = request.pixelsPerLine * (colour_ ? 3 : 1) * (sixteen ? 2 : 1);
  p.lines = request.lineCount;
  // A preview shows the glass as it is.
  request.framePerItem = framePerItem_ && !preview_;
  request.crop = crop_ == SANE_TRUE && !preview_;
  request.deskew = deskew_ == SANE_TRUE && !preview_;
  return request;
}

}  // namespace kvrsane
