/*
 * Turns the command line into a checked Options value and supplies the usage text. ParseOptions
 * splits each argument into a name and a value, finds its row in kOptionSpecs through FindLong or
 * FindShort, and passes both to ApplyOption, which checks the value on its own and stores it.
 * Rules that span several options wait for ResolveScan, which runs once after the last argument
 * and only for a scan, so they do not depend on the order of the options. A failure is a return of
 * 0 with one line in `error`, and the caller's Options are replaced only when everything has
 * passed.
 */
#include "Options.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "document/Formats.h"
#include "document/ItemFinder.h"
#include "KVRScanSDK.h"
#include "document/PageOcr.h"
#include "document/PagePattern.h"

namespace kvrscan {

using kvrdoc::CheckPagePattern;
using kvrdoc::FormatAvailable;
using kvrdoc::FormatFromName;
using kvrdoc::FormatFromPath;
using kvrdoc::FormatSuffix;
using kvrdoc::FormatUnavailableText;
using kvrdoc::ImageFormat;
namespace {

// Both macros must agree: more values than the count would not compile, and fewer would leave
// zeros at the end, which would make 0 an accepted resolution.
constexpr std::array<int32_t, KVRSCAN_RESOLUTION_COUNT> kResolutionsDpi{KVRSCAN_RESOLUTIONS};

// Page numbers and counts stay far below what a file name or a day can hold.
constexpr int64_t kMaxPageNumber = 999999999;

// What kvrscan offers when a build lacks a format's library.
constexpr const char* kWritePnmInstead = "; write PNM instead (-o FILE.pnm or --format pnm)";

// Required takes the next argument when no value is attached. Optional takes an attached value
// only: in `--ocr deu` the option gets no value, and `deu` is then refused as an unexpected
// argument.
enum class Value { None, Required, Optional };

// Names the case in ApplyOption, so that a long and a short spelling of one option, such as
// --output and -o, share the same handling.
enum class OptionId {
  Mode,
  Depth,
  Resolution,
  Left,
  Top,
  Width,
  Height,
  Output,
  Format,
  Simulate,
  JpegQuality,
  Ocr,
  Text,
  Pdfa,
  NoPdfa,
  Batch,
  BatchCount,
  BatchStart,
  BatchPrompt,
  Split,
  Crop,
  Deskew,
  WaitForButton,
  Progress,
  Verbose,
  Home,
  Key,
  Test,
  ListDevices,
  Help,
  Version,
};

// A row has a long name, a short one or both; the lookups skip the blank one.
struct OptionSpec {
  std::string_view longName;  // without the leading "--"; empty if none
  char shortName;             // 0 if none
  Value value;
  OptionId id;
};

// The size is written out and must grow with the rows: too small does not compile, while too large
// adds blank rows that neither lookup can match. Names must be unique, since the first match wins.
constexpr std::array<OptionSpec, 31> kOptionSpecs{{
    {"mode", 0, Value::Required, OptionId::Mode},
    {"depth", 0, Value::Required, OptionId::Depth},
    {"resolution", 0, Value::Required, OptionId::Resolution},
    {"", 'l', Value::Required, OptionId::Left},
    {"", 't', Value::Required, OptionId::Top},
    {"", 'x', Value::Required, OptionId::Width},
    {"", 'y', Value::Required, OptionId::Height},
    {"output", 'o', Value::Required, OptionId::Output},
    {"format", 0, Value::Required, OptionId::Format},
    {"simulate", 0, Value::Optional, OptionId::Simulate},
    {"jpeg-quality", 0, Value::Required, OptionId::JpegQuality},
    {"ocr", 0, Value::Optional, OptionId::Ocr},
    {"text", 0, Value::Required, OptionId::Text},
    {"pdfa", 0, Value::None, OptionId::Pdfa},
    {"no-pdfa", 0, Value::None, OptionId::NoPdfa},
    {"batch", 0, Value::Optional, OptionId::Batch},
    {"batch-count", 0, Value::Required, OptionId::BatchCount},
    {"batch-start", 0, Value::Required, OptionId::BatchStart},
    {"batch-prompt", 0, Value::None, OptionId::BatchPrompt},
    {"wait-for-button", 0, Value::None, OptionId::WaitForButton},
    {"split", 0, Value::Optional, OptionId::Split},
    {"crop", 0, Value::None, OptionId::Crop},
    {"deskew", 0, Value::None, OptionId::Deskew},
    {"progress", 'p', Value::None, OptionId::Progress},
    {"verbose", 'v', Value::None, OptionId::Verbose},
    {"list-devices", 'L', Value::None, OptionId::ListDevices},
    {"home", 0, Value::None, OptionId::Home},
    {"key", 0, Value::None, OptionId::Key},
    {"test", 0, Value::None, OptionId::Test},
    {"help", 'h', Value::None, OptionId::Help},
    {"version", 'V', Value::None, OptionId::Version},
}};

// Names are held in lower case, because the typed value is lowered before it is compared; a
// capital here would never match.
struct ModeName {
  std::string_view name;
  ColourMode mode;
};

constexpr std::array<ModeName, 4> kModeNames{{
    {"color", ColourMode::Colour},
    {"colour", ColourMode::Colour},
    {"gray", ColourMode::Grey},
    {"grey", ColourMode::Grey},
}};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Parses the whole of `text` as a number; partial matches are refused.
template <typename Number>
int ParseNumber(std::string_view text, Number& number) {
  if (text.empty()) return 0;
  const char* end = text.data() + text.size();
  // from_chars skips no leading space and takes no plus sign, so ` 300` and `+300` fail. `300dpi`
  // stops at the `d`, short of the end, and fails too, as does a value too large for the type.
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  return failure == std::errc() && stop == end;
}

// Reads a length in millimetres. `mm` is written only on success, so a refused value leaves the
// caller's variable as it was.
int ParseLength(std::string_view text, bool mayBeZero, double& mm) {
  double value = 0.0;
  // from_chars reads `inf` and `nan` as valid doubles, so they have to be turned away separately.
  if (!ParseNumber(text, value) || !std::isfinite(value)) return 0;
  if (value < 0.0 || (!mayBeZero && value == 0.0)) return 0;
  mm = value;
  return 1;
}

// Applies one option with its value (empty for options without one).
int ApplyOption(const OptionSpec& spec, std::string_view shownName, std::string_view value,
                bool hasValue, Options& options, int& deviceCommands, std::string& error) {
  const std::string name(shownName);
  switch (spec.id) {
    case OptionId::Mode: {
      // Case is ignored: `GRAY` becomes `gray` and gives ColourMode::Grey.
      const std::string lower = Lowercase(value);
      for (const ModeName& entry : kModeNames) {
        if (lower == entry.name) {
          options.mode = entry.mode;
          return 1;
        }
      }
      error = name + " must be Color or Gray, not '" + std::string(value) + "'";
      return 0;
    }
    case OptionId::Depth: {
      int32_t depth = 0;
      if (!ParseNumber(value, depth) || (depth != 8 && depth != 16)) {
        error = name + " must be 8 or 16, not '" + std::string(value) + "'";
        return 0;
      }
      options.depth = depth;
      return 1;
    }
    case OptionId::Resolution: {
      int32_t dpi = 0;
      // A number outside the list, such as 250, ends in the same message as text that is no
      // number. The list in that message is written by hand and has to follow kResolutionsDpi.
      if (ParseNumber(value, dpi)) {
        for (int32_t supported : kResolutionsDpi) {
          if (dpi == supported) {
            options.resolution = dpi;
            return 1;
          }
        }
      }
      error = name + " must be one of 200, 300, 600, 1200, 2400, not '" + std::string(value) + "'";
      return 0;
    }
    case OptionId::Left:
    case OptionId::Top:
    case OptionId::Width:
    case OptionId::Height: {
      // An offset may be 0, the edge of the glass, but a width or height of 0 would leave nothing
      // to scan.
      const bool isOffset = spec.id == OptionId::Left || spec.id == OptionId::Top;
      double mm = 0.0;
      if (!ParseLength(value, isOffset, mm)) {
        error = name + " must be a length in millimetres " +
                (isOffset ? "of 0 or more" : "above 0") + ", not '" + std::string(value) + "'";
        return 0;
      }
      // Choosing the field by address lets the four options share one check and one message.
      double* field = spec.id == OptionId::Left    ? &options.area.left
                      : spec.id == OptionId::Top   ? &options.area.top
                      : spec.id == OptionId::Width ? &options.area.width
                                                   : &options.area.height;
      *field = mm;
      return 1;
    }
    case OptionId::Output:
      // An empty value can still arrive here, from `--output=` or from an empty argument after -o.
      if (value.empty()) {
        error = name + " needs a file name (or - for standard output)";
        return 0;
      }
      options.output = std::string(value);
      // `output` is filled with a default from the start, so only this flag tells ResolveScan
      // whether the user chose the name.
      options.outputGiven = true;
      return 1;
    case OptionId::Format: {
      ImageFormat format = ImageFormat::Png;
      if (!FormatFromName(value, format)) {
        error = name + " must be png, tiff, pnm, jpeg or pdf, not '" + std::string(value) + "'";
        return 0;
      }
      options.forcedFormat = format;
      return 1;
    }
    case OptionId::Simulate:
      // Tells `--simulate=` from a bare `--simulate`. Storing the empty value would select the
      // real scanner, since that is what an empty `simulator` means.
      if (hasValue && value.empty()) {
        error = name + "= needs the path of a PNM image";
        return 0;
      }
      options.simulator = hasValue ? std::string(value) : std::string("1");
      return 1;
    case OptionId::JpegQuality: {
      int quality = 0;
      if (!ParseNumber(value, quality) || quality < 1 || quality > 100) {
        error = name + " must be a quality from 1 to 100, not '" + std::string(value) + "'";
        return 0;
      }
      options.jpegQuality = quality;
      return 1;
    }
    case OptionId::Ocr:
      if (hasValue && value.empty()) {
        error = name + "= needs OCR languages (eng, deu, eng+deu)";
        return 0;
      }
      // A bare --ocr has to store a language as well, because an empty `ocrLanguages` means that
      // OCR is off.
      options.ocrLanguages = hasValue ? std::string(value) : std::string(kvrdoc::kDefaultOcrLanguages);
      return 1;
    case OptionId::Text:
      if (value.empty()) {
        error = name + " needs the path of a text file";
        return 0;
      }
      options.textPath = std::string(value);
      return 1;
    case OptionId::Pdfa:
    case OptionId::NoPdfa:
      // Both options write the same field, so the later of the two on the command line decides.
      options.archival = spec.id == OptionId::Pdfa;
      return 1;
    case OptionId::Batch:
      // A bare --batch skips the check and stores an empty pattern, which also drops a pattern
      // given by an earlier --batch=PATTERN.
      if (hasValue && !CheckPagePattern(value, error)) return 0;
      options.batch = true;
      options.batchPattern = std::string(value);
      return 1;
    case OptionId::BatchCount:
    case OptionId::BatchStart: {
      const bool isCount = spec.id == OptionId::BatchCount;
      int64_t number = 0;
      // The count starts at 1 because a stored 0 means that the batch has no fixed length; a first
      // page number of 0 is fine.
      if (!ParseNumber(value, number) || number < (isCount ? 1 : 0) || number > kMaxPageNumber) {
        error = name + " must be a whole number " + (isCount ? "of pages from 1" : "from 0") +
                ", not '" + std::string(value) + "'";
        return 0;
      }
      (isCount ? options.batchCount : options.batchStart) = number;
      // A count, a first number or a prompt makes sense only in a batch, so each of them switches
      // batch mode on without --batch.
      options.batch = true;
      return 1;
    }
    case OptionId::BatchPrompt:
      options.batchPrompt = true;
      options.batch = true;
      return 1;
    case OptionId::WaitForButton:
      // Unlike the prompt, this leaves `batch` alone, because waiting for the button also works
      // for a single scan.
      options.waitForButton = true;
      return 1;
    case OptionId::Split:
      // As with --batch, a bare --split stores an empty pattern, and ResolveScan then looks for a
      // name in -o or falls back to the default.
      if (hasValue && !CheckPagePattern(value, error)) return 0;
      options.split = true;
      options.splitPattern = std::string(value);
      return 1;
    case OptionId::Crop:
      options.crop = true;
      return 1;
    case OptionId::Deskew:
      options.deskew = true;
      return 1;
    case OptionId::Progress:
      options.progressLines = true;
      return 1;
    case OptionId::Verbose:
      // Counts up rather than setting a level, so `-v -v` gives the same 2 as `-vv`.
      ++options.verbosity;
      return 1;
    case OptionId::Home:
    case OptionId::Key:
    case OptionId::Test:
    case OptionId::ListDevices:
      // A conflict is only counted here and judged after the loop, so that --help can still win
      // over it. Repeating a command counts as well: `--home --home` makes 2 and is refused.
      ++deviceCommands;
      options.command = spec.id == OptionId::Home   ? Command::Home
                        : spec.id == OptionId::Key  ? Command::Key
                        : spec.id == OptionId::Test ? Command::Test
                                                    : Command::ListDevices;
      return 1;
    case OptionId::Help:
    case OptionId::Version:
      return 1;  // handled by the caller, which gives them priority
  }
  // Each case above returns, so this is reached only by an id that has no case; 0 makes it a
  // failure.
  return 0;
}

// Wants the exact name, with no abbreviations. Blank names are skipped so that `--=5`, whose name
// is empty, does not match the row of -l. The result points into the constant table and stays
// valid.
const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& spec : kOptionSpecs) {
    if (!spec.longName.empty() && spec.longName == name) return &spec;
  }
  return nullptr;
}

