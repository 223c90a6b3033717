// Command-line parsing: good option sets give the settings they name, bad ones
// a clear one-line reason, and the SetParameter mode follows mode and depth.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Options.h"
#include "ToolTestFiles.h"
#include "document/Formats.h"
#include "document/PagePattern.h"

namespace kvrscan {
namespace {

using kvrdoc::CheckPagePattern;
using kvrdoc::ImageFormat;
using kvrdoc::PagePath;

// Checks what ParseOptions makes of a command line, as three tables of argument lists, each run
// row by row through a parameterised test: accepted scans and device commands, refused sets, and
// batch or split runs. ParseOptions returns 1 and fills Options, or returns 0 and leaves a reason
// in error, so each test looks at the return value first. Rows are skipped when the build lacks an
// image format they need. Plain tests after the tables cover the remaining switches, page-name
// patterns, the mapping to SetParameter modes and the usage text.
struct GoodCase {
  // The words as a shell would split them, without the program name. A value may be a word of its
  // own, follow an equals sign, or be joined to a short option, as in -l0 and -o-.
  std::vector<std::string> arguments;
  Command command;
  ColourMode mode;
  int32_t depth;
  int32_t resolution;
  // The name as typed, with its case kept: page.TIFF stays page.TIFF although its ending is
  // matched without regard to case.
  std::string output;
  // Taken from the ending of output unless --format is given, which wins: raw.dat with
  // --format=tif is Tiff. Standard output has no ending, so "-" alone gives Pnm.
  ImageFormat format;
  // Millimetres times resolution / 25.4, rounded to the nearest pixel. At 600 dpi, -l 10 is 236.2
  // and becomes 236, -t 20.5 is 484.3 and becomes 484, -x 25.4 is exactly 600, and -y 1 is 23.6
  // and becomes 24.
  AreaPixels pixels;  // left, top, width, height at the resolution
  // A bare --simulate gives "1", and --simulate=PATH gives the path. These are the same two kinds
  // of value the end-to-end tests put in KVRSCAN_SIMULATOR.
  std::string simulator;
};

// A4 at 300 dpi: 210 mm = 2480.3 px, 297 mm = 3507.9 lines.
// clang-format off
const std::vector<GoodCase> kGoodCases = {
    {{}, Command::Scan, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {0, 0, 2480, 3508}, ""},
    {{"--mode", "Gray"}, Command::Scan, ColourMode::Grey, 8, 300, "scan.png", ImageFormat::Png, {0, 0, 2480, 3508}, ""},
    {{"--mode=GREY"}, Command::Scan, ColourMode::Grey, 8, 300, "scan.png", ImageFormat::Png, {0, 0, 2480, 3508}, ""},
    {{"--mode", "colour", "--depth", "16"}, Command::Scan, ColourMode::Colour, 16, 300, "scan.png", ImageFormat::Png, {0, 0, 2480, 3508}, ""},
    {{"--mode", "gray", "--mode", "Color"}, Command::Scan, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {0, 0, 2480, 3508}, ""},
    {{"--resolution", "600", "-l", "10", "-t", "20.5", "-x", "25.4", "-y", "1"},
     Command::Scan, ColourMode::Colour, 8, 600, "scan.png", ImageFormat::Png, {236, 484, 600, 24}, ""},
    {{"--resolution=200", "-l0", "-x2.54", "-y", "0.2"},
     Command::Scan, ColourMode::Colour, 8, 200, "scan.png", ImageFormat::Png, {0, 0, 20, 2}, ""},
    {{"-o", "page.TIFF"}, Command::Scan, ColourMode::Colour, 8, 300, "page.TIFF", ImageFormat::Tiff, {0, 0, 2480, 3508}, ""},
    {{"--output=a.tif"}, Command::Scan, ColourMode::Colour, 8, 300, "a.tif", ImageFormat::Tiff, {0, 0, 2480, 3508}, ""},
    {{"-o", "a.pgm", "--mode", "grey"}, Command::Scan, ColourMode::Grey, 8, 300, "a.pgm", ImageFormat::Pnm, {0, 0, 2480, 3508}, ""},
    {{"-o", "-"}, Command::Scan, ColourMode::Colour, 8, 300, "-", ImageFormat::Pnm, {0, 0, 2480, 3508}, ""},
    {{"-o-", "--format", "PNG"}, Command::Scan, ColourMode::Colour, 8, 300, "-", ImageFormat::Png, {0, 0, 2480, 3508}, ""},
    {{"-o", "raw.dat", "--format=tif"}, Command::Scan, ColourMode::Colour, 8, 300, "raw.dat", ImageFormat::Tiff, {0, 0, 2480, 3508}, ""},
    {{"--simulate"}, Command::Scan, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {0, 0, 2480, 3508}, "1"},
    {{"--simulate=/tmp/page.pnm"}, Command::Scan, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {0, 0, 2480, 3508}, "/tmp/page.pnm"},
    {{"--home"}, Command::Home, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {}, ""},
    {{"--key", "--simulate"}, Command::Key, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {}, "1"},
    {{"--test"}, Command::Test, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {}, ""},
    // A device command needs no valid output name; --help wins over everything.
    {{"--home", "-o", "x.jpg"}, Command::Home, ColourMode::Colour, 8, 300, "x.jpg", ImageFormat::Png, {}, ""},
    {{"--home", "--key", "--help"}, Command::Help, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {}, ""},
    {{"-h"}, Command::Help, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {}, ""},
    {{"-V"}, Command::Version, ColourMode::Colour, 8, 300, "scan.png", ImageFormat::Png, {}, ""},
};
// clang-format on

void PrintTo(const GoodCase& good, std::ostream* out) {
  // GoogleTest finds PrintTo by the type of its argument and shows the result for a failing row.
  // Without it the report would hold the raw bytes of the struct instead of the command line.
  for (const std::string& argument : good.arguments) *out << argument << ' ';
}

// Holds no state, so rows cannot influence each other; the base class only supplies GetParam.
class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptions, GiveTheNamedSettings) {
  // Each accepted option set yields exactly the settings it names; a wrong
  // default, a case-sensitive name or a lost value shows as a mismatch.
  const GoodCase& expected = GetParam();
  // The table's defaults and formats are those of a build with libpng and libtiff.
  if (!FormatAvailable(ImageFormat::Png) || !FormatAvailable(ImageFormat::Tiff))
    GTEST_SKIP() << "PNG or TIFF not in this build";
  // A fresh object for every row, so a field no argument names must come out with its default.
  Options options;
  std::string error;
  // Stops the row on a refusal, because the fields compared below mean nothing unless the parse
  // succeeded.
  ASSERT_EQ(ParseOptions(expected.arguments, options, error), 1) << error;
  // These fields are compared for every command, so a device command must still carry the defaults
  // and keep a name it does not use: --home -o x.jpg expects x.jpg.
  EXPECT_EQ(options.command, expected.command);
  EXPECT_EQ(options.mode, expected.mode);
  EXPECT_EQ(options.depth, expected.depth);
  EXPECT_EQ(options.resolution, expected.resolution);
  EXPECT_EQ(options.output, expected.output);
  EXPECT_EQ(options.simulator, expected.simulator);
  // For other commands the format and pixels in the table are only fillers. The --home -o x.jpg
  // row holds Png and an empty area, and neither is compared.
  if (expected.command == Command::Scan) {
    EXPECT_EQ(options.format, expected.format);
    EXPECT_EQ(options.areaPixels.left, expected.pixels.left);
    EXPECT_EQ(options.areaPixels.top, expected.pixels.top);
    EXPECT_EQ(options.areaPixels.pixelsPerLine, expected.pixels.pixelsPerLine);
    EXPECT_EQ(options.areaPixels.lineCount, expected.pixels.lineCount);
  }
}

// No name generator is given, so rows are numbered from 0, as in
// Table/GoodOptions.GiveTheNamedSettings/0. Inserting a row shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Table, GoodOptions, ::testing::ValuesIn(kGoodCases));

// OnePassPdfTest.cpp has a BadCase with other fields. The unnamed namespace in both files keeps
// the two types, and their kBadCases tables, apart at link time.
struct BadCase {
  std::vector<std::string> arguments;
  // Searched for as a substring, so a row can hold just the part that matters. Several rows
  // shorten a message that a neighbouring row gives in full.
  std::string reason;  // part of the one-line message
};

// The area rows pin the limits and which check speaks first. At the default 300 dpi, 0.01 mm is
// 0.12 pixel, which is less than one. A width of 1e300 mm is reported as too large, not as outside
// the glass, so the size check must come before the glass check. On the 307 x 320 mm glass, -l 200
// -x 108 reaches 308 mm and -t 300 -y 21 reaches 321 mm, though neither length alone exceeds it.
// The word after -l is taken as its value even when it starts with a dash, as -5 does.
const std::vector<BadCase> kBadCases = {
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"-q"}, "unknown option '-q'"},
    {{"page.png"}, "unexpected argument 'page.png'"},
    {{"-"}, "unexpected argument '-'"},
    {{"--mode", "sepia"}, "--mode must be Color or Gray, not 'sepia'"},
    {{"--mode"}, "option '--mode' needs a value"},
    {{"--depth", "12"}, "--depth must be 8 or 16, not '12'"},
    {{"--depth", "8bit"}, "--depth must be 8 or 16"},
    {{"--resolution", "500"}, "--resolution must be one of 200, 300, 600, 1200, 2400, not '500'"},
    {{"--resolution", "4800"}, "--resolution must be one of"},
    {{"--resolution", ""}, "--resolution must be one of"},
    {{"-l", "-5"}, "-l must be a length in millimetres of 0 or more, not '-5'"},
    {{"-t", "abc"}, "-t must be a length in millimetres of 0 or more"},
    {{"-x", "0"}, "-x must be a length in millimetres above 0, not '0'"},
    {{"-y", "nan"}, "-y must be a length in millimetres above 0"},
    {{"-y", "inf"}, "-y must be a length in millimetres above 0"},
    {{"-x"}, "option '-x' needs a value"},
    {{"-x", "0.01"}, "smaller than one pixel"},
    {{"-x", "1e300"}, "scan area is too large"},
    {{"-l", "1e12", "-x", "1"}, "scan area is too large"},
    {{"-o", "scan.gif"}, "cannot tell the image format from 'scan.gif'"},
    {{"-o", ""}, "-o needs a file name"},
    {{"--format", "gif"}, "--format must be png, tiff, pnm, jpeg or pdf, not 'gif'"},
    {{"--simulate="}, "--simulate= needs the path of a PNM image"},
    {{"--home=1"}, "option '--home' takes no value"},
    {{"-hx"}, "option '-h' takes no value"},
    {{"--home", "--test"}, "give only one of --home, --key, --test and --list-devices"},
    {{"-L", "--key"}, "give only one of"},
    {{"-x", "308"}, "the area lies outside the glass: it reaches 308.0 mm across"},
    {{"-l", "200", "-x", "108"}, "the area lies outside the glass"},
    {{"-t", "300", "-y", "21", "--resolution", "2400"}, "321.0 mm down, the glass is 307 x 320 mm"},
    {{"--jpeg-quality", "0", "-o", "a.jpg"}, "--jpeg-quality must be a quality from 1 to 100"},
    {{"--jpeg-quality", "101", "-o", "a.jpg"}, "--jpeg-quality must be a quality from 1 to 100"},
    {{"--jpeg-quality", "80", "-o", "a.png"}, "--jpeg-quality applies to JPEG and PDF output only"},
    {{"--batch"}, "a batch needs --batch-count N, --batch-prompt or --wait-for-button"},
    {{"--batch=page.png", "--batch-count", "2"}, "needs exactly one page number"},
    {{"--batch=p%d-%d.png", "--batch-count", "2"}, "needs exactly one page number"},
    {{"--batch=p%s.png", "--batch-count", "2"}, "may hold only one page number"},
    {{"--batch=p%n.png", "--batch-count", "2"}, "may hold only one page number"},
    {{"--batch=p%999d.png", "--batch-count", "2"}, "may hold only one page number"},
    {{"--batch=p%d", "--batch-count", "2"}, "cannot tell the image format from the batch pattern"},
    {{"--batch-count", "0"}, "--batch-count must be a whole number of pages from 1"},
    {{"--batch-count", "2", "--batch-start", "-1"}, "--batch-start must be a whole number from 0"},
    {{"--batch-count", "2", "-o", "a.png"}, "in a batch, -o names a PDF"},
    {{"--batch-count", "2", "-o", "-"}, "in a batch, -o names a PDF"},
    {{"--split", "--crop"}, "--split and --crop cannot be used together"},
    {{"--split=item.png"}, "needs exactly one page number"},
    {{"--split=i%d"}, "cannot tell the image format from the item pattern"},
    {{"--split", "--batch=p%d.png", "--batch-count", "2"}, "named by --split=PATTERN, not by --batch"},
    {{"--split", "-o", "-"}, "--split writes a file per item"},
    {{"--crop=1"}, "option '--crop' takes no value"},
};

