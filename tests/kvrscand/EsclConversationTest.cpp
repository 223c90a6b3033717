// The eSCL conversation with the service as tables of requests and the
// answers they must get: the resources, the settings a client may send
// (minimal, with other prefixes, with unknown elements), the settings that
// are refused (malformed, outside what the capabilities offer, off the
// glass), and the paths that name nothing. A failure shows the request and
// the answer.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "DaemonProcess.h"
#include "EsclClient.h"
#include "EsclDocuments.h"

namespace kvrscand::testing {
namespace {

// Gives each test a daemon of its own, started with the default options: virtual scanner, a port
// the system picks, no mDNS. Jobs left by one test therefore cannot reach the next. A fatal
// failure in SetUp keeps the test body from running, so the tests do not go on without a listening
// daemon.
class EsclConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoopbackUp());
    daemon_ = std::make_unique<DaemonProcess>();
    ASSERT_TRUE(daemon_->Running()) << daemon_->Log();
  }

  uint16_t Port() const { return daemon_->Port(); }

  // Destroyed with the fixture, which stops the child and removes its directory.
  std::unique_ptr<DaemonProcess> daemon_;
};

// The capabilities: the platen in 1/300 inch, the four colour modes, the
// five resolutions, the three formats in both elements, absolute URLs from
// the Host the client used, and no feeder.
TEST_F(EsclConversation, CapabilitiesDescribeThePlaten) {
  // A trailing slash and doubled slashes name the same resource, so all three paths must give the
  // same description.
  for (const char* path : {"/eSCL/ScannerCapabilities", "/eSCL/ScannerCapabilities/",
                           "//eSCL//ScannerCapabilities"}) {
    const HttpResponse answer = Request(Port(), "GET", path);
    ASSERT_EQ(answer.status, 200) << path;
    EXPECT_EQ(answer.Header("Content-Type"), "text/xml");
    const std::string& xml = answer.body;
    // The root is compared by namespace and local name, so the prefix the server picks does not
    // matter.
    EXPECT_EQ(XmlRoot(xml), std::string(kScanNs) + "|ScannerCapabilities");
    EXPECT_EQ(XmlTexts(xml, kPwgNs, "Version"), std::vector<std::string>{"2.63"});
    // Sizes are in 1/300 inch: 3625 is about 12.08 inches (307 mm) wide, and 3779 about 12.6
    // inches (320 mm) high.
    EXPECT_EQ(XmlTexts(xml, kScanNs, "MaxWidth"), std::vector<std::string>{"3625"});
    EXPECT_EQ(XmlTexts(xml, kScanNs, "MaxHeight"), std::vector<std::string>{"3779"});
    // Whole lists are compared here and below, so a missing, extra, repeated or reordered value
    // fails.
    EXPECT_EQ(XmlTexts(xml, kScanNs, "ColorMode"),
              (std::vector<std::string>{"RGB24", "Grayscale8", "RGB48", "Grayscale16"}));
    EXPECT_EQ(XmlTexts(xml, kScanNs, "XResolution"),
              (std::vector<std::string>{"200", "300", "600", "1200", "2400"}));
    const std::vector<std::string> formats = {"image/jpeg", "image/png", "application/pdf"};
    EXPECT_EQ(XmlTexts(xml, kPwgNs, "DocumentFormat"), formats);
    EXPECT_EQ(XmlTexts(xml, kScanNs, "DocumentFormatExt"), formats);
    const std::string base = "http://127.0.0.1:" + std::to_string(Port()) + "/";
    EXPECT_EQ(XmlTexts(xml, kScanNs, "AdminURI"), std::vector<std::string>{base});
    EXPECT_EQ(XmlTexts(xml, kScanNs, "IconURI"), std::vector<std::string>{base + "icon-256.png"});
    EXPECT_TRUE(XmlTexts(xml, kScanNs, "Adf").empty());
    // Only the presence of a single UUID is fixed here, not its value.
    EXPECT_EQ(XmlTexts(xml, kScanNs, "UUID").size(), 1u);
  }
  // An IPv6 Host (bracketed, with a zone) goes into the URLs as given.
  const HttpResponse v6 = Request(Port(), "GET", "/eSCL/ScannerCapabilities", "",
                                  {"Host: [fe80::1%253]:8090"});
  // The URL keeps the header's port 8090, not the port the daemon listens on, and %253 stays as
  // sent instead of being decoded to %3.
  EXPECT_EQ(XmlTexts(v6.body, kScanNs, "AdminURI"),
            std::vector<std::string>{"http://[fe80::1%253]:8090/"});
}