// The test for 0 keeps rows without a short name from matching a zero character.
const OptionSpec* FindShort(char name) {
  for (const OptionSpec& spec : kOptionSpecs) {
    if (spec.shortName != 0 && spec.shortName == name) return &spec;
  }
  return nullptr;
}

// Completes a scan's options: the output format, where the pages go and
// the area in pixels.
int ResolveScan(Options& options, std::string& error) {
  if (options.split && options.crop) {
    error = "--split and --crop cannot be used together: --split writes every item, --crop one";
    return 0;
  }
  // With --split the files are items and not pages, so a page pattern would have nothing to name.
  if (options.split && !options.batchPattern.empty()) {
    error = "with --split the item files are named by --split=PATTERN, not by --batch=PATTERN";
    return 0;
  }
  // Applies to --deskew too, since GlassItems covers all three options.
  if (options.GlassItems() && !kvrdoc::PageAnalysisAvailable()) {
    error = "this build cannot find items on the glass (it was built without Leptonica)";
    return 0;
  }
  // -o with a number in it names the item files of --split too.
  if (options.split && options.splitPattern.empty() && options.outputGiven &&
      options.output.find('%') != std::string::npos) {
    // -o has not been checked as a pattern before, as it is normally a plain file name. For
    // example, `--split -o card%02d.png` passes here and then acts like `--split=card%02d.png`.
    if (!CheckPagePattern(options.output, error)) return 0;
    options.splitPattern = options.output;
  }
  // Has to come after the step above, which may have just filled `splitPattern` from -o.
  const bool namedItems = options.split && !options.splitPattern.empty();
  const bool namedPages = options.batch && !options.batchPattern.empty();
  // The first source that applies decides the format: --format, the item pattern, the batch
  // pattern if -o is absent, and last the name in `output`, which may be the default. So
  // `--batch=p%03d.tif` alone is judged by `.tif` and not by the default output name.
  if (options.forcedFormat) {
    options.format = *options.forcedFormat;
  } else if (namedItems) {
    if (!FormatFromPath(options.splitPattern, options.format)) {
      error = "cannot tell the image format from the item pattern '" + options.splitPattern +
              "': end it in .png, .tif, .pnm, .jpg or .pdf, or use --format";
      return 0;
    }
  } else if (namedPages && !options.outputGiven) {
    if (!FormatFromPath(options.batchPattern, options.format)) {
      error = "cannot tell the image format from the batch pattern '" + options.batchPattern +
              "': end it in .png, .tif, .pnm, .jpg or .pdf, or use --format";
      return 0;
    }
  } else if (!FormatFromPath(options.output, options.format)) {
    error = "cannot tell the image format from '" + options.output +
            "': name it .png, .tif, .tiff, .pnm, .ppm, .pgm, .jpg, .jpeg or .pdf, or use --format";
    return 0;
  }
  // Checked once the format is settled, so it covers a format taken from a suffix as well as one
  // named by --format.
  if (!FormatAvailable(options.format)) {
    error = FormatUnavailableText(options.format) + kWritePnmInstead;
    return 0;
  }
  // The recognised text needs a place to go: an output format that holds pages, or a file of its
  // own from --text. Image files with neither would lose it.
  if (!options.ocrLanguages.empty() && options.textPath.empty() &&
      !kvrdoc::FormatHoldsPages(options.format)) {
    error = "--ocr needs somewhere to put the text: PDF or text output (-o FILE.pdf, -o "
            "FILE.txt), or --text FILE beside the image files";
    return 0;
  }
  // jpegQuality is empty unless the option was given, so the built-in default quality does not
  // trigger this refusal.
  if (options.jpegQuality && !kvrdoc::FormatTakesJpegQuality(options.format)) {
    error = "--jpeg-quality applies to JPEG and PDF output only";
    return 0;
  }
  // The default name has an image suffix, so `--format pdf` without -o would otherwise write a PDF
  // into it. This must follow the format choice above, which still reads the old name.
  if (!options.outputGiven && options.format == ImageFormat::Pdf) options.output = "scan.pdf";
  if (options.batch) {
    // A count of 0 sets no end, so the prompt or the button has to be there to pace the batch.
    if (options.batchCount == 0 && !options.batchPrompt && !options.waitForButton) {
      error = "a batch needs --batch-count N, --batch-prompt or --wait-for-button to know "
              "when to stop";
      return 0;
    }
    // Three ways to store a batch: a given pattern names the page files, an image format without
    // one gets the default pattern, and a format that holds pages leaves `pagePattern` empty, so
    // that the pages share the file in `output`.
    if (namedPages) {
      options.pagePattern = options.batchPattern;
    } else if (!options.split && !kvrdoc::FormatHoldsPages(options.format)) {
      // A single name cannot serve several image files, and the pages would overwrite each other,
      // so -o is refused here instead of being ignored.
      if (options.outputGiven) {
        error = "in a batch, -o names a PDF that collects the pages; name separate page files "
                "with --batch=PATTERN";
        return 0;
      }
      // Page 7 becomes `page007`, so that up to 999 pages sort by name in page order.
      options.pagePattern = "page%03d." + std::string(FormatSuffix(options.format));
    }
  }
  if (options.split) {
    // One file per item, numbered on through a batch; a PDF holds every item
    // as a page unless a pattern names files.
    if (!namedItems && options.output == "-" && !kvrdoc::FormatHoldsPages(options.format)) {
      error = "--split writes a file per item: name them with --split=PATTERN or -o PATTERN "
              "(standard output takes a PDF of the items only)";
      return 0;
    }
    // Left empty when the format holds pages and no pattern was given, which sends the items into
    // the one file at `output`.
    options.pagePattern.clear();
    if (namedItems) {
      options.pagePattern = options.splitPattern;
    } else if (!kvrdoc::FormatHoldsPages(options.format)) {
      options.pagePattern = "item%02d." + std::string(FormatSuffix(options.format));
    }
  }
  // Runs for the default area too, as its pixel size depends on the resolution. FitAreaToGlass is
  // skipped when ConvertArea fails, so the first reason stays in `error`.
  return ConvertArea(options.area, options.resolution, options.areaPixels, error) &&
         FitAreaToGlass(options.area, options.resolution, options.areaPixels, error);
}

}  // namespace

