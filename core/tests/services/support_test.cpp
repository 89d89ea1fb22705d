#include "core/src/services/support.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "shell/headless/headless.h"

namespace tervo::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha256_hex(std::string_view text) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out;
  for (unsigned char b : hash) out += fmt::format("{:02x}", b);
  return out;
}

TEST(Support, TheReadmeIsFixed) {
  EXPECT_EQ(kReadme.size(), 2196u);
  EXPECT_EQ(std::count(kReadme.begin(), kReadme.end(), '\n'), 51);
  EXPECT_TRUE(kReadme.starts_with("Tervo log bundle\n================\n\n"));
  EXPECT_TRUE(kReadme.ends_with("attaching to your email.\n"));
  EXPECT_EQ(sha256_hex(kReadme), "05ceb43f7662b277ab37df66eb587bff9173d1707f70fe07502b4a749c381e64");
}

TEST(Support, ArchiveNameMailAndEncoding) {
  // The tests run with TZ=UTC.
  const auto at = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 14h + 5min + 9s + 700ms;
  EXPECT_EQ(archive_name(at), "tervo-logs-2026-03-01T14-05-09.zip");

  EXPECT_EQ(encode_uri_component("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(encode_uri_component("a b&c"), "a%20b%26c");
  EXPECT_EQ(encode_uri_component("\xC3\xBC"), "%C3%BC");
  EXPECT_EQ(encode_uri_component("\n\xC2\xB7/?#+="), "%0A%C2%B7%2F%3F%23%2B%3D");

  const std::string body = mail_body("tervo-logs-2026-03-01T14-05-09.zip", "1.10.0", "6.1");
  EXPECT_EQ(body,
            "What happened?\n\n\nWhat did you expect to happen?\n\n\nSteps to reproduce (if known):\n\n\n"
            "--------------\nAttach: tervo-logs-2026-03-01T14-05-09.zip\n(we've highlighted it in Finder for you)\n\n"
            "Tervo 1.10.0 \xC2\xB7 Engine 2.6.0 \xC2\xB7 OS 6.1");
  EXPECT_EQ(mailto_url("a.zip", "1.10.0", "6.1"), "mailto:support@tervo.app?subject=Tervo%20bug%20report&body=" +
                                                      encode_uri_component(mail_body("a.zip", "1.10.0", "6.1")));
  EXPECT_EQ(os_version_text(15, 0, 0), "15.0");
  EXPECT_EQ(os_version_text(14, 7, 2), "14.7.2");
  EXPECT_FALSE(running_os_version().empty());
}

TEST(Support, CrashSummaries) {
  const std::string header = R"({"timestamp":"2026-03-01 14:05:09.00 +0100","app_name":"tervo"})";
  struct Case {
    std::string content;
    std::string entry;
  };
  const Case cases[] = {
      {header + "\n" +
           R"({"exception":{"type":"EXC_BAD_ACCESS"},"faultingThread":1,"threads":[{"name":"main"},{"name":"tervo-clipboard-watch"}],"asi":{"libsystem_c.dylib":["abort() called"]}})",
       "r.ips\n  captured:  2026-03-01 14:05:09.00 +0100\n  exception: EXC_BAD_ACCESS\n"
       "  thread:    tervo-clipboard-watch\n  asi:       {\"libsystem_c.dylib\":[\"abort() called\"]}\n\n"},
      {header + "\n" + R"({"faultingThread":3,"threads":[{"name":"a"},{"name":"b"}]})",
       "r.ips\n  captured:  2026-03-01 14:05:09.00 +0100\n  exception: unknown\n  thread:    unnamed\n"
       "  asi:       none\n\n"},
      {R"({"timestamp":""})"
       "\n"
       R"({"exception":{"type":5},"faultingThread":0,"threads":[{}],"asi":"x"})",
       "r.ips\n  captured:  \n  exception: unknown\n  thread:    unnamed\n  asi:       \"x\"\n\n"},
      {"{}\n"
       R"({"faultingThread":-1,"threads":[{"name":"a"}]})",
       "r.ips\n  captured:  unknown\n  exception: unknown\n  thread:    unnamed\n  asi:       none\n\n"},
      {"{}\n"
       R"({"faultingThread":0.0,"threads":[{"name":"a"}]})",
       "r.ips\n  captured:  unknown\n  exception: unknown\n  thread:    unnamed\n  asi:       none\n\n"},
      {"not json\n{}", "r.ips\n  (could not be parsed; see the raw file)\n\n"},
      {"{}", "r.ips\n  (could not be parsed; see the raw file)\n\n"},
      {"{}\n{", "r.ips\n  (could not be parsed; see the raw file)\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_crash_report("r.ips", c.content), c.entry) << c.content;
}

// The names inside a zip archive, sorted.
std::vector<std::string> zip_entries(const fs::path& zip, std::map<std::string, std::string>* contents = nullptr) {
  std::vector<std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, zip.c_str(), 10240), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    if (name.starts_with("./")) name = name.substr(2);
    out.push_back(name);
    if (contents && archive_entry_filetype(entry) == AE_IFREG) {
      std::string data(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
      archive_read_data(a, data.data(), data.size());
      (*contents)[name] = data;
    }
  }
  archive_read_free(a);
  std::sort(out.begin(), out.end());
  return out;
}

// A log folder, a home with crash reports and a headless opener.
struct Reporting {
  test::TempDir dir;
  fs::path logs = dir / "logs";
  fs::path home = dir / "home";
  fs::path reports = home / "Library/Logs/DiagnosticReports";
  fs::path temp = dir / "tmp";
  shell::headless::HeadlessBuilder builder;
  std::shared_ptr<shell::headless::HeadlessApp> app;
  Reporting() {
    fs::create_directories(logs);
    fs::create_directories(reports);
    fs::create_directories(temp);
    test::write_bytes(logs / "main.log", "line\n");
    test::write_bytes(logs / "main-2026-02-28.log", "older\n");
    test::write_bytes(dir / "secret.txt", "not for the bundle");
    fs::create_symlink(dir / "secret.txt", logs / "link.log");
    builder.build({});
    app = builder.app();
  }
  ~Reporting() { app->shutdown(); }
  void crash_report(const std::string& name, int age_minutes, const std::string& content = "{}\n{}") {
    test::write_bytes(reports / name, content);
    fs::last_write_time(reports / name, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
  }
  ReportInputs inputs() {
    ReportInputs in;
    in.log_dir = logs;
    in.home_dir = home;
    in.temp_dir = temp;
    in.app_version = "1.10.0";
    in.os_version = "6.1";
    in.started = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 14h + 5min + 9s;
    return in;
  }
  std::vector<std::string> temp_entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(temp)) out.push_back(fs::relative(e.path(), temp).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SupportReport, BundlesLogsAndTheFiveNewestCrashReports) {
  test::LogRecorder logs;
  Reporting r;
  for (int i = 1; i <= 7; ++i) r.crash_report("tervo-" + std::to_string(i) + ".ips", i * 10);
  r.crash_report("Tervo-2026-03-01.ips", 1);
  r.crash_report("tervo-2026-03-01.crash", 1);
  fs::create_symlink(r.dir / "secret.txt", r.reports / "tervo-0.ips");
  const auto archive = report_bug(*r.app, r.inputs());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->filename(), "tervo-logs-2026-03-01T14-05-09.zip");
  EXPECT_EQ(test::mode_of(archive->parent_path()), 0700u);

  std::map<std::string, std::string> contents;
  EXPECT_EQ(zip_entries(*archive, &contents),
            (std::vector<std::string>{"README.txt", "crashes/", "crashes/SUMMARY.txt", "crashes/tervo-1.ips",
                                      "crashes/tervo-2.ips", "crashes/tervo-3.ips", "crashes/tervo-4.ips",
                                      "crashes/tervo-5.ips", "main-2026-02-28.log", "main.log"}));
  EXPECT_EQ(contents["README.txt"], kReadme);
  const std::string& summary = contents["crashes/SUMMARY.txt"];
  EXPECT_TRUE(summary.starts_with("Crash summary\n=============\n"));
  EXPECT_LT(summary.find("tervo-1.ips\n"), summary.find("tervo-5.ips\n"));
  // README.txt stays in the log folder; nothing else is left there.
  EXPECT_EQ(test::read_bytes(r.logs / "README.txt"), kReadme);
  EXPECT_FALSE(fs::exists(r.logs / "crashes"));
  EXPECT_EQ(r.temp_entries(), (std::vector<std::string>{archive->parent_path().filename().string(),
                                                        fs::relative(*archive, r.temp).string()}));

  const auto opened = r.app->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "reveal:" + fs::canonical(*archive).string());
  EXPECT_EQ(opened[1], "url:" + mailto_url("tervo-logs-2026-03-01T14-05-09.zip", "1.10.0", "6.1"));
  EXPECT_TRUE(logs.has("INFO tervo_lib::support support.crashes.collected count=5"));
  EXPECT_TRUE(logs.has("INFO tervo_lib::support support.report.prepared filename=tervo-logs-2026-03-01T14-05-09.zip"));
}

TEST(SupportReport, WithoutCrashReportsTheBundleHoldsTheLogs) {
  test::LogRecorder logs;
  Reporting r;
  auto in = r.inputs();
  in.home_dir.reset();
  const auto archive = report_bug(*r.app, in);
  ASSERT_TRUE(archive);
  EXPECT_EQ(zip_entries(*archive), (std::vector<std::string>{"README.txt", "main-2026-02-28.log", "main.log"}));
  EXPECT_TRUE(logs.messages_starting("support.crashes.").empty());
}

TEST(SupportReport, AFailedArchiveOpensTheLogFolderInstead) {
  test::LogRecorder logs;
  Reporting r;
  r.crash_report("tervo-1.ips", 1);
  auto in = r.inputs();
  in.zip_program = "/bin/false";
  EXPECT_FALSE(report_bug(*r.app, in));
  EXPECT_EQ(r.app->opened(), (std::vector<std::string>{"path:" + r.logs.string()}));
  EXPECT_TRUE(r.temp_entries().empty());
  EXPECT_FALSE(fs::exists(r.logs / "crashes"));
  EXPECT_TRUE(logs.has("WARN tervo_lib::support support.report.zip-failed: zip exited exit status: 1"));
  in.zip_program = r.dir / "no-such-zip";
  r.app->set_opener_failure("no file manager");
  EXPECT_FALSE(report_bug(*r.app, in));
  EXPECT_EQ(logs.messages_starting("support.report.fallback-failed: no file manager").size(), 1u);
}

TEST(SupportReport, ContactOpensAnEmptyMessage) {
  test::LogRecorder logs;
  Reporting r;
  contact_support(*r.app);
  EXPECT_EQ(r.app->opened(), (std::vector<std::string>{"url:mailto:support@tervo.app"}));
  EXPECT_TRUE(logs.has("INFO tervo_lib::support support.contact.opened"));
  r.app->set_opener_failure("no mail program");
  contact_support(*r.app);
  EXPECT_TRUE(logs.has("WARN tervo_lib::support support.contact.failed: no mail program"));
}

}  // namespace
}  // namespace tervo::support
