/*
 * Writes three eSCL documents and reads one, using pugixml. The writers grow a tree with
 * XmlBuilder and Add under two fixed prefixes and then serialise it. The reader cannot rely on
 * prefixes, so ParseScanSettings finds elements through Child and Is, which resolve the namespace,
 * and takes values through TextOf and NumberOf. Those return optionals, so a setting left out
 * stays distinct from one given. Nothing is kept between calls.
 */
#include "EsclXml.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <sstream>

namespace kvrscand {

namespace {

// ------------------------------------------------------------- writing

class XmlBuilder {
 public:
  // The root declares both prefixes, and the names passed to Add carry them literally, so an
  // element with a third prefix would need its declaration here. The std::string copies supply the
  // terminated strings pugixml takes, which a string_view does not promise.
  explicit XmlBuilder(const char* root) {
    pugi::xml_node declaration = document_.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    root_ = document_.append_child(root);
    root_.append_attribute("xmlns:scan") = std::string(kScanNamespace).c_str();
    root_.append_attribute("xmlns:pwg") = std::string(kPwgNamespace).c_str();
  }

  // Nodes are handles into the builder's document and must not be used after the builder is gone.
  pugi::xml_node Root() const { return root_; }

  std::string Text() const {
    std::ostringstream out;
    document_.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
  }

 private:
  pugi::xml_document document_;
  pugi::xml_node root_;
};

// Returns the new child, so calls nest: the outer Add puts its element inside the one the inner
// Add made.
pugi::xml_node Add(pugi::xml_node parent, const char* name) { return parent.append_child(name); }

template <typename Value>
pugi::xml_node Add(pugi::xml_node parent, const char* name, const Value& value) {
  // Numbers go to pugixml as they are; literals, strings and string views all pass through
  // std::string. Markup characters in a value are escaped when the document is saved, so callers
  // pass plain text.
  pugi::xml_node node = parent.append_child(name);
  if constexpr (std::is_arithmetic_v<Value>)
    node.text().set(value);
  else
    node.text().set(std::string(value).c_str());
  return node;
}

const char* JobStateName(JobState state) {
  switch (state) {
    case JobState::Pending: return "Pending";
    case JobState::Processing: return "Processing";
    case JobState::Completed: return "Completed";
    case JobState::Canceled: return "Canceled";
    case JobState::Aborted: return "Aborted";
  }
  // Reached only by a value outside the enumerators.
  return "Aborted";
}

// ------------------------------------------------------------- reading

// The namespace URI bound to `prefix` ("" for the default namespace) where
// `node` stands.
std::string_view NamespaceOf(pugi::xml_node node, std::string_view prefix) {
  // Prefix "scan" looks for the attribute "xmlns:scan". The walk goes from the node outwards, so
  // the innermost declaration wins, as XML scoping demands. An undeclared prefix gives an empty
  // view. A view that is found points into the document and lives only as long as it does.
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node at = node; at; at = at.parent()) {
    pugi::xml_attribute declared = at.attribute(attribute.c_str());
    if (declared) return declared.value();
  }
  return {};
}

// Whether `node` is the element `local` of namespace `uri`.
bool Is(pugi::xml_node node, std::string_view uri, std::string_view local) {
  // Text, comments and the empty handle stop here, so callers may pass a node that was not found.
  // For "escl:ScanSettings" the colon is at 4: the prefix "escl" is resolved to its URI and
  // "ScanSettings" is compared with `local`.
  if (node.type() != pugi::node_element) return false;
  const std::string_view name = node.name();
  const size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
  const std::string_view own = colon == std::string_view::npos ? name : name.substr(colon + 1);
  return own == local && NamespaceOf(node, prefix) == uri;
}

// Looks at direct children only and returns the first match, so a repeated element is ignored. An
// empty handle comes back when there is none.
pugi::xml_node Child(pugi::xml_node parent, std::string_view uri, std::string_view local) {
  for (pugi::xml_node child : parent.children())
    if (Is(child, uri, local)) return child;
  return {};
}

// The attribute `local` of namespace `uri` (attributes without a prefix have
// no namespace, yet clients write MustHonor both ways).
pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view uri, std::string_view local) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view name = attribute.name();
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
      // Without a prefix the name alone decides, and `uri` is not consulted. Whichever accepted
      // form comes first in the element wins.
      if (name == local) return attribute;
    } else if (name.substr(colon + 1) == local && NamespaceOf(node, name.substr(0, colon)) == uri) {
      return attribute;
    }
  }
  return {};
}

