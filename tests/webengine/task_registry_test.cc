/*
 * Drives the task registry through a fake certificate reader and temporary engine folders.
 * Selecting a certificate yields a reset template record, tasks are added from it and turned into
 * work orders, and entries are saved to and listed from the history folder. Batch rules are also
 * previewed and expanded. The fixture installs the reader before each test and, after each, runs
 * the registry cleanup while the reader is still installed, so every site it created is destroyed
 * through it. Global hooks a test changes, such as the wall clock, logging and the printer sink,
 * are put back before the test ends.
 */
#include "webengine/task_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "netenginer/net_log.h"
#include "support/fake_clock.h"
#include "webengine/batch_generator.h"
#include "webengine/certificate_reader.h"
#include "webengine/engine_codes.h"
#include "webengine/engine_folders.h"

namespace {

using tess_test::EngineFolders;
using tess_test::TempDir;

// Stands in for the certificate reader: knows the certificates in `sites`, reports the others
// as the real reader does (a _NET_EXCEPTION to the messenger).
struct FakeSite {
  std::string name;
};

// Counts loads to show when the registry uses its cache, and counts live sites so the teardown can
// check that every created site was destroyed.
class FakeReader : public CertificateReader {
 public:
  std::vector<std::string> sites;
  int loads = 0, live = 0;

  SiteDescription* Create() override {
    ++live;
    return reinterpret_cast<SiteDescription*>(new FakeSite);
  }
  // Each call counts as a load, whether or not the name is known.
  bool Load(SiteDescription* site, const char* name, qorMessager* messenger) override {
    ++loads;
    for (const std::string& s : sites)
      if (s == name) {
        reinterpret_cast<FakeSite*>(site)->name = name;
        return true;
      }
    static const char text[] = "cannot open the certificate";
    messenger->sendmessage(_NET_EXCEPTION, reinterpret_cast<MsgParam>(text), 16);
    return std::string(name) == "w-lies.xml";  // a reader that says yes after reporting
  }
  void Destroy(SiteDescription* site) override {
    --live;
    delete reinterpret_cast<FakeSite*>(site);
  }
};

class TaskRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folders_.ok());
    reader_.sites = {"w-alpha.xml", "w-beta.xml", "r-rules.xml"};
    qorBinder::SetCertificateReader(&reader_);
  }
  // Cleanup runs before the reader is removed because the sites are destroyed through it, and the
  // live count then has to be zero.
  void TearDown() override {
    qorBinder::Cleanup();
    EXPECT_EQ(reader_.live, 0);
    qorBinder::SetCertificateReader(nullptr);
    tess_test::SetWallSeconds(nullptr);
  }

  EngineFolders folders_;
  FakeReader reader_;
};

TEST_F(TaskRegistryTest, SelectingAgainResetsTheTemplateAndUsesTheCache) {
  TaskRecord* t = qorBinder::SelectCertificate("w-alpha.xml");
  ASSERT_TRUE(t);
  SiteDescription* alpha = t->site;
  std::strcpy(t->user, "someone");
  std::strcpy(t->password, "secret");
  std::strcpy(t->entry, "http://a.example/");
  t->payload.words[30] = 5;
  t->job_type = JOBTYPE_BATCH;
  ASSERT_TRUE(qorBinder::SelectCertificate("w-beta.xml"));
  t = qorBinder::SelectCertificate("w-alpha.xml");
  ASSERT_TRUE(t);
  // Three selections but only two loads: the second selection of w-alpha.xml reuses its cached
  // site, while every field the test filled is reset.
  EXPECT_EQ(t->site, alpha);
  EXPECT_EQ(reader_.loads, 2);
  EXPECT_STREQ(t->certificate, "w-alpha.xml");
  EXPECT_STREQ(t->certificate_copy, "w-alpha.xml");
  EXPECT_STREQ(t->user, "");
  EXPECT_STREQ(t->password, "");
  EXPECT_STREQ(t->entry, "");
  EXPECT_EQ(t->payload.words[30], 0u);
  EXPECT_EQ(t->job_type, JOBTYPE_WEBENTRY);
  EXPECT_EQ(t->id, 0u);
}

