// PdfDocument written by hand on PdfFile: the objects of a scanned page are
// few and fixed (image, content, page, page tree), and writing them directly
// is what lets each page be appended as an update of its own; qpdf, which
// reads every file the tests write, has no way to append one.
#include "PdfDocument.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <vector>

#include "EmbeddedData.h"
#include "OptionalWriters.h"
#include "PdfFile.h"

namespace kvrdoc {
namespace {

// PDF user-space units per inch.
constexpr double kPointsPerInch = 72.0;

// Every glyph of the text layer's font is half an em wide (its /DW).
constexpr double kGlyphWidthEm = 0.5;

// The content stream selects the font by this name and the page's resources define it under the
// same name, so both take it from here.
constexpr std::string_view kFontName = "/OcrText";

// The ICC profile's colour space, as PDF/A names the output condition.
constexpr std::string_view kOutputCondition = "sRGB IEC61966-2.1";

// Compresses into the zlib format that /FlateDecode expects. The buffer starts at compressBound's
// worst case, so a full buffer is no cause of failure; what still fails is thrown as bad_alloc,
// which AppendPage turns into a failed page.
std::string Deflated(std::string_view data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::bad_alloc();
  }
  // compress2 has replaced `length` with the bytes it really used; the rest of the buffer must not
  // reach the stream.
  out.resize(length);
  return out;
}

// The UTF-16BE code units of UTF-8 `text` as hexadecimal; code units are the
// CIDs of the text layer's font, its ToUnicode map gives them back as text.
std::string Utf16Hex(std::string_view text, size_t& units) {
  std::string hex;
  units = 0;
  const auto unit = [&](uint32_t value) {
    // Four digits and the terminator: a value handed in here is one code unit and so fits 16 bits.
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", value);
    hex += digits;
    ++units;
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A byte that starts no sequence, or whose sequence runs past the end of the text, becomes the
    // replacement character and is skipped alone, so the loop moves on by at least one byte.
    uint32_t code = 0xFFFD;
    size_t length = 1;
    if (byte < 0x80) {
      code = byte;
    } else if ((byte >> 5) == 0x6 && i + 1 < text.size()) {
      // The lead byte gives the high bits and each following byte six more: C3 A9 is (3 << 6) | 29
      // hex, which is E9 and comes out as "00E9".
      code = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      length = 2;
    } else if ((byte >> 4) == 0xE && i + 2 < text.size()) {
      code = ((byte & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      length = 3;
    } else if ((byte >> 3) == 0x1E && i + 3 < text.size()) {
      code = ((byte & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
             ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      length = 4;
    }
    i += length;
    if (code >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 less 10000 hex is F600, whose upper
      // bits give D83D and lower ten bits DE00. That counts as two units, and TextLayer must
      // reckon with two glyph widths for it.
      code -= 0x10000;
      unit(0xD800 | (code >> 10));
      unit(0xDC00 | (code & 0x3FF));
    } else {
      unit(code);
    }
  }
  return hex;
}

// The moment the document was begun, in PDF's and in XMP's date forms (UTC).
struct Dates {
  std::string pdf;  // D:20240102030405Z
  std::string xmp;  // 2024-01-02T03:04:05Z
};

// Reads the clock once and formats that moment twice, because PDF/A wants the information
// dictionary and the XMP packet to agree. The time is cut to whole seconds, then split at midnight
// into a calendar date and a time of day.
Dates Now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  const int y = static_cast<int>(date.year());
  const unsigned mo = static_cast<unsigned>(date.month());
  const unsigned d = static_cast<unsigned>(date.day());
  const auto h = static_cast<unsigned>(time.hours().count());
  const auto mi = static_cast<unsigned>(time.minutes().count());
  const auto se = static_cast<unsigned>(time.seconds().count());
  char pdf[32];
  char xmp[32];
  std::snprintf(pdf, sizeof pdf, "D:%04d%02u%02u%02u%02u%02uZ", y, mo, d, h, mi, se);
  std::snprintf(xmp, sizeof xmp, "%04d-%02u-%02uT%02u:%02u:%02uZ", y, mo, d, h, mi, se);
  return {pdf, xmp};
}

// Covers what element content needs. Quotes pass unchanged, so the result belongs between tags and
// not inside an attribute value.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The XMP packet of an archival document: its PDF/A identification and the
// same producer, creator and dates as the document information dictionary.
std::string ArchivalMetadata(const std::string& producer, const std::string& creator,
                             const Dates& dates) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
         "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "   <pdfaid:part>2</pdfaid:part>\n"
         "   <pdfaid:conformance>B</pdfaid:conformance>\n"
         "   <pdf:Producer>" + XmlEscaped(producer) + "</pdf:Producer>\n"
         "   <xmp:CreatorTool>" + XmlEscaped(creator) + "</xmp:CreatorTool>\n"
         "   <xmp:CreateDate>" + dates.xmp + "</xmp:CreateDate>\n"
         "   <xmp:ModifyDate>" + dates.xmp + "</xmp:ModifyDate>\n"
         "   <xmp:MetadataDate>" + dates.xmp + "</xmp:MetadataDate>\n"
         "   <dc:format>application/pdf</dc:format>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

// A single range maps each two-byte code to itself, so <0041> in the text layer is read back as
// U+0041. This holds only while Utf16Hex writes UTF-16 code units as the codes.
constexpr std::string_view kToUnicode =
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n"
    "/CMapType 2 def\n"
    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
    "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\n"
    "end\n";

// Object numbers are taken from `file_` before the objects are written, which lets an object refer
// to one that comes later in the file.
class HandWrittenPdf final : public PdfDocument {
 public:
  HandWrittenPdf(std::FILE* out, PdfSettings settings)
      : file_(out), settings_(std::move(settings)) {}

  // Works as a transaction: the state is copied, the page's objects are written, and EndUpdate
  // makes them part of the document. `error` must be empty on entry, since any text found in it
  // afterwards counts as a failure of this page.
  int AppendPage(const EncodedPage& page, const PageText& text, std::string& error) override {
    const State before = state_;
    try {
      // The catalog and information go into the first page's update, so nothing is written to the
      // file before there is a page.
      if (!state_.started) WriteDocumentObjects();
      // The font is written with the first page that has words and shared by later ones. If that
      // update fails, `font` returns to 0 and the next page with words writes it again.
      if (!text.words.empty() && state_.font == 0) WriteFont();
      WritePage(page, text, error);
    } catch (const std::bad_alloc&) {
      error = "out of memory for the PDF page";
    }
    // With an error already set EndUpdate is not called, so a broken page gets no cross-reference
    // section. Failed writes show up only through EndUpdate.
    if (!error.empty() || !file_.EndUpdate(catalog_, info_, error)) {
      if (error.empty()) error = "cannot write the PDF";
      // Both halves must go back together: the state so that the next page tree does not name the
      // lost page, the file so that object numbers and offsets continue from the last complete
      // update.
      state_ = before;
      file_.Rollback();
      return 0;
    }
    return 1;
  }

  int PageCount() const override { return static_cast<int>(state_.pages.size()); }

  uint64_t CompleteLength() const override { return file_.CompleteLength(); }

 private:
  // What an update changes, restored when it fails.
  struct State {
    bool started = false;
    // The same number for the whole document; each page writes the object anew.
    uint32_t pageTree = 0;
    // 0 until the font is written; real object numbers start at 1.
    uint32_t font = 0;
    // Page objects in document order, from which the page tree is rebuilt.
    std::vector<uint32_t> pages;
  };

  // `dictionary` comes without its angle brackets, and `data` must already be encoded as its
  // /Filter says. /Length counts the data alone, not the line break before "endstream".
  void WriteStream(uint32_t number, const std::string& dictionary, std::string_view data) {
    file_.BeginObject(number);
    file_.Write("<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
    file_.Write(data);
    file_.Write("\nendstream");
    file_.EndObject();
  }

  void WriteDocumentObjects() {
    state_.started = true;
    catalog_ = file_.NewObject();
    info_ = file_.NewObject();
    // Only reserved here, because the catalog needs the reference; WritePage writes the tree once
    // there is a page to list.
    state_.pageTree = file_.NewObject();
    const Dates dates = Now();
    const std::string producer = "KVRScanSDK document library";
    file_.WriteObject(info_, "<< /Producer " + PdfLiteral(producer) + " /Creator " +
                                 PdfLiteral(settings_.creator) + " /CreationDate " +
                                 PdfLiteral(dates.pdf) + " /ModDate " + PdfLiteral(dates.pdf) +
                                 " >>");
    std::string catalog = "<< /Type /Catalog /Pages " + Reference(state_.pageTree);
    if (settings_.archival) {
      const uint32_t metadata = file_.NewObject();
      WriteStream(metadata, "/Type /Metadata /Subtype /XML",
                  ArchivalMetadata(producer, settings_.creator, dates));
      const uint32_t profile = file_.NewObject();
      const std::span<const uint8_t> icc = SrgbProfile();
      // /N is the number of colour components in the profile and must match it: three for sRGB.
      WriteStream(profile, "/N 3 /Filter /FlateDecode",
                  Deflated({reinterpret_cast<const char*>(icc.data()), icc.size()}));
      // GTS_PDFA1 is the output intent subtype for every part of PDF/A, so it is right for part 2
      // as well.
      catalog += " /Metadata " + Reference(metadata) +
                 " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1"
                 " /OutputConditionIdentifier " + PdfLiteral(kOutputCondition) +
                 " /Info " + PdfLiteral(kOutputCondition) +
                 " /DestOutputProfile " + Reference(profile) + " >>]";
    }
    file_.WriteObject(catalog_, catalog + " >>");
  }

  // The text layer's font: Tesseract's glyphless TrueType, every glyph
  // blank and half an em wide, addressed by UTF-16 code unit.
  void WriteFont() {
    state_.font = file_.NewObject();
    const uint32_t descendant = file_.NewObject();
    const uint32_t descriptor = file_.NewObject();
    const uint32_t fontFile = file_.NewObject();
    const uint32_t glyphMap = file_.NewObject();
    const uint32_t toUnicode = file_.NewObject();
    file_.WriteObject(state_.font,
                      "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont"
                      " /Encoding /Identity-H /DescendantFonts [" + Reference(descendant) +
                          "] /ToUnicode " + Reference(toUnicode) + " >>");
    // /DW is in thousandths of an em, so 500 is the same width as kGlyphWidthEm; if the two
    // differ, the words no longer fit their boxes.
    file_.WriteObject(descendant,
                      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont"
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                      " /FontDescriptor " + Reference(descriptor) + " /DW 500 /CIDToGIDMap " +
                          Reference(glyphMap) + " >>");
    file_.WriteObject(descriptor,
                      "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5"
                      " /FontBBox [0 0 500 1000] /ItalicAngle 0 /Ascent 1000 /Descent -1"
                      " /CapHeight 1000 /StemV 80 /FontFile2 " + Reference(fontFile) + " >>");
    const std::span<const uint8_t> font = GlyphlessFont();
    WriteStream(fontFile, "/Length1 " + std::to_string(font.size()),
                {reinterpret_cast<const char*>(font.data()), font.size()});
    // Every CID shows glyph 1, the font's one blank glyph.
    std::string map(size_t{65536} * 2, '\0');
    // An entry is a two-byte glyph number, high byte first, so setting the odd bytes makes each
    // one 00 01.
    for (size_t i = 1; i < map.size(); i += 2) map[i] = 1;
    WriteStream(glyphMap, "/Filter /FlateDecode", Deflated(map));
    WriteStream(toUnicode, "/Filter /FlateDecode", Deflated(kToUnicode));
  }

  // The words as invisible text: each on its own line of text, its baseline
  // at the bottom of its box, the font as tall as the box and stretched
  // (Tz) to the box's width.
  std::string TextLayer(const PageText& text, double pointsPerPixel, double pageHeight) {
    // Render mode 3 neither fills nor strokes. It stays in force for all the words that follow in
    // this content stream.
    std::string content = "BT\n3 Tr\n";
    for (const RecognisedWord& word : text.words) {
      // An empty or inverted box would make the unsigned differences below zero or wrap around,
      // and zero height or zero units would divide by zero.
      if (word.text.empty() || word.right <= word.left || word.bottom <= word.top) continue;
      size_t units = 0;
      const std::string hex = Utf16Hex(word.text, units);
      const double size = (word.bottom - word.top) * pointsPerPixel;
      const double width = (word.right - word.left) * pointsPerPixel;
      // At 300 dpi a box of 300 x 50 pixels is 72 x 12 points. Four letters at size 12 are
      // naturally 12 * 0.5 * 4 = 24 points wide, so the stretch is 300 percent.
      const double stretch = 100.0 * width / (size * kGlyphWidthEm * static_cast<double>(units));
      // Tm sets an absolute position, so a word does not depend on the one before it. PDF counts y
      // upwards from the bottom: on a page 841.92 points high, a box ending at pixel 400 at 300
      // dpi has its baseline at 841.92 - 96 = 745.92.
      content += std::string(kFontName) + " " + PdfNumber(size, 2) + " Tf " +
                 PdfNumber(stretch, 2) + " Tz 1 0 0 1 " + PdfNumber(word.left * pointsPerPixel, 2) +
                 " " + PdfNumber(pageHeight - word.bottom * pointsPerPixel, 2) + " Tm <" + hex +
                 "> Tj\n";
    }
    return content + "ET\n";
  }

  void WritePage(const EncodedPage& page, const PageText& text, std::string& error) {
    const PageDescription& image = page.description;
    // At 300 dpi a pixel is 0.24 points, so 2480 pixels across make 595.2 points.
    const double pointsPerPixel = kPointsPerInch / image.dpi;
    const double width = image.width * pointsPerPixel;
    const double height = image.height * pointsPerPixel;

    const uint32_t picture = file_.NewObject();
    file_.BeginObject(picture);
    // /Length is written ahead of the data, so the size the spool reports must be exactly what
    // CopyTo delivers. Predictor 15 means each row starts with a byte naming its filter; /Colors
    // and /Columns let the reader work out the row length.
    file_.Write("<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                " /Height " + std::to_string(image.height) + " /ColorSpace " +
                (image.channels == 1 ? "/DeviceGray" : "/DeviceRGB") +
                " /BitsPerComponent 8 /Filter " + (page.jpeg ? "/DCTDecode" : "/FlateDecode") +
                (page.predicted ? " /DecodeParms << /Predictor 15 /Colors " +
                                      std::to_string(image.channels) +
                                      " /BitsPerComponent 8 /Columns " +
                                      std::to_string(image.width) + " >>"
                                : std::string()) +
                " /Length " + std::to_string(page.image.Size()) + " >>\nstream\n");
    // Returning here leaves the stream object open, which is harmless only because `error` makes
    // AppendPage roll the update back.
    if (!page.image.CopyTo([this](const uint8_t* bytes, size_t length) {
          file_.Write(bytes, length);
        }, error)) {
      return;
    }
    file_.Write("\nendstream");
    file_.EndObject();

    // An image fills the unit square, so the matrix scales it to the page. Q then restores the
    // plain point coordinates that the text layer counts on.
    std::string content = "q " + PdfNumber(width) + " 0 0 " + PdfNumber(height) +
                          " 0 0 cm /Scan Do Q\n";
    if (!text.words.empty()) content += TextLayer(text, pointsPerPixel, height);
    const uint32_t contents = file_.NewObject();
    WriteStream(contents, "/Filter /FlateDecode", Deflated(content));

    std::string resources = "<< /XObject << /Scan " + Reference(picture) + " >>";
    if (!text.words.empty()) {
      // AppendPage has written the font by now whenever the page has words, so this reference is
      // never to object 0.
      resources += " /Font << " + std::string(kFontName) + " " + Reference(state_.font) + " >>";
    }
    resources += " >>";
    const uint32_t pageObject = file_.NewObject();
    file_.WriteObject(pageObject, "<< /Type /Page /Parent " + Reference(state_.pageTree) +
                                      " /MediaBox [0 0 " + PdfNumber(width) + " " +
                                      PdfNumber(height) + "] /Resources " + resources +
                                      " /Contents " + Reference(contents) + " >>");
    state_.pages.push_back(pageObject);

    // The whole list is written again under the same object number, and the newest copy is the one
    // readers use. It is never empty, as this page was just added, so dropping the last space is
    // valid.
    std::string kids;
    for (const uint32_t kid : state_.pages) kids += Reference(kid) + " ";
    kids.pop_back();
    file_.WriteObject(state_.pageTree, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                           std::to_string(state_.pages.size()) + " >>");
  }

  static std::string Reference(uint32_t number) { return std::to_string(number) + " 0 R"; }

  PdfFile file_;
  PdfSettings settings_;
  State state_;
  // Not part of State: if the first update fails, `started` is false again and the next page
  // assigns both anew.
  uint32_t catalog_ = 0;
  uint32_t info_ = 0;
};

}  // namespace

bool PdfAvailable() {
  return true;
}

bool PdfArchivalAvailable() {
  return !SrgbProfile().empty();
}

// Checks what the build can do before anything is written. The quality serves only this check
// here; how a page is labelled follows from its own `jpeg` flag.
std::unique_ptr<PdfDocument> CreatePdfDocument(std::FILE* out, const PdfSettings& settings,
                                               std::string& error) {
  if (settings.jpegQuality > 0 && !JpegWriterAvailable()) {
    error = "JPEG pages in a PDF need libjpeg, which this build is without";
    return nullptr;
  }
  if (settings.archival && !PdfArchivalAvailable()) {
    error = "archival PDF (PDF/A) needs the sRGB profile of icc-profiles-free, which this build "
            "was made without; write a plain PDF with --no-pdfa";
    return nullptr;
  }
  auto* document = new (std::nothrow) HandWrittenPdf(out, settings);
  if (document == nullptr) error = "out of memory";
  return std::unique_ptr<PdfDocument>(document);
}

}  // namespace kvrdoc
