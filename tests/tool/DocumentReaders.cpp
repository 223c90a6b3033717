/*
 * Runs external command-line tools on a finished file and turns their exit status and printed text
 * into facts a test can compare. A non-zero exit status ends a reading helper with 0 and the
 * tool's output in the error string. The image extractors go through intermediate files in the
 * caller's work directory, which the shared PNG and PNM readers load into DecodedImage. Depth
 * reduction and PSNR then compare such images in memory.
 */
#include "DocumentReaders.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "ToolProcess.h"
#include "ToolTestFiles.h"

namespace kvrscan::testing {

int InspectPdf(const std::string& path, PdfFacts& facts, std::string& error) {
  const ToolRun check = RunProgram("qpdf", {"--check", path}, ".");
  if (check.exitStatus != 0) {
    error = "qpdf --check: " + check.standardOutput + check.standardError;
    return 0;
  }
  const ToolRun info = RunProgram("pdfinfo", {"-f", "1", "-l", "100000", path}, ".");
  if (info.exitStatus != 0) {
    error = "pdfinfo: " + info.standardError;
    return 0;
  }
  // Cleared only after both tools succeed, so a reused object does not keep pages of an earlier
  // file.
  facts = PdfFacts{};
  std::istringstream infoLines(info.standardOutput);
  for (std::string line; std::getline(infoLines, line);) {
    if (line.rfind("Pages:", 0) == 0) facts.pages = std::stoi(line.substr(6));
    int page = 0;
    double width = 0, height = 0;
    // A blank in the format matches any run of spaces, so pdfinfo's padded "Page    1 size: 84.96
    // x 113.28 pts" yields page 1 and both lengths.
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts", &page, &width, &height) == 3) {
      facts.pageSizes.emplace_back(width, height);
    }
  }
  const ToolRun list = RunProgram("pdfimages", {"-list", path}, ".");
  if (list.exitStatus != 0) {
    error = "pdfimages -list: " + list.standardError;
    return 0;
  }
  std::istringstream listLines(list.standardOutput);
  bool pastRule = false;
  for (std::string line; std::getline(listLines, line);) {
    // The dashed rule ends the table's column headings; the lines after it are image rows.
    if (line.rfind("----", 0) == 0) {
      pastRule = true;
      continue;
    }
    if (!pastRule || line.empty()) continue;
    std::istringstream fields(line);
    PdfPageImage image;
    int number = 0, components = 0;
    std::string type;
    fields >> image.page >> number >> type >> image.width >> image.height >> image.colour >>
        components >> image.bitsPerComponent >> image.encoding;
    facts.images.push_back(image);
  }
  return 1;
}

int ExtractPdfImages(const std::string& path, const std::string& workDirectory,
                     std::vector<DecodedImage>& images, std::string& error) {
  const std::string prefix = workDirectory + "/extracted";
  const ToolRun run = RunProgram("pdfimages", {"-png", path, prefix}, ".");
  if (run.exitStatus != 0) {
    error = "pdfimages -png: " + run.standardError;
    return 0;
  }
  images.clear();
  // The number of images is not known beforehand, so numbered files are read from -000 until one
  // comes back empty. Files left by a longer extraction with the same prefix would be counted too.
  for (int index = 0;; ++index) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d.png", index);
    const std::string file = prefix + suffix;
    if (ReadWholeFile(file).empty()) break;
    DecodedImage image;
    if (!ReadPng(file, image, error)) return 0;
    images.push_back(std::move(image));
  }
  return 1;
}

int DecodeJpeg(const std::string& path, const std::string& workDirectory, DecodedImage& image,
               std::string& error) {
  const ToolRun run = RunProgram("djpeg", {"-pnm", path}, ".");
  if (run.exitStatus != 0) {
    error = "djpeg: " + run.standardError;
    return 0;
  }
  const std::string decoded = workDirectory + "/decoded.pnm";
  WriteWholeFile(decoded, run.standardOutput);
  return ReadPnm(decoded, image, error);
}

int ReadJfifDensity(const std::string& path, int& unit, int& xDensity, int& yDensity) {
  const std::string bytes = ReadWholeFile(path);
  // SOI, then APP0: FF E0, length, "JFIF\0", version (2), unit, X, Y.
  if (bytes.size() < 18 || bytes.compare(6, 5, std::string("JFIF\0", 5)) != 0) return 0;
  // Plain char may be signed; the cast keeps 0xFF equal to 255 and stops sign bits from spoiling
  // the shifts below. Bytes 01 2C give 1 * 256 + 44 = 300.
  const auto at = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (at(0) != 0xFF || at(1) != 0xD8 || at(2) != 0xFF || at(3) != 0xE0) return 0;
  unit = at(13);
  xDensity = at(14) << 8 | at(15);
  yDensity = at(16) << 8 | at(17);
  return 1;
}

int CheckPng(const std::string& path, std::string& report) {
  const ToolRun run = RunProgram("pngcheck", {"-v", path}, ".");
  report = run.standardOutput + run.standardError;
  return run.exitStatus == 0;
}

double Psnr(const DecodedImage& a, const DecodedImage& b) {
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0.0;
  double squares = 0.0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    // Converted before subtracting, because unsigned samples would wrap when b is the brighter
    // one.
    const double difference = double(a.samples[i]) - double(b.samples[i]);
    squares += difference * difference;
  }
  if (squares == 0.0) return std::numeric_limits<double>::infinity();
  const double peak = a.bitsPerSample == 16 ? 65535.0 : 255.0;
  // If every 8-bit sample is off by 1, the mean square is 1 and the result is about 48.1 dB.
  return 10.0 * std::log10(peak * peak / (squares / double(a.samples.size())));
}

DecodedImage ReducedTo8Bits(const DecodedImage& image) {
  DecodedImage reduced = image;
  if (image.bitsPerSample != 16) return reduced;
  reduced.bitsPerSample = 8;
  // Adding half the divisor rounds to nearest: 128 becomes 0, 129 becomes 1 and 65535 becomes 255.
  // The largest product, 65535 * 255, still fits in 32 bits.
  for (uint32_t& sample : reduced.samples) sample = (sample * 255u + 32767u) / 65535u;
  return reduced;
}

}  // namespace kvrscan::testing