TEST_F(TaskRegistryTest, CertificatesThatFailOrDoNotFitAreRefused) {
  EXPECT_EQ(qorBinder::SelectCertificate("w-missing.xml"), nullptr);
  EXPECT_EQ(qorBinder::SelectCertificate("w-lies.xml"), nullptr);  // reported, so refused
  // Sites whose load failed were destroyed, so none stay live.
  EXPECT_EQ(reader_.live, 0);
  const std::string long_name = "w-" + std::string(58, 'n') + ".xml";  // 64 bytes: cannot fit
  reader_.sites.push_back(long_name);
  EXPECT_EQ(qorBinder::SelectCertificate(long_name.c_str()), nullptr);
  EXPECT_EQ(qorBinder::SelectCertificate(""), nullptr);
}

TEST_F(TaskRegistryTest, MessengerPrintsReportsOnlyWhileLoggingIsOn) {
  struct Sink : IPrinter {
    std::vector<std::string> lines;
    void print(const char* text) override { lines.push_back(text); }
    void show(const char*) override {}
  } sink;
  IPrinter* old_sink = qorNetPrinter::instance()->sink();
  const unsigned char was = NetLog_IsEnabled();
  qorNetPrinter::instance()->setSink(&sink);
  static const char text[] = "no certificate";
  NetLog_Enable(0);
  qorMessagerUI quiet;
  quiet.handlemessage(_NET_EXCEPTION, reinterpret_cast<MsgParam>(text), 16);
  // A _NET_EXCEPTION marks the messenger failed even with logging off.
  EXPECT_TRUE(quiet.failed());
  NetLog_Enable(1);
  qorMessagerUI loud;
  loud.handlemessage(_DOWNLOAD_TEXT, reinterpret_cast<MsgParam>(text), 0);
  // A download report does not mark the messenger failed.
  EXPECT_FALSE(loud.failed());
  loud.handlemessage(_NET_EXCEPTION, reinterpret_cast<MsgParam>(text), 16);
  EXPECT_TRUE(loud.failed());
  // Logging and the sink are process-wide, so both are restored before the final check.
  NetLog_Enable(was);
  qorNetPrinter::instance()->setSink(old_sink);
  EXPECT_EQ(sink.lines, std::vector<std::string>{"no certificate"});
}

int64_t LastDayOfJanuary1730Utc() { return 1769880600; }  // 2026-01-31 17:30:00 UTC

TEST_F(TaskRegistryTest, TasksGetFreshIdsAndLabels) {
  TaskRecord* t = qorBinder::SelectCertificate("w-alpha.xml");
  ASSERT_TRUE(t);
  std::strcpy(t->entry, "http://www.pics.example/gallery/1.html");
  TaskRecord* a = qorBinder::AddTask(*t);
  TaskRecord* b = qorBinder::AddTask(*t);
  // A web-entry task is labelled with the host of its entry in brackets.
  EXPECT_STREQ(a->label, "[www.pics.example]");
  const uint32_t removed = b->id;
  EXPECT_EQ(removed, a->id + 1);
  qorBinder::RemoveTask(removed);
  qorBinder::RemoveTask(removed);  // a second time does nothing
  qorBinder::RemoveTask(9999);
  tess_test::SetWallSeconds(LastDayOfJanuary1730Utc);
  t->job_type = JOBTYPE_BATCH;
  TaskRecord* c = qorBinder::AddTask(*t);
  EXPECT_EQ(c->id, removed + 1);  // never reused
  EXPECT_STREQ(c->label, "[02-01-01-30-00]");
  // Two tasks remain, a and c, since b was removed.
  EXPECT_EQ(qorBinder::TaskCount(), 2u);
}

