#include "Options.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "ImageWriter.h"

namespace kvrscan {
namespace {

constexpr std::array<int32_t, 5> kResolutionsDpi{200, 300, 600, 1200, 2400};

enum class Value { None, Required, Optional };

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
  Home,
  Key,
  Test,
  Help,
  Version,
};

struct OptionSpec {
  std::string_view longName;  // without the leading "--"; empty if none
  char shortName;             // 0 if none
  Value value;
  OptionId id;
};

constexpr std::array<OptionSpec, 15> kOptionSpecs{{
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
    {"home", 0, Value::None, OptionId::Home},
    {"key", 0, Value::None, OptionId::Key},
    {"test", 0, Value::None, OptionId::Test},
    {"help", 'h', Value::None, OptionId::Help},
    {"version", 'V', Value::None, OptionId::Version},
}};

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
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  return failure == std::errc() && stop == end;
}

int ParseLength(std::string_view text, bool mayBeZero, double& mm) {
  double value = 0.0;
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
      const bool isOffset = spec.id == OptionId::Left || spec.id == OptionId::Top;
      double mm = 0.0;
      if (!ParseLength(value, isOffset, mm)) {
        error = name + " must be a length in millimetres " +
                (isOffset ? "of 0 or more" : "above 0") + ", not '" + std::string(value) + "'";
        return 0;
      }
      double* field = spec.id == OptionId::Left    ? &options.area.left
                      : spec.id == OptionId::Top   ? &options.area.top
                      : spec.id == OptionId::Width ? &options.area.width
                                                   : &options.area.height;
      *field = mm;
      return 1;
    }
    case OptionId::Output:
      if (value.empty()) {
        error = name + " needs a file name (or - for standard output)";
        return 0;
      }
      options.output = std::string(value);
      return 1;
    case OptionId::Format: {
      ImageFormat format = ImageFormat::Png;
      if (!FormatFromName(value, format)) {
        error = name + " must be png, tiff or pnm, not '" + std::string(value) + "'";
        return 0;
      }
      options.forcedFormat = format;
      return 1;
    }
    case OptionId::Simulate:
      if (hasValue && value.empty()) {
        error = name + "= needs the path of a PNM image";
        return 0;
      }
      options.simulator = hasValue ? std::string(value) : std::string("1");
      return 1;
    case OptionId::Home:
    case OptionId::Key:
    case OptionId::Test:
      ++deviceCommands;
      options.command = spec.id == OptionId::Home  ? Command::Home
                        : spec.id == OptionId::Key ? Command::Key
                                                   : Command::Test;
      return 1;
    case OptionId::Help:
    case OptionId::Version:
      return 1;  // handled by the caller, which gives them priority
  }
  return 0;
}

const OptionSpec* FindLong(std::string_view name) {
  for (const OptionSpec& spec : kOptionSpecs) {
    if (!spec.longName.empty() && spec.longName == name) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& spec : kOptionSpecs) {
    if (spec.shortName != 0 && spec.shortName == name) return &spec;
  }
  return nullptr;
}

// Completes a scan's options: the output format and the area in pixels.
int ResolveScan(Options& options, std::string& error) {
  if (options.forcedFormat) {
    options.format = *options.forcedFormat;
  } else if (!FormatFromPath(options.output, options.format)) {
    error = "cannot tell the image format from '" + options.output +
            "': name it .png, .tif, .tiff, .pnm, .ppm or .pgm, or use --format";
    return 0;
  }
  if (!FormatAvailable(options.format)) {
    error = FormatUnavailableText(options.format);
    return 0;
  }
  return ConvertArea(options.area, options.resolution, options.areaPixels, error);
}

}  // namespace

std::string DefaultOutputPath() {
  return FormatAvailable(ImageFormat::Png) ? "scan.png" : "scan.pnm";
}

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
    if (argument.starts_with("--") && argument.size() > 2) {
      std::string_view name = argument.substr(2);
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
    } else if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-') {
      spec = FindShort(argument[1]);
      shownName = std::string(argument.substr(0, 2));
      if (spec == nullptr) {
        error = "unknown option '" + shownName + "' (see --help)";
        return 0;
      }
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
    if (spec->value == Value::Required && !hasValue) {
      if (i + 1 == arguments.size()) {
        error = "option '" + shownName + "' needs a value";
        return 0;
      }
      value = arguments[++i];
      hasValue = true;
    }
    if (spec->id == OptionId::Help) help = true;
    if (spec->id == OptionId::Version) version = true;
    if (!ApplyOption(*spec, shownName, value, hasValue, parsed, deviceCommands, error)) return 0;
  }
  if (help) {
    parsed.command = Command::Help;
  } else if (version) {
    parsed.command = Command::Version;
  } else if (deviceCommands > 1) {
    error = "give only one of --home, --key and --test";
    return 0;
  } else if (parsed.command == Command::Scan && !ResolveScan(parsed, error)) {
    return 0;
  }
  options = std::move(parsed);
  return 1;
}

int32_t LibraryMode(ColourMode mode, int32_t depth) {
  if (mode == ColourMode::Colour) return depth == 16 ? 3 : 0;
  return depth == 16 ? 4 : 1;
}

std::string UsageText() {
  std::string text = "Usage: kvrscan [OPTION]...\n"
         "Scans one page on the NQ4471 document scanner into an image file.\n"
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
         "  -o, --output FILE      image file to write, - for standard output\n"
         "                         [default: " + DefaultOutputPath() + "]; the suffix chooses the format:\n"
         "                         .png, .tif/.tiff or .pnm/.ppm/.pgm (- writes PNM).\n"
         "                         The file appears only once the scan is complete.\n"
         "  --format png|tiff|pnm  write this format whatever the suffix\n"
         "\n"
         "Scanner:\n"
         "  --simulate[=PNM]       use the virtual scanner for this run: the built-in\n"
         "                         test chart, or the given PNM image as the document\n"
         "                         [default: the real scanner on USB]\n"
         "\n"
         "Other commands (instead of a scan):\n"
         "  --home                 return the carriage to its home position\n"
         "  --key                  print the front-panel key byte (0: no key report)\n"
         "  --test                 open and close the scanner (the library's self-test)\n"
         "  -h, --help             show this text\n"
         "  -V, --version          show the version\n"
         "\n"
         "A progress bar is shown on standard error when it is a terminal.\n"
         "Ctrl-C cancels the scan; the carriage still returns home.\n"
         "Exit status: 0 done, 1 scanner or file failure, 2 bad option, 130 cancelled.\n";
  if (!FormatAvailable(ImageFormat::Png)) text += "This build cannot write PNG: it has no libpng.\n";
  if (!FormatAvailable(ImageFormat::Tiff)) text += "This build cannot write TIFF: it has no libtiff.\n";
  return text;
}

}  // namespace kvrscan