void PrintTo(const BadCase& bad, std::ostream* out) {
  // Quotes are not added, so an empty argument, as in the --resolution row, shows only as a second
  // space.
  for (const std::string& argument : bad.arguments) *out << argument << ' ';
}

// A fixture separate from GoodOptions because GoogleTest ties a test and its table together by the
// fixture name.
class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreRefusedWithAClearReason) {
  // A bad option set is refused with one line naming the problem, and the
  // caller's options are left as they were.
  const BadCase& bad = GetParam();
  // A format this build cannot write is refused first, for that reason.
  if (!kvrscan::testing::BuildWritesFormatsOf(bad.arguments))
    GTEST_SKIP() << "format not in this build";
  Options options;
  // Set to a name no row uses, so that a write made before the refusal shows up. A row such as -o
  // scan.gif would change it if ParseOptions filled the caller's object while still reading
  // arguments.
  options.output = "untouched.png";
  std::string error;
  // Expectations rather than assertions: the message and the options can be examined even if the
  // return value is wrong, and together they tell more about the failure.
  EXPECT_EQ(ParseOptions(bad.arguments, options, error), 0);
  EXPECT_NE(error.find(bad.reason), std::string::npos) << "message: " << error;
  // Not even a trailing newline is allowed; ending the line is left to whoever prints the message.
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(options.output, "untouched.png");
}