TEST_F(TaskRegistryTest, WorkOrderCarriesTheTaskAndItsEntry) {
  TaskRecord* t = qorBinder::SelectCertificate("w-alpha.xml");
  ASSERT_TRUE(t);
  std::strcpy(t->entry, "http://a.example/start");
  std::strcpy(t->user, "a-rather-long-user-name@example.org");
  std::strcpy(t->password, "a password longer than six");
  TaskRecord* task = qorBinder::AddTask(*t);
  WorkOrder* order = qorBinder::MakeWorkOrder(*task);
  EXPECT_EQ(order->job_type, JOBTYPE_WEBENTRY);
  EXPECT_STREQ(order->certificate, "w-alpha.xml");
  // The order's entry shows the task label, while the full entry URL travels in the payload text
  // at byte 92.
  EXPECT_STREQ(order->entry, "[a.example]");
  EXPECT_STREQ(order->user, "a-rather-long-user-name@example.org");
  EXPECT_STREQ(order->password, "a password longer than six");
  EXPECT_STREQ(reinterpret_cast<char*>(order->payload.bytes + 92), "http://a.example/start");
  EXPECT_EQ(order->request_delay, 0u);
  WorkOrder_WipeLogin(order);
  EXPECT_STREQ(order->password, "");

  TaskPayload html{};
  std::strcpy(reinterpret_cast<char*>(html.bytes + 92), "<i>page</i>");
  std::strcpy(t->entry, "http://bbs.example/t");
  // The forum payload joins the record's entry and the HTML given here, and the task that AddTask
  // copies from the record carries it into its order.
  ASSERT_TRUE(qorBinder::FillTaskPayload(TASKKIND_FORUM, t, &html));
  order = qorBinder::MakeWorkOrder(*qorBinder::AddTask(*t));
  EXPECT_EQ(PayloadMark(order->payload), kForumPayloadMark);
  const std::string text(reinterpret_cast<char*>(order->payload.bytes + 92), 33);
  EXPECT_EQ(text, std::string("http://bbs.example/t\0<><i>page</i>", 33));

  ASSERT_TRUE(qorBinder::FillTaskPayload(TASKKIND_FOLDER, t, nullptr));
  // Filling a folder payload switches the record to the local net mode.
  EXPECT_EQ(t->net_mode, NETMODE_LOCAL);
}

