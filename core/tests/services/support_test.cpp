/*
 * Checks the bug report from its text parts to the finished zip. Coredump entries of the journal
 * become CrashReports, and report_bug packs them with the logs and a README, reveals the archive
 * and then opens a prepared mail. If zipping fails, it opens the log folder instead. The fixture
 * lays out a log and a temp folder in a scratch directory, and a headless application records what
 * would have been opened.
 */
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
  // Two digits per byte keep leading zeros, so the 32 bytes give 64 characters.
  for (unsigned char b : hash) out += fmt::format("{:02x}", b);
  return out;
}

TEST(Support, TheReadmeIsFixed) {
  EXPECT_EQ(kReadme.size(), 2145u);
  EXPECT_EQ(std::count(kReadme.begin(), kReadme.end(), '\n'), 50);
  EXPECT_TRUE(kReadme.starts_with("Tervo log bundle\n================\n\n"));
  EXPECT_TRUE(kReadme.ends_with("attaching to your email.\n"));
  // Linux words only.
  for (std::string_view mac : {"macOS", "Finder", "Library", ".ips", "launchd", "/Users/"})
    EXPECT_EQ(kReadme.find(mac), std::string_view::npos) << mac;
  // The hash pins the whole text, so an edit of the README must update it here, along with the
  // size and line count above when they change.
  EXPECT_EQ(sha256_hex(kReadme), "620e066dbadbd28cd24c860a1b31ff3f47e59a7ab151fd4b4154a2fc423130b0");
}

TEST(Support, ArchiveNameMailAndEncoding) {
  // The tests run with TZ=UTC.
  const auto at = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 14h + 5min + 9s + 700ms;
  // The 700 ms are cut off, not rounded up to second 10, and the time is written with dashes in
  // place of colons.
  EXPECT_EQ(archive_name(at), "tervo-logs-2026-03-01T14-05-09.zip");

  EXPECT_EQ(encode_uri_component("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(encode_uri_component("a b&c"), "a%20b%26c");
  // Escapes work on UTF-8 bytes, not characters: one letter of two bytes becomes two escapes.
  EXPECT_EQ(encode_uri_component("\xC3\xBC"), "%C3%BC");
  EXPECT_EQ(encode_uri_component("\n\xC2\xB7/?#+="), "%0A%C2%B7%2F%3F%23%2B%3D");

  const std::string body = mail_body("tervo-logs-2026-03-01T14-05-09.zip", "1.10.0", "Debian GNU/Linux 12, kernel 6.1");
  EXPECT_EQ(
      body,
      "What happened?\n\n\nWhat did you expect to happen?\n\n\nSteps to reproduce (if known):\n\n\n"
      "--------------\nAttach: tervo-logs-2026-03-01T14-05-09.zip\n(we've shown it in your file manager for you)\n\n"
      "Tervo 1.10.0 \xC2\xB7 Engine 2.6.0 \xC2\xB7 OS Debian GNU/Linux 12, kernel 6.1");
  // The subject and body are encoded on their own, so an "&" or line break in the body can't end
  // the field early.
  EXPECT_EQ(mailto_url("a.zip", "1.10.0", "6.1"), "mailto:support@tervo.app?subject=Tervo%20bug%20report&body=" +
                                                      encode_uri_component(mail_body("a.zip", "1.10.0", "6.1")));
  EXPECT_FALSE(running_os_version().empty());
}

TEST(Support, TheSystemIsTheDistributionWithItsKernel) {
  struct Case {
    std::string os_release;
    std::string kernel;
    std::string shown;
  };
  // PRETTY_NAME wins, then NAME with VERSION_ID if there is one, then plain "Linux". Quotes are
  // removed and escapes resolved, a key must match in full (PRETTY_NAMEX doesn't count), and an
  // empty kernel drops the ", kernel" part.
  for (const Case& c : std::vector<Case>{
           {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
            "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"},
           {"NAME=Fedora\nVERSION_ID=40\n", "6.8.5", "Fedora 40, kernel 6.8.5"},
           {"NAME='Arch Linux'\n", "6.9.1-arch1", "Arch Linux, kernel 6.9.1-arch1"},
           {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "6.1", "Say \"hi\", kernel 6.1"},
           {"PRETTY_NAMEX=no\n", "6.1", "Linux, kernel 6.1"},
           {"", "", "Linux"},
       })
    EXPECT_EQ(os_version_text(c.os_release, c.kernel), c.shown) << c.os_release;
}

// One journal entry of systemd-coredump as journalctl prints it.
std::string coredump_entry(const std::string& pid, const std::string& micros, const std::string& thread) {
  // The \n in these raw strings stay as JSON escapes, so an entry is a single line as the reader
  // expects. The last piece needs the x delimiter because its text contains a parenthesis followed
  // by a quote, which would end a plain raw string.
  return R"({"__REALTIME_TIMESTAMP":")" + micros + R"(","COREDUMP_TIMESTAMP":")" + micros + R"(","COREDUMP_PID":")" +
         pid + R"(","COREDUMP_SIGNAL_NAME":"SIGSEGV","COREDUMP_SIGNAL":"11","COREDUMP_COMM":")" + thread +
         R"(","COREDUMP_EXE":"/opt/tervo/tervo","MESSAGE":"Process )" + pid +
         R"( (tervo) of user 1000 dumped core.\n\nStack trace of thread )" + pid +
         R"x(:\n#0  0x0000 raise (libc.so.6 + 0x1)"})x";
}