// One row of the refusal table. The body is a std::string because many rows build it at run time,
// while the other texts are literals that outlive the table.
struct Exchange {
  const char* what;
  const char* method;
  const char* path;
  std::string body;
  int status;
};

// Requests that must be refused, and how. None of them starts a job: the
// status stays Idle with no job listed.
TEST_F(EsclConversation, RefusedRequests) {
  // A printf template: first the attributes of ScanRegions, then x, y, width and height, in the
  // order Region() passes them.
  const std::string region = "<pwg:ScanRegions%s><pwg:ScanRegion>"
                             "<pwg:XOffset>%d</pwg:XOffset><pwg:YOffset>%d</pwg:YOffset>"
                             "<pwg:Width>%d</pwg:Width><pwg:Height>%d</pwg:Height>"
                             "</pwg:ScanRegion></pwg:ScanRegions>";
  // The glass is 3625 by 3779, so x = 3625 starts right at its edge and y = 4000 lies below it.
  // With x = 3000 and width 1000 the region ends at 4000, 375 too far, and MustHonor rules out the
  // clamping that AcceptedSettings expects for a small overrun.
  auto Region = [&](const char* honor, int x, int y, int w, int h) {
    char text[512];
    // snprintf would cut a longer text at 511 characters without a word; a filled template is
    // about 200 long.
    std::snprintf(text, sizeof text, region.c_str(), honor, x, y, w, h);
    return Settings(text);
  };
  // Four kinds of refusal: 400 for a body that is no ScanSettings document, 409 for settings that
  // can be read but not carried out, 405 for a known path with the wrong method, 404 for a path
  // that names nothing. The cut-off row ends after 150 characters, still inside the root element's
  // start tag.
  const std::vector<Exchange> table = {
      {"not XML", "POST", "/eSCL/ScanJobs", "this is not xml", 400},
      {"cut-off XML", "POST", "/eSCL/ScanJobs", Settings("<scan:ColorMode>RGB24").substr(0, 150), 400},
      {"empty body", "POST", "/eSCL/ScanJobs", "", 400},
      {"another document", "POST", "/eSCL/ScanJobs",
       "<scan:ScannerStatus xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\"/>", 400},
      {"right name, wrong namespace", "POST", "/eSCL/ScanJobs",
       "<ScanSettings xmlns=\"urn:not-escl\"/>", 400},
      {"resolution not a number", "POST", "/eSCL/ScanJobs",
       Settings("<scan:XResolution>three hundred</scan:XResolution>"), 409},
      {"region off the glass to the right", "POST", "/eSCL/ScanJobs", Region("", 3625, 0, 300, 300), 409},
      {"region off the glass below", "POST", "/eSCL/ScanJobs", Region("", 0, 4000, 300, 300), 409},
      {"region past the glass, must honour", "POST", "/eSCL/ScanJobs",
       Region(" pwg:MustHonor=\"true\"", 3000, 0, 1000, 300), 409},
      {"negative offset", "POST", "/eSCL/ScanJobs", Region("", -10, 0, 300, 300), 409},
      {"region smaller than the smallest", "POST", "/eSCL/ScanJobs", Region("", 0, 0, 10, 300), 409},
      {"black and white", "POST", "/eSCL/ScanJobs",
       Settings("<scan:ColorMode>BlackAndWhite1</scan:ColorMode>"), 409},
      {"150 dpi", "POST", "/eSCL/ScanJobs",
       Settings("<scan:XResolution>150</scan:XResolution><scan:YResolution>150</scan:YResolution>"), 409},
      {"different X and Y resolutions", "POST", "/eSCL/ScanJobs",
       Settings("<scan:XResolution>300</scan:XResolution><scan:YResolution>600</scan:YResolution>"), 409},
      {"TIFF", "POST", "/eSCL/ScanJobs",
       Settings("<scan:DocumentFormatExt>image/tiff</scan:DocumentFormatExt>"), 409},
      {"the feeder", "POST", "/eSCL/ScanJobs", Settings("<pwg:InputSource>Feeder</pwg:InputSource>"), 409},
      {"millimetres", "POST", "/eSCL/ScanJobs",
       Settings("<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>mm</pwg:ContentRegionUnits>"
                "<pwg:Width>100</pwg:Width><pwg:Height>100</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"),
       409},
      {"an external entity", "POST", "/eSCL/ScanJobs",
       "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">"
       "<scan:ColorMode>&x;</scan:ColorMode></scan:ScanSettings>",
       409},
      {"GET on the jobs", "GET", "/eSCL/ScanJobs", "", 405},
      {"POST on the status", "POST", "/eSCL/ScannerStatus", Settings(""), 405},
      {"PUT on the page", "PUT", "/", "x", 405},
      {"no such job", "GET", "/eSCL/ScanJobs/0b7c6c1e-0000-4000-8000-000000000000/NextDocument", "", 404},
      {"DELETE no such job", "DELETE", "/eSCL/ScanJobs/0b7c6c1e-0000-4000-8000-000000000000", "", 404},
      {"no such resource", "GET", "/eSCL/ScanBufferInfo", "", 404},
      {"a path up the tree", "GET", "/../../../etc/passwd", "", 404},
      {"an escaped path up the tree", "GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404},
      {"a file beside the page", "GET", "/CMakeLists.txt", "", 404},
      {"the page's folder", "GET", "/web/index.html", "", 404},
  };
  // The rows run in order against one daemon, and EXPECT lets the rest run after a failure.
  for (const Exchange& exchange : table) {
    const HttpResponse answer = Request(Port(), exchange.method, exchange.path, exchange.body);
    EXPECT_EQ(answer.status, exchange.status) << exchange.what << ": " << answer.body;
    // "root:" opens the usual first line of /etc/passwd; finding it would mean the entity or path
    // rows had returned that file, whatever the status says.
    EXPECT_EQ(answer.body.find("root:"), std::string::npos) << exchange.what;
  }
  // Asked once after the whole table: a job started by one of the rows and still listed would show
  // here.
  const HttpResponse status = Request(Port(), "GET", "/eSCL/ScannerStatus");
  EXPECT_EQ(XmlTexts(status.body, kPwgNs, "State"), std::vector<std::string>{"Idle"});
  EXPECT_TRUE(XmlTexts(status.body, kPwgNs, "JobUri").empty()) << status.body;
}

// Settings as clients really send them all start a job: minimal ones
// (defaults: the whole glass, 300 dpi, JPEG, colour), other prefixes and
// default namespaces, unknown elements and attributes, the old format
// element alone, a region a little past the glass (clamped).
TEST_F(EsclConversation, AcceptedSettings) {
  struct Case {
    const char* what;
    std::string body;
    const char* type;
    // Region units times dpi / 300: a 300 by 150 region at 200 dpi gives 200 by 100, and the
    // minimal row keeps 3625 by 3779 because it defaults to 300 dpi.
    int width, height;  // pixels of the page
  };
  // The clamped row asks for 3325 + 310 = 3635, 10 past the glass width of 3625, and must come
  // back 300 wide. The last row names JPEG in the old format element and PNG in the new one, and a
  // PNG must come.
  const std::vector<Case> table = {
      {"minimal", Settings(""), "image/jpeg", 3625, 3779},
      {"other prefixes, default namespace",
       "<e:ScanSettings xmlns:e=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
       "xmlns=\"http://www.pwg.org/schemas/2010/12/sm\"><Version>2.63</Version>"
       "<ScanRegions><ScanRegion><ContentRegionUnits>escl:ThreeHundredthsOfInches</ContentRegionUnits>"
       "<XOffset>0</XOffset><YOffset>0</YOffset><Width>300</Width><Height>150</Height></ScanRegion>"
       "</ScanRegions><e:XResolution>200</e:XResolution><e:ColorMode>Grayscale8</e:ColorMode>"
       "<DocumentFormat>image/png</DocumentFormat></e:ScanSettings>",
       "image/png", 200, 100},
      {"unknown elements and attributes",
       Settings("<scan:Sharpen>3</scan:Sharpen><scan:Future a=\"b\"><x/></scan:Future>"
                "<scan:Duplex>true</scan:Duplex><scan:Brightness>1000</scan:Brightness>"
                "<scan:XResolution>200</scan:XResolution><scan:DocumentFormatExt>image/png"
                "</scan:DocumentFormatExt>"
                "<pwg:ScanRegions pwg:MustHonor=\"false\" other=\"1\"><pwg:ScanRegion>"
                "<pwg:XOffset>150</pwg:XOffset><pwg:YOffset>300</pwg:YOffset>"
                "<pwg:Width>150</pwg:Width><pwg:Height>150</pwg:Height><pwg:Unknown>1</pwg:Unknown>"
                "</pwg:ScanRegion></pwg:ScanRegions>"),
       "image/png", 100, 100},
      {"region a little past the glass, clamped",
       RegionSettings(3325, 0, 310, 30, 300, "RGB24", "image/png"), "image/png", 300, 30},
      {"newer format element wins", Settings("<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
                                            "<scan:DocumentFormatExt>image/png</scan:DocumentFormatExt>"
                                            "<scan:XResolution>200</scan:XResolution>"
                                            "<pwg:ScanRegions><pwg:ScanRegion><pwg:Width>30</pwg:Width>"
                                            "<pwg:Height>30</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"),
       "image/png", 20, 20},
  };
  for (const Case& c : table) {
    const HttpResponse created = Request(Port(), "POST", "/eSCL/ScanJobs", c.body);
    // Fatal, because the steps below need a job to fetch.
    ASSERT_EQ(created.status, 201) << c.what << ": " << created.body;
    const std::string job = JobPath(created.Header("Location"));
    ASSERT_FALSE(job.empty()) << created.Header("Location");
    const HttpResponse document = Request(Port(), "GET", job + "/NextDocument");
    ASSERT_EQ(document.status, 200) << c.what;
    EXPECT_EQ(document.Header("Content-Type"), c.type) << c.what;
    // The decoder follows the expected type, so mislabelled data fails to decode even when the
    // Content-Type is right.
    const DecodedImage image =
        std::string(c.type) == "image/png" ? DecodePng(document.body) : DecodeJpeg(document.body);
    ASSERT_TRUE(image.ok) << c.what;
    EXPECT_EQ(image.width, static_cast<uint32_t>(c.width)) << c.what;
    EXPECT_EQ(image.height, static_cast<uint32_t>(c.height)) << c.what;
    // The job is deleted before the next row posts, and the delete must succeed even though the
    // document has been fetched.
    EXPECT_EQ(Request(Port(), "DELETE", job).status, 200) << c.what;
  }
}

}  // namespace
}  // namespace kvrscand::testing

