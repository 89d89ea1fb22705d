// Reaching the maker's support by e-mail; nothing is sent by the program.
//
// A bug report writes README.txt into the log folder, copies the log folder
// (regular files only) and up to five of the program's newest crash reports
// with a short digest into a fresh private folder under the temporary
// folder, zips it there as "tervo-logs-<local time>.zip" with the system's
// zip (an argument list, never a shell), shows the archive in the file
// manager and opens a prepared mail message that names it. Every step that
// fails is logged and the work goes on where it can.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/include/app.h"

namespace tervo::support {

inline constexpr std::string_view kSupportEmail = "support@tervo.app";

// The fixed README.txt of every bundle (51 lines).
extern const std::string_view kReadme;

struct ReportInputs {
  std::filesystem::path log_dir;
  std::optional<std::filesystem::path> home_dir;  // none: no crash reports
  std::filesystem::path temp_dir;
  std::string app_version;
  std::string os_version;  // "6.1", "6.1.12"
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
  std::filesystem::path zip_program = "/usr/bin/zip";
};

// Builds the bundle, reveals it and opens the mail message; the archive's
// path when it was made.
std::optional<std::filesystem::path> report_bug(shell::App& app, const ReportInputs& inputs);

// The app_report_bug body: the running versions and the present time.
void report_bug(shell::App& app, const std::filesystem::path& log_dir,
                const std::optional<std::filesystem::path>& home_dir, const std::filesystem::path& temp_dir);

// The app_contact_support body: an empty message to the support address.
void contact_support(shell::App& app);

// The SUMMARY.txt entry of one crash report: its name, then the captured
// time, exception type, crashed thread and "asi" lines, or the unreadable
// line; then an empty line.
std::string summarize_crash_report(std::string_view file_name, std::string_view content);

// The ECMAScript encodeURIComponent over the UTF-8 bytes.
std::string encode_uri_component(std::string_view text);

// The mail message's body (no line feed after the last line).
std::string mail_body(std::string_view archive_name, std::string_view app_version, std::string_view os_version);
// "mailto:<address>?subject=...&body=...".
std::string mailto_url(std::string_view archive_name, std::string_view app_version, std::string_view os_version);

// "major.minor", or "major.minor.patch" when the patch is not 0.
std::string os_version_text(unsigned major, unsigned minor, unsigned patch);
// The running kernel's version in that form.
std::string running_os_version();

// "tervo-logs-<%Y-%m-%dT%H-%M-%S local>.zip".
std::string archive_name(std::chrono::system_clock::time_point at);

}  // namespace tervo::support