TEST(Support, CrashReportsComeFromTheJournalsCoredumpEntries) {
  // Four lines, two reports: the one that isn't JSON and the one whose MESSAGE is no string are
  // skipped. The last line has an odd pid and timestamp but a readable message, so it is kept.
  const std::string lines =
      coredump_entry("4242", "1772373909000000", "tervo-clipboard") + "\n" + "not json\n" +
      R"({"COREDUMP_PID":"7","MESSAGE":{"binary":true}})" + "\n" +
      R"({"COREDUMP_PID":"../x","MESSAGE":"Process 8 dumped core.","COREDUMP_TIMESTAMP":"soon"})" + "\n";
  const auto reports = crash_reports_from_journal(lines);
  ASSERT_EQ(reports.size(), 2u);
  // The name joins the timestamp in microseconds with the pid; the same timestamp gives the
  // 14:05:09 UTC in the summary.
  EXPECT_EQ(reports[0].name, "coredump-1772373909000000-4242.txt");
  EXPECT_EQ(reports[0].summary,
            "coredump-1772373909000000-4242.txt\n  captured:  2026-03-01 14:05:09 UTC\n  signal:    SIGSEGV\n"
            "  thread:    tervo-clipboard\n\n");
  EXPECT_EQ(
      reports[0].text,
      "Executable: /opt/tervo/tervo\nProcess:    4242\nCaptured:   2026-03-01 14:05:09 UTC\nSignal:     SIGSEGV\n"
      "Thread:     tervo-clipboard\n\nProcess 4242 (tervo) of user 1000 dumped core.\n\nStack trace of thread 4242:\n"
      "#0  0x0000 raise (libc.so.6 + 0x1)\n");
  // A name never carries a path: unsafe characters become "_".
  EXPECT_EQ(reports[1].name, "coredump-soon-___x.txt");
  EXPECT_EQ(reports[1].summary,
            "coredump-soon-___x.txt\n  captured:  unknown\n  signal:    unknown\n  thread:    unnamed\n\n");
  // At most five, in the journal's order.
  std::string many;
  // The pids run from 100 to 106; keeping the first five ends the list at 104.
  for (int i = 0; i < 7; ++i) many += coredump_entry(std::to_string(100 + i), "1772373909000000", "tervo") + "\n";
  const auto five = crash_reports_from_journal(many);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five.back().name, "coredump-1772373909000000-104.txt");
}