// Called whenever an Options is constructed, and again by UsageText, so the help names the default
// that this build really uses.
std::string DefaultOutputPath() {
  return FormatAvailable(ImageFormat::Png) ? "scan.png" : "scan.pnm";
}

// Works on a local copy in three stages: read every argument, pick the command, then complete a
// scan. Any failure returns at once and leaves `options` untouched.
int ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error) {
  Options parsed;
  int deviceCommands = 0;
  bool help = false;
  bool version = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const OptionSpec* spec = nullptr;
    std::string shownName;
    std::string_view value;
    bool hasValue = false;
    // A lone `--` or `-` fits none of the option forms and ends as an unexpected argument; `-` has
    // a meaning only as the value of an option, as in `-o -`.
    if (argument.starts_with("--") && argument.size() > 2) {
      std::string_view name = argument.substr(2);
      // Splits at the first equals sign, so the value may contain more of them: `--text=a=b.txt`
      // names the file `a=b.txt`.
      const size_t equals = name.find('=');
      if (equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        hasValue = true;
        name = name.substr(0, equals);
      }
      spec = FindLong(name);
      shownName = "--" + std::string(name);
      if (spec == nullptr) {
        error = "unknown option '" + shownName + "' (see --help)";
        return 0;
      }
      if (hasValue && spec->value == Value::None) {
        error = "option '" + shownName + "' takes no value";
        return 0;
      }
    } else if (argument.size() > 2 && argument.find_first_not_of('v', 1) == std::string_view::npos) {
      // -vv, -vvv: a higher level of the library's log.
      parsed.verbosity += static_cast<int>(argument.size() - 1);
      // The level is already added, 3 for `-vvv`, and there is no table row to apply.
      continue;
    } else if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-') {
      spec = FindShort(argument[1]);
      shownName = std::string(argument.substr(0, 2));
      if (spec == nullptr) {
        error = "unknown option '" + shownName + "' (see --help)";
        return 0;
      }
      // The rest of a short option is its value, so `-l10` means 10 mm. Flags cannot be joined for
      // that reason: `-pv` is refused, as -p takes no value.
      if (argument.size() > 2) {
        if (spec->value == Value::None) {
          error = "option '" + shownName + "' takes no value";
          return 0;
        }
        value = argument.substr(2);
        hasValue = true;
      }
    } else {
      error = "unexpected argument '" + std::string(argument) + "' (see --help)";
      return 0;
    }
    // Takes the next argument whatever it looks like, which makes `-o -` work. In `-l -5` the `-5`
    // is taken as well, and ParseLength then refuses it.
    if (spec->value == Value::Required && !hasValue) {
      if (i + 1 == arguments.size()) {
        error = "option '" + shownName + "' needs a value";
        return 0;
      }
      // Moves `i` past the value so that the loop does not read it as an option. The view points
      // into `arguments`, which outlives it.
      value = arguments[++i];
      hasValue = true;
    }
    // Only noted, and the loop goes on, so a bad option beside --help is still reported as an
    // error.
    if (spec->id == OptionId::Help) help = true;
    if (spec->id == OptionId::Version) version = true;
    if (!ApplyOption(*spec, shownName, value, hasValue, parsed, deviceCommands, error)) return 0;
  }
  // Help comes first, then version, and both precede the conflict check: `--help --home --key`
  // shows the help.
  if (help) {
    parsed.command = Command::Help;
  } else if (version) {
    parsed.command = Command::Version;
  } else if (deviceCommands > 1) {
    error = "give only one of --home, --key, --test and --list-devices";
    return 0;
  } else if (parsed.command == Command::Scan && !ResolveScan(parsed, error)) {
    return 0;
  }
  // Reached only after every check has passed, so the caller never sees options that are half
  // filled.
  options = std::move(parsed);
  return 1;
}