INSTANTIATE_TEST_SUITE_P(Table, BadOptions, ::testing::ValuesIn(kBadCases));

// Describes where pages go and what ends the batch. The --batch switch itself is optional:
// --batch-count 3 with --format pdf already makes a batch, and --split uses the same fields
// without one.
struct BatchCase {
  std::vector<std::string> arguments;
  ImageFormat format;
  // Keeps its default when the pages go to files of their own, so --batch=p%d.dat still expects
  // scan.png here. The default follows a PDF format, giving scan.pdf, but not JPEG or TIFF.
  std::string output;       // the one file (a single scan, or the batch's PDF)
  // Without a pattern from the user it is page%03d, or item%02d for --split, plus the ending of
  // the format: --format jpeg gives page%03d.jpg. A given pattern is kept as typed and its ending
  // chooses the format, unless --format does, as for p%d.dat with pnm.
  std::string pagePattern;  // the page files' names; empty for one file
  // 0 when --batch-count is absent: a prompt or the button then decides when the batch ends, or it
  // is a single scan with --split. A count of 0 typed by the user is refused, so the two cannot be
  // confused.
  int64_t count;
  // The number given to the first page, 1 by default. Unlike the count, 0 is a valid value to
  // type.
  int64_t start;
  bool prompt;
  bool button;
};