// journalctl is run with an argument list that asks only for this
// program's coredump entries and their safe fields; a journal that cannot
// be read gives none.
TEST(Support, TheJournalIsAskedForThisProgramsCoredumpsOnly) {
  test::TempDir dir;
  const fs::path args = dir / "args";
  const fs::path fake = dir / "journalctl";
  test::write_bytes(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\ncat <<'EOF'\n" +
                              coredump_entry("9", "1772373909000000", "tervo") + "\nEOF\n");
  fs::permissions(fake, fs::perms::owner_all);
  const auto reports = journal_crash_reports(fake, "/opt/tervo/tervo");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].name, "coredump-1772373909000000-9.txt");
  const std::string asked = test::read_bytes(args);
  // The line break after each argument makes the match reach its end, so --lines=50 wouldn't pass
  // for --lines=5.
  for (std::string_view arg : {"--output=json\n", "--reverse\n", "--lines=5\n",
                               "MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1\n", "COREDUMP_EXE=/opt/tervo/tervo\n"})
    EXPECT_NE(asked.find(arg), std::string::npos) << arg;
  EXPECT_NE(asked.find("--output-fields=MESSAGE,"), std::string::npos);
  // These would bring the environment, command line, memory maps or open files of the crashed
  // process into a report.
  for (std::string_view never : {"ENVIRON", "CMDLINE", "PROC_MAPS", "OPEN_FDS"})
    EXPECT_EQ(asked.find(never), std::string::npos) << never;

  // A program that exits with 1 and one that doesn't exist both give an empty list, not an error.
  test::write_bytes(dir / "failing", "#!/bin/sh\necho 'No journal files were found.' >&2\nexit 1\n");
  fs::permissions(dir / "failing", fs::perms::owner_all);
  EXPECT_TRUE(journal_crash_reports(dir / "failing", "/opt/tervo/tervo").empty());
  EXPECT_TRUE(journal_crash_reports(dir / "no-such-journalctl", "/opt/tervo/tervo").empty());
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
    // Entries may be stored with a leading "./"; dropping it makes the names comparable.
    if (name.starts_with("./")) name = name.substr(2);
    out.push_back(name);
    // Directories such as "crashes/" appear in the returned names but get no contents.
    if (contents && archive_entry_filetype(entry) == AE_IFREG) {
      std::string data(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
      archive_read_data(a, data.data(), data.size());
      (*contents)[name] = data;
    }
  }
  archive_read_free(a);
  // Sorted so that the expected lists don't depend on the order in which the archive was written.
  std::sort(out.begin(), out.end());
  return out;
}

// A log folder, the journal's crash reports and a headless opener.
struct Reporting {
  // Declared first because logs and temp are built from it, and so destroyed last.
  test::TempDir dir;
  fs::path logs = dir / "logs";
  std::vector<CrashReport> reports;
  fs::path temp = dir / "tmp";
  shell::headless::HeadlessBuilder builder;
  std::shared_ptr<shell::headless::HeadlessApp> app;
  Reporting() {
    fs::create_directories(logs);
    fs::create_directories(temp);
    test::write_bytes(logs / "main.log", "line\n");
    test::write_bytes(logs / "main-2026-02-28.log", "older\n");
    test::write_bytes(dir / "secret.txt", "not for the bundle");
    // A link in the log folder that ends in .log but points outside it. The expected listings have
    // no link.log, so the bundle must leave links out.
    fs::create_symlink(dir / "secret.txt", logs / "link.log");
    builder.build({});
    app = builder.app();
  }
  ~Reporting() { app->shutdown(); }
  void crash_report(const std::string& pid) {
    // Goes through the real journal parser, so names and texts have the form report_bug gets in
    // use; at(0) throws if the entry was refused.
    reports.push_back(crash_reports_from_journal(coredump_entry(pid, "1772373909000000", "tervo")).at(0));
  }
  ReportInputs inputs() {
    ReportInputs in;
    in.log_dir = logs;
    // Reads the fixture's list when called and holds a pointer to the fixture, so the inputs must
    // not outlive it.
    in.crash_reports = [this] { return reports; };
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
  for (int i = 1; i <= 5; ++i) r.crash_report(std::to_string(i));
  const auto archive = report_bug(*r.app, r.inputs());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->filename(), "tervo-logs-2026-03-01T14-05-09.zip");
  // Only the owner may enter the archive's directory, as logs and crash reports are private.
  EXPECT_EQ(test::mode_of(archive->parent_path()), 0700u);