TEST_F(TaskRegistryTest, SavedEntriesAreListedByKind) {
  TaskPayload rule{};
  rule.rule.count = 1;
  rule.rule.start[0] = 10;
  rule.rule.end[0] = 12;
  std::strcpy(rule.rule.pattern, "http://x/(1*).jpg");
  std::string web = qorBinder::SaveEntry(TASKKIND_WEB, "http://x/", nullptr);
  std::string saved = qorBinder::SaveEntry(TASKKIND_RULE, "http://x/(1*).jpg", &rule);
  // Login entries are not saved.
  EXPECT_EQ(qorBinder::SaveEntry(TASKKIND_LOGIN, "http://x/", nullptr), nullptr);
  TaskPayload forum{};
  std::strcpy(reinterpret_cast<char*>(forum.bytes + 92), "<p>\n</p>");
  const std::string bbs = qorBinder::SaveEntry(TASKKIND_FORUM, "http://bbs/t", &forum);
  // Saving a forum entry writes the URL, "<>" and the HTML, with each newline stored as CRLF.
  EXPECT_EQ(TempDir::Read(folders_.history() / bbs), "http://bbs/t<><p>\r\n</p>");
  EXPECT_EQ(web[0], 'w');
  EXPECT_EQ(TempDir::Read(folders_.history() / web), "http://x/");
  UrlRule back;
  ASSERT_TRUE(qorBinder::ReadSavedRule(saved.c_str(), &back));
  EXPECT_EQ(back.start[0], 10);
  EXPECT_STREQ(back.pattern, "http://x/(1*).jpg");
  // Only a plain name of the history folder is read, even when a path leads to the same file.
  const std::string around = "../" + folders_.history().filename().string() + "/" + saved;
  ASSERT_TRUE(std::filesystem::exists(folders_.history() / around));
  EXPECT_FALSE(qorBinder::ReadSavedRule(around.c_str(), &back));
  // A web entry holds no rule, so reading it as one fails.
  EXPECT_FALSE(qorBinder::ReadSavedRule(web.c_str(), &back));
  EXPECT_FALSE(qorBinder::ReadSavedRule("", &back));

  std::vector<std::string> names;
  ASSERT_TRUE(qorBinder::ListSavedEntries(TASKKIND_RULE, &names));
  EXPECT_EQ(names, std::vector<std::string>{saved});
  // No folder entries exist, and the failing call still clears the list it was given.
  EXPECT_FALSE(qorBinder::ListSavedEntries(TASKKIND_FOLDER, &names));
  EXPECT_TRUE(names.empty());

  // Writes certificate files into the module folder, reached by a path relative to the temporary
  // folder.
  for (const char* f : {"w-one.xml", "w-two.XML", "r-three.xml", "w-four.txt", "wx-five.xml"})
    folders_.dir().Write(std::filesystem::relative(ModuleFolder() + "/" + f, folders_.dir().path()).string(), "x");
  ASSERT_TRUE(qorBinder::ListCertificates(TASKKIND_WEB, &names));
  // Only names with the w- prefix and an .xml extension in any letter case are web certificates,
  // so the r-, .txt and wx- files are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"w-one.xml", "w-two.XML"}));

  std::filesystem::remove_all(folders_.history());
  // With the history folder gone, saving has nowhere to write and fails.
  EXPECT_EQ(qorBinder::SaveEntry(TASKKIND_WEB, "http://x/", nullptr), nullptr);
}

// Builds a one-range rule that runs from start to end over the pattern's (1*) placeholder.
UrlRule RangeRule(int32_t start, int32_t end, const std::string& pattern) {
  UrlRule rule{};
  rule.count = 1;
  rule.start[0] = start;
  rule.end[0] = end;
  std::strcpy(rule.pattern, pattern.c_str());
  return rule;
}