// clang-format off
const std::vector<BatchCase> kBatchCases = {
    {{"--batch", "--batch-count", "3", "-o", "doc.pdf"}, ImageFormat::Pdf, "doc.pdf", "", 3, 1, false, false},
    {{"--batch-count", "3", "--format", "pdf"}, ImageFormat::Pdf, "scan.pdf", "", 3, 1, false, false},
    {{"--batch-prompt", "-o", "-", "--format", "pdf"}, ImageFormat::Pdf, "-", "", 0, 1, true, false},
    {{"--batch", "--wait-for-button", "--format", "jpeg"}, ImageFormat::Jpeg, "scan.png", "page%03d.jpg", 0, 1, false, true},
    {{"--batch=p%d.pdf", "--batch-count", "2"}, ImageFormat::Pdf, "scan.pdf", "p%d.pdf", 2, 1, false, false},
    {{"--batch=scan-%04d.tif", "--batch-start", "0", "--batch-count", "5"}, ImageFormat::Tiff, "scan.png", "scan-%04d.tif", 5, 0, false, false},
    {{"--batch=p%d.dat", "--format", "pnm", "--batch-count", "1"}, ImageFormat::Pnm, "scan.png", "p%d.dat", 1, 1, false, false},
    {{"--batch-count", "2"}, ImageFormat::Png, "scan.png", "page%03d.png", 2, 1, false, false},
    {{"--wait-for-button", "-o", "one.jpg"}, ImageFormat::Jpeg, "one.jpg", "", 0, 1, false, true},
    {{"-x", "307", "-y", "320", "--resolution", "2400", "--batch-count", "1", "-o", "glass.pdf"}, ImageFormat::Pdf, "glass.pdf", "", 1, 1, false, false},
    // --split: a file per item (the default pattern, -o when it holds a number, or
    // --split=PATTERN), or every item a page of the one PDF; numbered on through a batch.
    {{"--split"}, ImageFormat::Png, "scan.png", "item%02d.png", 0, 1, false, false},
    {{"--split", "-o", "photo%d.jpg"}, ImageFormat::Jpeg, "photo%d.jpg", "photo%d.jpg", 0, 1, false, false},
    {{"--split=c%03d.tif", "--batch-count", "2"}, ImageFormat::Tiff, "scan.png", "c%03d.tif", 2, 1, false, false},
    {{"--split", "-o", "items.pdf", "--batch-count", "2"}, ImageFormat::Pdf, "items.pdf", "", 2, 1, false, false},
    {{"--split", "--format", "pnm", "--batch-count", "2"}, ImageFormat::Pnm, "scan.png", "item%02d.pnm", 2, 1, false, false},
};
// clang-format on