namespace kvrscand::testing {
namespace {

// `formats` limits what network clients are offered: the capabilities list
// only those, another is refused as outside them, none asked is JPEG.
TEST(EsclFormats, OnlyTheConfiguredFormatsAreOffered) {
  ASSERT_TRUE(LoopbackUp());
  DaemonOptions options;
  // Given in another order and with the short name jpg; the lists below must still come as JPEG,
  // then PDF.
  options.configLines = {"formats = pdf, jpg"};
  DaemonProcess daemon(options);
  ASSERT_TRUE(daemon.Running()) << daemon.Log();
  const HttpResponse caps = Request(daemon.Port(), "GET", "/eSCL/ScannerCapabilities");
  const std::vector<std::string> offered = {"image/jpeg", "application/pdf"};
  EXPECT_EQ(XmlTexts(caps.body, kScanNs, "DocumentFormatExt"), offered);
  EXPECT_EQ(XmlTexts(caps.body, kPwgNs, "DocumentFormat"), offered);
  // A 300 by 300 region in RGB24 at 200 dpi is otherwise valid, so the format alone causes the
  // refusal.
  EXPECT_EQ(Request(daemon.Port(), "POST", "/eSCL/ScanJobs",
                    RegionSettings(0, 0, 300, 300, 200, "RGB24", "image/png")).status, 409);
  const HttpResponse created = Request(daemon.Port(), "POST", "/eSCL/ScanJobs",
                                       Settings("<scan:XResolution>200</scan:XResolution>"
                                                "<pwg:ScanRegions><pwg:ScanRegion><pwg:Width>300</pwg:Width>"
                                                "<pwg:Height>300</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"));
  // A 201 here also shows that the refused request left no job in the way.
  ASSERT_EQ(created.status, 201);
  const HttpResponse page = Request(daemon.Port(), "GET", JobPath(created.Header("Location")) + "/NextDocument");
  EXPECT_EQ(page.Header("Content-Type"), "image/jpeg");
  EXPECT_TRUE(DecodeJpeg(page.body).ok);
  // A PDF page: a whole document a PDF reader accepts.
  const HttpResponse pdfJob = Request(daemon.Port(), "POST", "/eSCL/ScanJobs",
                                      RegionSettings(0, 0, 600, 300, 200, "Grayscale8", "application/pdf"));
  // The JPEG job was fetched but not deleted, and a new job must still be accepted.
  ASSERT_EQ(pdfJob.status, 201);
  const HttpResponse pdf = Request(daemon.Port(), "GET", JobPath(pdfJob.Header("Location")) + "/NextDocument");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.Header("Content-Type"), "application/pdf");
  // The daemon's directory goes with its destructor, so the page needs no clean-up of its own.
  const std::string path = daemon.Directory() + "/page.pdf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ValidPdf reads it.
  std::ofstream(path, std::ios::binary) << pdf.body;
  EXPECT_TRUE(ValidPdf(path, 1));
}

}  // namespace
}  // namespace kvrscand::testing