// Counts CRLF-separated lines; starting at 1 means a text with k separators has k + 1 lines, and
// an empty text counts as one.
int Lines(const std::string& text) {
  int n = 1;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

TEST_F(TaskRegistryTest, PreviewShowsAtMostAHundredLinesThatFit) {
  const UrlRule three = RangeRule(1, 3, "http://x/(1*).jpg");
  ASSERT_TRUE(qorBinder::PreviewBatch(three));
  EXPECT_STREQ(qorBinder::PreviewBatch(three), "http://x/1.jpg\r\nhttp://x/2.jpg\r\nhttp://x/3.jpg");
  EXPECT_EQ(three.current[0], 0);  // the rule itself is left as it was

  std::string many = qorBinder::PreviewBatch(RangeRule(1, 150, "(1*)"));
  EXPECT_EQ(many.substr(many.size() - 5), "\r\n...");
  // 150 values are cut to 100 lines, and the "..." tail is the 101st.
  EXPECT_EQ(Lines(many), 101);
  EXPECT_EQ(many.substr(many.size() - 10), "\r\n100\r\n...");

  std::string exactly = qorBinder::PreviewBatch(RangeRule(1, 100, "(1*)"));
  // Exactly 100 lines still get the tail.
  EXPECT_EQ(exactly.substr(exactly.size() - 10), "\r\n100\r\n...");

  const std::string long_pattern = "http://x/" + std::string(290, 'p') + "/(1*)";
  std::string bounded = qorBinder::PreviewBatch(RangeRule(1, 100, long_pattern));
  // Lines of about 300 bytes cannot all fit, so the preview stops early yet still ends in the
  // tail.
  EXPECT_LT(bounded.size(), 7568u);
  EXPECT_EQ(bounded.substr(bounded.size() - 5), "\r\n...");
  EXPECT_GT(Lines(bounded), 20);

  std::string ninety_nine = qorBinder::PreviewBatch(RangeRule(1, 99, "(1*)"));
  EXPECT_EQ(Lines(ninety_nine), 99);
  EXPECT_EQ(ninety_nine.substr(ninety_nine.size() - 4), "\r\n99") << "no tail below 100 lines";

  // Lines of equal length against the 7,568-byte buffer, which also holds the tail and the
  // terminator: 61 lines of 122 bytes fill it to the last byte, while the 89th line of 83
  // bytes would need one byte more than it has.
  struct Fit {
    size_t line_bytes;
    int lines;
  } const fits[] = {{122, 61}, {83, 88}};
  for (const Fit& f : fits) {
    const std::string pattern = "http://x/" + std::string(f.line_bytes - 12, 'p') + "(1*)";
    std::string cut = qorBinder::PreviewBatch(RangeRule(100, 199, pattern));
    EXPECT_EQ(Lines(cut), f.lines + 1) << f.line_bytes;
    // Each kept line adds its CRLF, then comes the 3-byte "..." tail: 61 × 124 + 3 = 7567 bytes,
    // which leaves the last byte for the terminator.
    EXPECT_EQ(cut.size(), f.lines * (f.line_bytes + 2) + 3) << f.line_bytes;
  }

  // A pattern without a placeholder repeats as it is, once per value.
  EXPECT_EQ(qorBinder::PreviewBatch(RangeRule(1, 2, "x")), std::string("x\r\nx"));
  UrlRule none{};
  // A rule with no ranges previews to null.
  EXPECT_EQ(qorBinder::PreviewBatch(none), nullptr);
}

TEST_F(TaskRegistryTest, ListRuleStartsAtItsFirstWordWhateverTheDialogDidWithIt) {
  const auto list = folders_.dir().Write("urls.txt", "http://x/1\nhttp://x/2\nhttp://x/3\n");
  TaskPayload dialog{};
  dialog.rule.mode = kRuleModeList;
  std::snprintf(dialog.rule.pattern, sizeof dialog.rule.pattern, "file://%s", list.c_str());
  const size_t windows = BatchWindowCount();
  // Previewing a list rule reads the file without leaving a batch window open.
  EXPECT_STREQ(qorBinder::PreviewBatch(dialog.rule), "http://x/1\r\nhttp://x/2\r\nhttp://x/3");
  EXPECT_EQ(BatchWindowCount(), windows);

  // Even a rule that has been walked carries none of its position into the task.
  std::vector<std::string> seen;
  auto take = [](void* c, const char* a) {
    static_cast<std::vector<std::string>*>(c)->push_back(a);
    return 1;
  };
  // Walking the dialog's rule twice moves its position, which the task must not inherit.
  ASSERT_EQ(ExpandBatch(&dialog.rule, &seen, take), 0);
  ASSERT_EQ(ExpandBatch(&dialog.rule, &seen, take), 0);
  TaskRecord* t = qorBinder::SelectCertificate("r-rules.xml");
  ASSERT_TRUE(t);
  t->job_type = JOBTYPE_BATCH;
  ASSERT_TRUE(qorBinder::FillTaskPayload(TASKKIND_RULE, t, &dialog));
  seen.clear();
  ASSERT_EQ(ExpandBatch(&t->payload.rule, &seen, take), 0);
  // The copy in the task starts again at the first address of the list.
  EXPECT_EQ(seen, std::vector<std::string>{"http://x/1"});
  ReleaseBatchWindow(&t->payload.rule);
  ReleaseBatchWindow(&dialog.rule);
  // Both windows are released, so the count is back where it began.
  EXPECT_EQ(BatchWindowCount(), windows);
}

}  // namespace