void PrintTo(const BatchCase& batch, std::ostream* out) {
  for (const std::string& argument : batch.arguments) *out << argument << ' ';
}

// Runs accepted command lines only; the refused batch and split combinations are rows of
// kBadCases.
class BatchOptions : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchOptions, SayWhereThePagesGoAndWhenTheBatchStops) {
  const BatchCase& expected = GetParam();
  // The defaults of the table are those of a build with libpng.
  if (!FormatAvailable(expected.format) || !FormatAvailable(ImageFormat::Png))
    GTEST_SKIP() << FormatName(expected.format) << ": not in this build";
  Options options;
  std::string error;
  // The glass.pdf row asks for exactly 307 x 320 mm at 2400 dpi, so this also shows that an area
  // reaching the very edge of the glass is accepted.
  ASSERT_EQ(ParseOptions(expected.arguments, options, error), 1) << error;
  EXPECT_EQ(options.format, expected.format);
  EXPECT_EQ(options.output, expected.output);
  EXPECT_EQ(options.pagePattern, expected.pagePattern);
  EXPECT_EQ(options.batchCount, expected.count);
  EXPECT_EQ(options.batchStart, expected.start);
  EXPECT_EQ(options.batchPrompt, expected.prompt);
  EXPECT_EQ(options.waitForButton, expected.button);
}

INSTANTIATE_TEST_SUITE_P(Table, BatchOptions, ::testing::ValuesIn(kBatchCases));

// One Options object goes through several parses, and after each one only fields named by that
// parse are compared.
TEST(OtherOptions, ProgressVerbosityQualityAndListing) {
  Options options;
  std::string error;
  ASSERT_EQ(ParseOptions({"-p", "-vv", "-v", "-o", "a.pnm"}, options, error), 1) << error;
  EXPECT_TRUE(options.progressLines);
  // Each v counts, whether grouped or separate: -vv adds two and -v one more.
  EXPECT_EQ(options.verbosity, 3);
  // An if rather than GTEST_SKIP, which would leave the test here and drop the device-listing
  // checks below.
  if (FormatAvailable(ImageFormat::Jpeg)) {
    ASSERT_EQ(ParseOptions({"--jpeg-quality=40", "-o", "a.jpeg"}, options, error), 1) << error;
    EXPECT_EQ(options.jpegQuality, 40);
    EXPECT_EQ(options.format, ImageFormat::Jpeg);
  }
  // --simulate is a setting, not a command, so it does not clash with --list-devices the way --key
  // does in kBadCases.
  ASSERT_EQ(ParseOptions({"--list-devices", "--simulate"}, options, error), 1) << error;
  EXPECT_EQ(options.command, Command::ListDevices);
  ASSERT_EQ(ParseOptions({"-L"}, options, error), 1) << error;
  EXPECT_EQ(options.command, Command::ListDevices);
}