std::string Trimmed(const char* text) {
  std::string_view value = text;
  const char* space = " \t\r\n";
  // For "  300\n" the first kept character is at 2 and the last at 4, giving a length of 3.
  // All-blank text has no first character and returns early, before npos could enter the
  // arithmetic.
  const size_t first = value.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(value.substr(first, value.find_last_not_of(space) - first + 1));
}

std::optional<std::string> TextOf(pugi::xml_node parent, std::string_view uri,
                                  std::string_view local) {
  pugi::xml_node node = Child(parent, uri, local);
  // A missing element gives nothing, while one that is there but empty gives an empty string.
  if (!node) return std::nullopt;
  return Trimmed(node.child_value());
}

// A whole number or nothing; `bad` names the element when it is there but
// is no number.
std::optional<int32_t> NumberOf(pugi::xml_node parent, std::string_view uri, std::string_view local,
                                std::optional<std::string>& bad) {
  const std::optional<std::string> text = TextOf(parent, uri, local);
  if (!text) return std::nullopt;
  int32_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // The whole text must be consumed: "300" passes, "300dpi" stops early, "+300" is not accepted by
  // from_chars, and 99999999999 does not fit 32 bits. "-5" is a number here; ranges are not
  // checked at this point.
  if (error != std::errc() || stop != end || text->empty()) {
    // Keeps the first offender, since several calls share the same `bad`.
    if (!bad) bad = std::string(local);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string CapabilitiesXml(const ServiceIdentity& identity, const OfferedFormats& offered) {
  XmlBuilder xml("scan:ScannerCapabilities");
  pugi::xml_node root = xml.Root();
  Add(root, "pwg:Version", kEsclVersion);
  Add(root, "pwg:MakeAndModel", identity.makeAndModel);
  Add(root, "pwg:SerialNumber", identity.serialNumber);
  Add(root, "scan:UUID", identity.uuid);
  Add(root, "scan:AdminURI", identity.adminUri);
  Add(root, "scan:IconURI", identity.iconUri);
  pugi::xml_node caps = Add(Add(root, "scan:Platen"), "scan:PlatenInputCaps");
  Add(caps, "scan:MinWidth", kMinRegionUnits);
  Add(caps, "scan:MaxWidth", kPlatenWidthUnits);
  Add(caps, "scan:MinHeight", kMinRegionUnits);
  Add(caps, "scan:MaxHeight", kPlatenHeightUnits);
  // ParseScanSettings likewise reads only the first ScanRegion.
  Add(caps, "scan:MaxScanRegions", 1);
  pugi::xml_node profile = Add(Add(caps, "scan:SettingProfiles"), "scan:SettingProfile");
  pugi::xml_node modes = Add(profile, "scan:ColorModes");
  for (const ColorModeRow& row : kColorModes) Add(modes, "scan:ColorMode", row.name);
  pugi::xml_node formats = Add(profile, "scan:DocumentFormats");
  // The same list is written under both element names, and the reader accepts either one back.
  for (DocumentFormat format : offered) Add(formats, "pwg:DocumentFormat", FormatRow(format).mimeType);
  for (DocumentFormat format : offered) Add(formats, "scan:DocumentFormatExt", FormatRow(format).mimeType);
  pugi::xml_node discrete = Add(Add(profile, "scan:SupportedResolutions"), "scan:DiscreteResolutions");
  for (int32_t dpi : kResolutions) {
    // X and Y are equal in each entry, so only square resolutions are announced.
    pugi::xml_node resolution = Add(discrete, "scan:DiscreteResolution");
    Add(resolution, "scan:XResolution", dpi);
    Add(resolution, "scan:YResolution", dpi);
  }
  Add(Add(profile, "scan:ColorSpaces"), "scan:ColorSpace", "sRGB");
  pugi::xml_node intents = Add(caps, "scan:SupportedIntents");
  for (const char* intent : {"Document", "TextAndGraphic", "Photo", "Preview"})
    Add(intents, "scan:Intent", intent);
  // Takes the last table entry as the maximum, so kResolutions must stay in ascending order.
  Add(caps, "scan:MaxOpticalXResolution", kResolutions[std::size(kResolutions) - 1]);
  Add(caps, "scan:MaxOpticalYResolution", kResolutions[std::size(kResolutions) - 1]);
  Add(caps, "scan:RiskyLeftMargin", 0);
  Add(caps, "scan:RiskyRightMargin", 0);
  Add(caps, "scan:RiskyTopMargin", 0);
  Add(caps, "scan:RiskyBottomMargin", 0);
  return xml.Text();
}

std::string StatusXml(bool processing, const std::vector<JobStatus>& jobs) {
  XmlBuilder xml("scan:ScannerStatus");
  pugi::xml_node root = xml.Root();
  Add(root, "pwg:Version", kEsclVersion);
  Add(root, "pwg:State", processing ? "Processing" : "Idle");
  // With no jobs the list element is left out altogether instead of being written empty.
  if (!jobs.empty()) {
    pugi::xml_node list = Add(root, "scan:Jobs");
    for (const JobStatus& job : jobs) {
      pugi::xml_node info = Add(list, "scan:JobInfo");
      Add(info, "pwg:JobUri", job.uri);
      Add(info, "pwg:JobUuid", job.uuid);
      // int64_t is a different built-in type from platform to platform; the cast settles which
      // pugixml overload is used.
      Add(info, "scan:Age", static_cast<long long>(job.ageSeconds));
      Add(info, "pwg:ImagesCompleted", job.imagesCompleted);
      Add(info, "pwg:ImagesToTransfer", job.imagesToTransfer);
      Add(info, "pwg:JobState", JobStateName(job.state));
      Add(Add(info, "pwg:JobStateReasons"), "pwg:JobStateReason", job.reason);
    }
  }
  return xml.Text();
}

std::string ScanImageInfoXml(const ImageInfo& info) {
  XmlBuilder xml("scan:ScanImageInfo");
  pugi::xml_node root = xml.Root();
  Add(root, "pwg:JobUri", info.jobUri);
  Add(root, "pwg:JobUuid", info.jobUuid);
  Add(root, "scan:ActualWidth", info.width);
  Add(root, "scan:ActualHeight", info.height);
  Add(root, "scan:ActualBytesPerLine", static_cast<long long>(info.bytesPerLine));
  return xml.Text();
}

std::optional<AskedScan> ParseScanSettings(std::string_view body, std::string& reason) {
  pugi::xml_document document;
  // Default parse options minus the document type declaration; entities
  // other than the five predefined ones and character references stay text.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), options, pugi::encoding_auto);
  // An empty body fails here too, because pugixml reports a document without a root element as an
  // error.
  if (!parsed) {
    reason = std::string("the body is not well-formed XML: ") + parsed.description();
    return std::nullopt;
  }
  const pugi::xml_node settings = document.document_element();
  if (!Is(settings, kScanNamespace, "ScanSettings")) {
    reason = "the body is no ScanSettings document";
    return std::nullopt;
  }
  AskedScan asked;
  // An alias into the result: an unreadable number does not stop the parse, but leaves its
  // element's name in `asked` for the negotiation.
  std::optional<std::string>& bad = asked.unreadable;
  if (pugi::xml_node regions = Child(settings, kPwgNamespace, "ScanRegions")) {
    // A missing attribute yields an empty handle whose value is "", so the flag ends up false
    // without a separate check.
    const std::string mustHonor = Trimmed(Attribute(regions, kPwgNamespace, "MustHonor").value());
    asked.regionMustHonor = mustHonor == "true" || mustHonor == "1";
    if (pugi::xml_node region = Child(regions, kPwgNamespace, "ScanRegion")) {
      asked.regionUnits = TextOf(region, kPwgNamespace, "ContentRegionUnits");
      // With no offsets, Width 2550 and Height 3300 give the region {0, 0, 2550, 3300}. If either
      // size is missing or unreadable the region stays unset; `bad` tells the unreadable case
      // apart from the missing one.
      const auto x = NumberOf(region, kPwgNamespace, "XOffset", bad);
      const auto y = NumberOf(region, kPwgNamespace, "YOffset", bad);
      const auto width = NumberOf(region, kPwgNamespace, "Width", bad);
      const auto height = NumberOf(region, kPwgNamespace, "Height", bad);
      // A region gives at least its size; missing offsets are the corner.
      if (width && height) asked.region = AskedRegion{x.value_or(0), y.value_or(0), *width, *height};
    }
  }
  asked.inputSource = TextOf(settings, kPwgNamespace, "InputSource");
  asked.documentFormat = TextOf(settings, kScanNamespace, "DocumentFormatExt");
  // The Ext element takes precedence; the pwg one counts only when Ext is absent, not when it is
  // merely empty.
  if (!asked.documentFormat) asked.documentFormat = TextOf(settings, kPwgNamespace, "DocumentFormat");
  asked.xResolution = NumberOf(settings, kScanNamespace, "XResolution", bad);
  asked.yResolution = NumberOf(settings, kScanNamespace, "YResolution", bad);
  asked.colorMode = TextOf(settings, kScanNamespace, "ColorMode");
  asked.intent = TextOf(settings, kScanNamespace, "Intent");
  return asked;
}

}  // namespace kvrscand