// A depth other than 16 counts as 8, the only other one the parser admits. Grey at 16 bits gives
// 4, and colour at 8 bits gives 0.
int32_t LibraryMode(ColourMode mode, int32_t depth) {
  if (mode == ColourMode::Colour) return depth == 16 ? 3 : 0;
  return depth == 16 ? 4 : 1;
}

std::string UsageText() {
  // Apart from the output name, the defaults are typed into the text, so a change to a default in
  // Options or to a row of kOptionSpecs has to be repeated here.
  std::string text = "Usage: kvrscan [OPTION]...\n"
         "Scans pages on the NQ4471 document scanner into image files or one PDF.\n"
         "\n"
         "Scan settings:\n"
         "  --mode Color|Gray      colour or grey scan (also colour, grey; any case)\n"
         "                         [default: Color]\n"
         "  --depth 8|16           bits per sample [default: 8]\n"
         "  --resolution DPI       200, 300, 600, 1200 or 2400 [default: 300]\n"
         "  -l MM                  left edge of the scan area in mm [default: 0]\n"
         "  -t MM                  top edge of the scan area in mm [default: 0]\n"
         "  -x MM                  width of the scan area in mm [default: 210]\n"
         "  -y MM                  height of the scan area in mm [default: 297]\n"
         "                         (lengths are rounded to the nearest pixel)\n"
         "\n"
         "Output:\n"
         "  -o, --output FILE      file to write, - for standard output\n"
         "                         [default: " + DefaultOutputPath() + "]; the suffix chooses the format:\n"
         "                         .png, .tif/.tiff, .pnm/.ppm/.pgm, .jpg/.jpeg, .pdf or\n"
         "                         .txt (the text read by OCR)\n"
         "                         (- writes PNM). The file appears only once the scan\n"
         "                         is complete.\n"
         "  --format png|tiff|pnm|jpeg|pdf|txt\n"
         "                         write this format whatever the suffix\n"
         "  --jpeg-quality Q       JPEG quality 1..100 for .jpg [default: 85]; for PDF,\n"
         "                         embed the pages as JPEG at Q [default: lossless]\n"
         "                         (PDF and JPEG hold 8-bit samples: 16-bit scans are\n"
         "                         reduced)\n"
         "  --ocr[=LANG]           read the text of each page (Tesseract) and put it into\n"
         "                         the PDF as an invisible, searchable layer over the\n"
         "                         unchanged page image; LANG is Tesseract's code, several\n"
         "                         joined with + (eng+deu) [default: eng]\n"
         "  --text FILE            also write the text read by OCR to FILE (pages\n"
         "                         separated by a form feed), beside any output;\n"
         "                         implies --ocr\n"
         "  --pdfa, --no-pdfa      PDF/A-2b, for archiving (XMP metadata, sRGB output\n"
         "                         intent, embedded fonts), or a plain PDF [default: --pdfa]\n"
         "\n"
         "Batches (several pages in one run, the scanner claimed throughout):\n"
         "  --split[=PATTERN]      find the items on the glass (photos, cards, receipts)\n"
         "                         and write each straight and cropped to a file of its own,\n"
         "                         top to bottom, then left to right [default pattern:\n"
         "                         item%02d.<format>, or -o when it holds a number; a PDF\n"
         "                         gets one item per page]; through a batch the numbers go on\n"
         "  --crop                 write the item on the glass straight and cropped (with\n"
         "                         several, the area around them)\n"
         "  --deskew               straighten a page by its text lines (or its edges)\n"
         "                         An empty glass ends --split and --crop with status 1.\n"
         "  --batch[=PATTERN]      scan page after page; PATTERN names the page files\n"
         "                         with one page number (%d, %03d) [default:\n"
         "                         page%03d.<format>]; with PDF output and no PATTERN,\n"
         "                         all pages go into the one PDF of -o\n"
         "  --batch-count N        scan N pages [default: until q, end of input or Ctrl-C]\n"
         "  --batch-start N        number of the first page [default: 1]\n"
         "  --batch-prompt         before each page after the first, wait for Enter on\n"
         "                         standard input; q or end of input ends the batch\n"
         "  --wait-for-button      before each page, wait for the scanner's front-panel\n"
         "                         button (also for a single scan)\n"
         "\n"
         "Scanner:\n"
         "  --simulate[=PNM]       use the virtual scanner for this run: the built-in\n"
         "                         test chart, or the given PNM image as the document\n"
         "                         [default: the real scanner on USB]\n"
         "  -p, --progress         print \"Progress: 42.0%\" lines on standard error\n"
         "  -v, --verbose          show the library's pass lines (each distinct one once)\n"
         "                         and its log of errors with their reasons (-vv: steps,\n"
         "                         -vvv: every transfer)\n"
         "\n"
         "Other commands (instead of a scan):\n"
         "  -L, --list-devices     list the scanners found (quick: nothing moves)\n"
         "  --home                 return the carriage to its home position\n"
         "  --key                  print the front-panel key byte (0: no key report)\n"
         "  --test                 open and close the scanner (the library's self-test)\n"
         "  -h, --help             show this text\n"
         "  -V, --version          show the version\n"
         "\n"
         "Example: a searchable PDF of a page, in English and German:\n"
         "  kvrscan --ocr=eng+deu -o letter.pdf\n"
         "\n"
         "Example: three pages into one PDF, Enter between the pages:\n"
         "  kvrscan --batch --batch-count 3 --batch-prompt -o letter.pdf\n"
         "\n"
         "A progress bar is shown on standard error when it is a terminal.\n"
         "Ctrl-C cancels the page being scanned; the carriage still returns home and\n"
         "the pages finished before it are kept.\n"
         "Exit status: 0 done, 1 scanner or file failure, 2 bad option, 130 cancelled.\n";
  // Adds a line for each of these formats that the build lacks. PNM is not in the list, as it is
  // the substitute those lines offer.
  for (ImageFormat format :
       {ImageFormat::Png, ImageFormat::Tiff, ImageFormat::Jpeg, ImageFormat::Pdf}) {
    if (!FormatAvailable(format)) text += FormatUnavailableText(format) + kWritePnmInstead + ".\n";
  }
  return text;
}

}  // namespace kvrscan