// A pattern is always passed through CheckPagePattern before PagePath expands it, and the accepted
// ones must come out exactly as listed.
TEST(PagePattern, ExpandsOnePageNumberAndNothingElse) {
  struct Expansion {
    const char* pattern;
    int64_t page;
    const char* path;
  };
  // The width is a minimum, not a limit: %03d turns 7 into 007 but leaves 1234 whole. Without a
  // leading zero it pads with spaces, so %5u makes 42 three spaces and 42, and %% becomes one
  // percent sign. The type is spelled out in each element because a range-for cannot deduce it
  // from bare braces.
  for (const Expansion& expansion : {Expansion{"page%03d.png", 7, "page007.png"},
                                     Expansion{"page%03d.png", 1234, "page1234.png"},
                                     Expansion{"%d", 0, "0"},
                                     Expansion{"a%%b%5u.tif", 42, "a%b   42.tif"},
                                     Expansion{"dir/%i.pnm", 3, "dir/3.pnm"}}) {
    std::string error;
    ASSERT_EQ(CheckPagePattern(expansion.pattern, error), 1) << expansion.pattern << error;
    EXPECT_EQ(PagePath(expansion.pattern, expansion.page), expansion.path);
  }
  std::string error;
  // In turn: no number, two numbers, conversions other than d, i or u, a flag, a precision, a
  // percent sign with nothing after it, and an escaped percent sign, which is literal text and so
  // leaves no number.
  for (const char* refused : {"page.png", "%d%d", "%s", "%x.png", "%-3d", "%.2d", "%", "%%"}) {
    EXPECT_EQ(CheckPagePattern(refused, error), 0) << refused;
  }
}

TEST(LibraryMode, FollowsColourAndDepth) {
  // SetParameter's modes: colour 8 -> 0, grey 8 -> 1, colour 16 -> 3, grey 16 -> 4.
  EXPECT_EQ(LibraryMode(ColourMode::Colour, 8), 0);
  EXPECT_EQ(LibraryMode(ColourMode::Grey, 8), 1);
  // The 16-bit modes start at 3, not 2, so numbering the four combinations in sequence would be
  // wrong. Depth 16 adds 3 to the 8-bit mode: 0 becomes 3 for colour and 1 becomes 4 for grey.
  EXPECT_EQ(LibraryMode(ColourMode::Colour, 16), 3);
  EXPECT_EQ(LibraryMode(ColourMode::Grey, 16), 4);
}

TEST(UsageText, NamesEveryOptionAndDefault) {
  // The usage text lists every option together with its default.
  const std::string usage = UsageText();
  // Each item is looked up on its own in the whole text, so neither order nor nearness is checked:
  // one "[default: 0]" satisfies the item for both -l and -t. The closing bracket matters, since
  // "[default: 8" would also match the 85 of --jpeg-quality. The default file name depends on
  // whether the build can write PNG, hence the choice inside the list.
  for (const char* item : {"--mode",
                           "[default: Color]",
                           "--depth",
                           "[default: 8]",
                           "--resolution",
                           "[default: 300]",
                           "-l MM",
                           "-t MM",
                           "[default: 0]",
                           "-x MM",
                           "[default: 210]",
                           "-y MM",
                           "[default: 297]",
                           "-o, --output",
                           FormatAvailable(ImageFormat::Png) ? "[default: scan.png]"
                                                             : "[default: scan.pnm]",
                           "--format",
                           "--simulate",
                           "--home",
                           "--key",
                           "--test",
                           "--jpeg-quality",
                           "[default: 85]",
                           "--batch[=PATTERN]",
                           "page%03d.<format>",
                           "--batch-count",
                           "--batch-start",
                           "[default: 1]",
                           "--batch-prompt",
                           "--wait-for-button",
                           "-L, --list-devices",
                           "-p, --progress",
                           "-v, --verbose",
                           "--batch --batch-count 3 --batch-prompt -o letter.pdf",
                           "--help",
                           "--version"}) {
    // An expectation, so one run reports every item missing from the text and not just the first.
    EXPECT_NE(usage.find(item), std::string::npos) << item;
  }
}

}  // namespace
}  // namespace kvrscan