  std::map<std::string, std::string> contents;
  EXPECT_EQ(
      zip_entries(*archive, &contents),
      (std::vector<std::string>{"README.txt", "crashes/", "crashes/SUMMARY.txt",
                                "crashes/coredump-1772373909000000-1.txt", "crashes/coredump-1772373909000000-2.txt",
                                "crashes/coredump-1772373909000000-3.txt", "crashes/coredump-1772373909000000-4.txt",
                                "crashes/coredump-1772373909000000-5.txt", "main-2026-02-28.log", "main.log"}));
  EXPECT_EQ(contents["README.txt"], kReadme);
  const std::string& summary = contents["crashes/SUMMARY.txt"];
  EXPECT_TRUE(summary.starts_with("Crash summary\n=============\n"));
  // The summary lists the reports in the order they were handed over.
  EXPECT_LT(summary.find("coredump-1772373909000000-1.txt\n"), summary.find("coredump-1772373909000000-5.txt\n"));
  EXPECT_EQ(contents["crashes/coredump-1772373909000000-1.txt"], r.reports[0].text);
  // README.txt stays in the log folder; nothing else is left there.
  EXPECT_EQ(test::read_bytes(r.logs / "README.txt"), kReadme);
  EXPECT_FALSE(fs::exists(r.logs / "crashes"));
  // The temp folder holds the archive and its directory and no other leftovers.
  EXPECT_EQ(r.temp_entries(), (std::vector<std::string>{archive->parent_path().filename().string(),
                                                        fs::relative(*archive, r.temp).string()}));

  const auto opened = r.app->opened();
  ASSERT_EQ(opened.size(), 2u);
  // The file is revealed before the mail opens, so the user has it at hand when the text asks to
  // attach it.
  EXPECT_EQ(opened[0], "reveal:" + fs::canonical(*archive).string());
  EXPECT_EQ(opened[1], "url:" + mailto_url("tervo-logs-2026-03-01T14-05-09.zip", "1.10.0", "6.1"));
  EXPECT_TRUE(logs.has("INFO tervo_lib::support support.crashes.collected count=5"));
  EXPECT_TRUE(logs.has("INFO tervo_lib::support support.report.prepared filename=tervo-logs-2026-03-01T14-05-09.zip"));
}

TEST(SupportReport, WithoutCrashReportsTheBundleHoldsTheLogs) {
  test::LogRecorder logs;
  Reporting r;
  auto in = r.inputs();
  // An empty function stands for no source of crash reports: no crashes folder is packed and
  // nothing about crashes is logged.
  in.crash_reports = nullptr;
  const auto archive = report_bug(*r.app, in);
  ASSERT_TRUE(archive);
  EXPECT_EQ(zip_entries(*archive), (std::vector<std::string>{"README.txt", "main-2026-02-28.log", "main.log"}));
  EXPECT_TRUE(logs.messages_starting("support.crashes.").empty());
}

TEST(SupportReport, AFailedArchiveOpensTheLogFolderInstead) {
  test::LogRecorder logs;
  Reporting r;
  r.crash_report("1");
  auto in = r.inputs();
  // /bin/false exits with 1 and writes nothing, which is the plainest way to make the zip step
  // fail.
  in.zip_program = "/bin/false";
  EXPECT_FALSE(report_bug(*r.app, in));
  EXPECT_EQ(r.app->opened(), (std::vector<std::string>{"path:" + r.logs.string()}));
  // After a failure the temp directory and the crashes folder are removed too.
  EXPECT_TRUE(r.temp_entries().empty());
  EXPECT_FALSE(fs::exists(r.logs / "crashes"));
  EXPECT_TRUE(logs.has("WARN tervo_lib::support support.report.zip-failed: zip exited exit status: 1"));
  // Now the program can't even start and the opener fails as well; report_bug still returns
  // without an archive and logs the failed fallback.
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
  // contact_support returns nothing, so a failing opener shows up in the log alone.
  r.app->set_opener_failure("no mail program");
  contact_support(*r.app);
  EXPECT_TRUE(logs.has("WARN tervo_lib::support support.contact.failed: no mail program"));
}

}  // namespace
}  // namespace tervo::support
