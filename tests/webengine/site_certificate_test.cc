/*
 * Checks how site certificates are read and bound. ReadSiteDescription parses a UTF-16 certificate
 * document into a SiteDescription. LoadCertificateForUI opens one by file name from the module
 * folder for the dialogs and reports failures through a messenger. qorCert::load selects an entry
 * and binds the module file beside the certificate. Documents are built in memory and converted
 * with AnsiToWide, or written into the module folder as UTF-16 before loading, and each read
 * starts with SiteDescription_Init, whose slot count bounds how many entries are kept.
 */
#include "webengine/site_certificate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netenginer/wide_text.h"
#include "platform/os/app_folders.h"
#include "webengine/engine_codes.h"
#include "webengine/engine_folders.h"
#include "webengine/utf16_text.h"

namespace {

namespace fs = std::filesystem;

// The buffer gets one unit more than the text has bytes, then is cut to the count AnsiToWide
// returns.
std::u16string Wide(const std::string& text) {
  std::u16string out(text.size() + 1, u'\0');
  int n = AnsiToWide(text.data(), static_cast<int>(text.size()), out.data(),
                     static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Items(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "<Item Name=\"e" + std::to_string(i) + "\" URL=\"http://h.test/" + std::to_string(i) +
           "\" Version=\"" + std::to_string(i + 1) + "\"/>";
  return out;
}

// A certificate document with every element the engine reads; `drop` leaves one out.
std::string Certificate(const std::string& items, const std::string& drop = "",
                        const std::string& filter = "图片") {
  // The two FilterType elements are told apart as "FilterType" and "FilterType2", so either can be
  // dropped alone; an empty drop keeps all six read elements.
  auto keep = [&](const std::string& name, const std::string& xml) {
    return name == drop ? std::string() : xml;
  };
  // The first FilterType has spaces round its text and the Warning description a trailing space;
  // the tests expect "careful" back. With the default filter the second filter type reads as 0,
  // with "Other" as -1.
  return "<Cert><Request><Data>" + keep("FilterType", "<FilterType> 音乐 </FilterType>") +
         keep("WebEntry", "<WebEntry><Item Name=\"Site\" URL=\"http://h.test/\"></Item></WebEntry>") +
         "</Data></Request><Certificate><Data>" +
         keep("FilterType2", "<FilterType>" + filter + "</FilterType>") +
         keep("Warning", "<Warning Level=\"3\" Description=\"careful \"/>") +
         keep("LoginRequire", "<LoginRequire>YES</LoginRequire>") +
         keep("WebDirection", "<WebDirection>" + items + "</WebDirection>") +
         "</Data></Certificate></Cert>";
}

// Re-initialising before each read lets one SiteDescription be reused across cases; a return of 0
// means the document was read.
int Read(SiteDescription* d, int slots, const std::string& xml) {
  std::u16string text = Wide(xml);
  SiteDescription_Init(d, slots);
  return ReadSiteDescription(d, XmlSpan{text.data(), static_cast<int>(text.size())});
}

using tess_test::WriteUtf16;

// Only sendmessage calls are kept, the first parameter taken as a C string; the other two calls
// answer 0 and record nothing.
struct RecordingMessenger : qorMessager {
  std::vector<std::pair<uint32_t, std::string>> sent;
  int handlemessage(uint32_t, MsgParam, MsgParam) override { return 0; }
  int sendmessage(uint32_t code, MsgParam p1, MsgParam) override {
    sent.push_back({code, reinterpret_cast<const char*>(p1)});
    return 0;
  }
  int postmessage(uint32_t, MsgParam, MsgParam) override { return 0; }
};

TEST(SiteDescription, ReadsEveryFieldAndKeepsAsManyEntriesAsItHoldsRoom) {
  SiteDescription d;
  ASSERT_EQ(Read(&d, kDialogEntrySlots, Certificate(Items(2))), 0);
  EXPECT_EQ(d.site_name, u"Site");
  EXPECT_EQ(d.site_url, u"http://h.test/");
  EXPECT_EQ(d.filter_type, 1);
  EXPECT_EQ(d.second_filter_type, 0);
  EXPECT_EQ(d.warning_level, 3);
  EXPECT_EQ(d.warning_text, u"careful");
  EXPECT_EQ(d.login_required, 1);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].url, u"http://h.test/0");
  EXPECT_EQ(d.entries[1].site_index, 2);

  // With 70 items the dialog's slots keep 64 and the engine's keep all 70; with 130 the engine
  // keeps 128. The last kept name, e<kept-1>, shows the earliest items are the ones kept.
  struct Case {
    int slots, items;
    size_t kept;
  } const cases[] = {{kDialogEntrySlots, 70, 64}, {kEngineEntrySlots, 70, 70},
                     {kEngineEntrySlots, 130, 128}};
  for (const Case& c : cases) {
    ASSERT_EQ(Read(&d, c.slots, Certificate(Items(c.items))), 0);
    EXPECT_EQ(d.entries.size(), c.kept) << c.slots << " slots, " << c.items << " items";
    EXPECT_EQ(d.entries.back().name, Wide("e" + std::to_string(c.kept - 1)));
  }
  // A second filter text the reader does not know gives -1 instead of failing the read.
  ASSERT_EQ(Read(&d, kDialogEntrySlots, Certificate(Items(1), "", "Other")), 0);
  EXPECT_EQ(d.second_filter_type, -1);
}

TEST(SiteDescription, ADocumentMissingAnyReadElementIsRefused) {
  for (const char* drop :
       {"FilterType", "WebEntry", "FilterType2", "Warning", "LoginRequire", "WebDirection"}) {
    SiteDescription d;
    EXPECT_NE(Read(&d, kDialogEntrySlots, Certificate(Items(1), drop)), 0) << drop;
  }
  SiteDescription d;
  // A WebDirection with no items is refused as if the element were missing.
  EXPECT_NE(Read(&d, kDialogEntrySlots, Certificate("")), 0) << "a direction without items";
  EXPECT_NE(Read(&d, kDialogEntrySlots, "<Other/>"), 0);
}

class CertificateFiles : public ::testing::Test {
 protected:
  fs::path Module(const std::string& name) const { return fs::path(ModuleFolder()) / name; }
  // A null module copies nothing, leaving the certificate without a module beside it.
  void Install(const std::string& base, const std::string& xml, const char* module) {
    WriteUtf16(Module(base + ".xml"), xml);
    if (module) fs::copy_file(module, Module(base + ".so"));
  }
  tess_test::EngineFolders folders_;
};

TEST_F(CertificateFiles, TheDialogsReadTheShippedFormAndReportAFileThatCannotBeOpened) {
  Install("w-Site", Certificate(Items(3)), nullptr);
  SiteDescription d;
  RecordingMessenger messenger;
  ASSERT_TRUE(LoadCertificateForUI(&d, "w-Site.xml", &messenger));
  EXPECT_EQ(d.entries.size(), 3u);
  EXPECT_TRUE(messenger.sent.empty());

  // A missing file, a name leading out of the module folder, a sub-path and an empty name each
  // fail and each send one message, four in all.
  for (const char* name : {"w-Missing.xml", "../w-Site.xml", "module/w-Site.xml", ""}) {
    EXPECT_FALSE(LoadCertificateForUI(&d, name, &messenger)) << name;
  }
  ASSERT_EQ(messenger.sent.size(), 4u);
  EXPECT_EQ(messenger.sent[0].first, _NET_EXCEPTION);
  EXPECT_EQ(messenger.sent[0].second, "无法打开【注册证书】文件! 请确认具有读硬盘权限\n");
}

TEST_F(CertificateFiles, TheEngineSelectsAnEntryAndBindsTheModuleBesideTheCertificate) {
  // A selected address holds at most 311 bytes, cut where a character begins.
  std::string pictures;
  for (int i = 0; i < 99; ++i) pictures += "图";
  const std::string fits = "http://h.test/" + pictures;  // 311 bytes
  const std::string cut = "http://h.test/x" + pictures;  // 312 bytes
  Install("w-Site",
          Certificate(Items(3) + "<Item Name=\"fits\" URL=\"" + fits + "\" Version=\"7\"/>" +
                      "<Item Name=\"cut\" URL=\"" + cut + "\" Version=\"8\"/>"),
          TESS_TEST_GENERIC_MODULE);
  struct Case {
    std::string entry;
    bool loads;
    std::string selected;
    int index;
  } const cases[] = {
      {"e1", true, "http://h.test/1", 2},
      {"[my task]", true, "[my task]", 0},
      {"[]", true, "[]", 0},
      {"e9", false, "e9", -1},
      {"e", false, "e", -1},
      {"fits", true, fits, 7},
      {"cut", true, cut.substr(0, 309), 8},
  };
  // A known name becomes its URL and index its Version; a bracketed label passes through with
  // index 0; an unknown name fails, leaving entry as given and index at -1. ops() is set exactly
  // when load succeeds.
  for (const Case& c : cases) {
    qorCert cert;
    std::string entry = c.entry;
    int index = -1;
    EXPECT_EQ(cert.load("module\\w-Site.xml", &entry, &index), c.loads) << c.entry;
    EXPECT_EQ(cert.ops() != nullptr, c.loads);
    EXPECT_EQ(entry, c.selected);
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(CertificateFiles, AModuleThatIsMissingOrLacksAnOperationIsNotBound) {
  Install("w-Lacking", Certificate(Items(1)), TESS_TEST_FAKE_SITE_MODULE);
  Install("w-Alone", Certificate(Items(1)), nullptr);
  Install("w-Broken", "<Cert>", TESS_TEST_GENERIC_MODULE);
  // Covers a module lacking an operation, no module, a truncated document, no certificate at all
  // and a path leading out of the module folder.
  for (const char* path : {"module\\w-Lacking.xml", "module\\w-Alone.xml", "module\\w-Broken.xml",
                           "module\\w-None.xml", "module\\..\\..\\w-Lacking.xml"}) {
    qorCert cert;
    std::string entry = "[label]";
    int index = -1;
    EXPECT_FALSE(cert.load(path, &entry, &index)) << path;
    EXPECT_EQ(cert.ops(), nullptr);
  }
}

}  // namespace

namespace {

// What ships is for users: every certificate reads and binds its module, and none names a
// site on this machine's loopback (the test sites' certificates stay with the tests).
TEST(ShippedCertificates, EachReadsAndBindsItsOwnModuleAndNoneIsATestSite) {
  tess_test::EngineFolders folders;
  std::vector<std::string> shipped;
  for (const auto& f : fs::directory_iterator(TESS_TEST_SHIPPED_MODULES))
    if (f.path().extension() == ".xml") shipped.push_back(f.path().stem().string());
  EXPECT_FALSE(shipped.empty());
  // Both files are copied into the module folder, since the dialog load reads the certificate
  // there and the engine load binds the .so beside it.
  for (const std::string& base : shipped) {
    for (const char* ext : {".xml", ".so"})
      fs::copy_file(fs::path(TESS_TEST_SHIPPED_MODULES) / (base + ext),
                    fs::path(ModuleFolder()) / (base + ext));
    SiteDescription d;
    RecordingMessenger messenger;
    ASSERT_TRUE(LoadCertificateForUI(&d, (base + ".xml").c_str(), &messenger)) << base;
    EXPECT_FALSE(d.entries.empty());
    EXPECT_EQ(d.second_filter_type, 0);
    const std::string text = tess_test::ReadUtf8Certificate(fs::path(ModuleFolder()) / (base + ".xml"));
    for (const char* loopback : {"127.0.0.1", "localhost"})
      EXPECT_EQ(text.find(loopback), std::string::npos) << base << " names " << loopback;
    qorCert cert;
    std::string entry = "[task]";
    int index = -1;
    // The bracketed label selects no entry, so index 0 is expected for every shipped certificate.
    EXPECT_TRUE(cert.load(("module\\" + std::string(base) + ".xml").c_str(), &entry, &index));
    EXPECT_EQ(index, 0);
  }
}

}  // namespace
