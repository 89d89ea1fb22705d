// Reaching the maker's support by e-mail; nothing is sent by the program.
//
// A bug report writes README.txt into the log folder, copies the log folder
// (regular files only) and up to five of the program's newest crash reports
// (systemd-coredump's journal entries for this executable, where the user
// may read them) with a short digest into a fresh private folder under the
// temporary folder, zips it there as "tervo-logs-<local time>.zip" with the system's
// zip (an argument list, never a shell), shows the archive in the file
// manager and opens a prepared mail message that names it. Every step that
// fails is logged and the work goes on where it can.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/include/app.h"

namespace tervo::support {

inline constexpr std::string_view kSupportEmail = "support@tervo.app";

// The fixed README.txt of every bundle (50 lines).
extern const std::string_view kReadme;

// One crash report as the bundle keeps it: its file name and text.
struct CrashReport {
  std::string name;
  std::string text;
  std::string summary;  // its SUMMARY.txt entry
  friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

// The newest crash reports of the program, newest first.
using CrashReports = std::function<std::vector<CrashReport>()>;

struct ReportInputs {
  std::filesystem::path log_dir;
  CrashReports crash_reports;  // none: no crash reports
  std::filesystem::path temp_dir;
  std::string app_version;
  std::string os_version;  // "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
  std::filesystem::path zip_program = "/usr/bin/zip";
};

// Builds the bundle, reveals it and opens the mail message; the archive's
// path when it was made.
std::optional<std::filesystem::path> report_bug(shell::App& app, const ReportInputs& inputs);

// The app_report_bug body: the running versions, the journal's crash
// reports of the running executable and the present time.
void report_bug(shell::App& app, const std::filesystem::path& log_dir, const std::filesystem::path& temp_dir);

// The app_contact_support body: an empty message to the support address.
void contact_support(shell::App& app);

// The crash reports in journalctl's JSON output (one entry a line, newest
// first): at most five, each with the fields a report may carry (never the
// environment, command line or memory maps). Lines that are not entries
// are skipped.
std::vector<CrashReport> crash_reports_from_journal(std::string_view json_lines);

// systemd-coredump's entries for `executable`, read with `journalctl` (an
// argument list, with a deadline); none when the journal cannot be read.
std::vector<CrashReport> journal_crash_reports(const std::filesystem::path& journalctl,
                                               const std::filesystem::path& executable,
                                               std::chrono::milliseconds deadline = std::chrono::seconds(10));

// The ECMAScript encodeURIComponent over the UTF-8 bytes.
std::string encode_uri_component(std::string_view text);

// The mail message's body (no line feed after the last line).
std::string mail_body(std::string_view archive_name, std::string_view app_version, std::string_view os_version);
// "mailto:<address>?subject=...&body=...".
std::string mailto_url(std::string_view archive_name, std::string_view app_version, std::string_view os_version);

// The distribution's name and version from an os-release text (PRETTY_NAME,
// else NAME and VERSION_ID), with the kernel release: "Debian GNU/Linux 12
// (bookworm), kernel 6.1.0-18-amd64"; "Linux, kernel ..." without one.
std::string os_version_text(std::string_view os_release, std::string_view kernel);
// The running system's, from /etc/os-release (else /usr/lib/os-release) and
// uname.
std::string running_os_version();

// "tervo-logs-<%Y-%m-%dT%H-%M-%S local>.zip".
std::string archive_name(std::chrono::system_clock::time_point at);

}  // namespace tervo::support
