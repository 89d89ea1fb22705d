// The GTK shell's test fixture: one private X server (and session bus) for
// the test program, a probe page, and a built shell per test; the desktop
// run adds private data and configuration folders with a recording
// application.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/tests/patience.h"
#include "core/src/app/embedded_assets.h"
#include "shell/common/labels.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/tests/bus_stand_ins.h"

extern char** environ;

namespace tervo::shell::gtk::fixture {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long a test waits for the page, the toolkit or the bus.
constexpr auto kDeadline = ::tervo::test::kPatience;

// One private X server for the whole test program (GTK opens its display
// once per process).
class Xvfb {
 public:
  static Xvfb& instance() {
    static Xvfb server;
    return server;
  }
  bool running() const { return pid_ > 0; }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  Xvfb() {
    const char* binary = "/usr/bin/Xvfb";
    if (::access(binary, X_OK) != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    const char* argv[] = {binary,        "-displayfd", fd_text.c_str(), "-screen",  "0",
                          "1024x768x24", "-nolisten",  "tcp",           "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, binary, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return;
    }
    pid_ = pid;
    // Xvfb writes the display number it chose once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    // The desktop's bus services are the tests' own stand-ins.
    if (!bus_.address().empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  pid_t pid_ = -1;
  test::PrivateBus bus_;
};

inline std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The probe page: it asks for the version, listens to "probe:ping", loads a
// tervo: image and tries an inline script, which the policy must stop.
constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Tervo</title>
<script src="/assets/probe-0a1b2c3d.js"></script></head>
<body style="margin:0;background:#1f6feb">
<div id="root" style="width:100%;height:100vh;background:#1f6feb"></div>
<img id="icon" src="tervo://icon/probe">
<script>window.inlineRan = true;</script>
</body></html>)";

constexpr const char* kProbe = R"(
window.probe = { version: null, events: [], listening: false, listenError: null, failed: null, unknown: null };
__SHELL__.core.invoke("app_get_version").then(function (v) { probe.version = v; });
__SHELL__.core.invoke("fail_me", { why: "test" }).catch(function (e) { probe.failed = e; });
__SHELL__.core.invoke("nope").catch(function (e) { probe.unknown = e; });
probe.keys = [];
addEventListener("keydown", function (e) { probe.keys.push(e.key + (e.metaKey ? "+meta" : "")); });
__SHELL__.event.listen("probe:ping", function (e) { probe.events.push(e.payload); })
  .then(function () { probe.listening = true; }, function (e) { probe.listenError = e; });
)";

struct TestPage {
  TestPage() {
    plain = {{"/assets/probe-0a1b2c3d.js", kProbe}, {"/index.html", kIndex}};
    for (const auto& [key, bytes] : plain) compressed.push_back(brotli(bytes));
    for (std::size_t i = 0; i < plain.size(); ++i) {
      assets.push_back(Asset{plain[i].first, compressed[i], plain[i].second.size()});
    }
    hashes = {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
  }
  AssetTable table() const { return AssetTable{assets, hashes, {}}; }
  std::vector<std::pair<std::string, std::string>> plain;
  std::vector<std::string> compressed;
  std::vector<Asset> assets;
  std::vector<std::string_view> hashes;
};

inline Context test_context(const TestPage& page) {
  Context context;
  context.package.product_name = "Tervo";
  context.package.identifier = "app.tervo.desktop";
  context.package.version = *SemVer::parse("1.10.0");
  context.csp_production = {{"default-src", "'none'"},
                            {"img-src", "'self' tervo: data:"},
                            {"script-src", "'self'"},
                            {"style-src", "'self' 'unsafe-inline'"}};
  // Every window of the program may listen and drag; no other.
  std::vector<std::string> windows;
  for (const labels::Label& entry : labels::all()) windows.emplace_back(entry.label);
  context.access = {
      {"default:events", windows, {"event.listen", "event.unlisten", "event.emit", "event.emit_to"}, true},
      {"default:drag", windows, {"window.start_dragging"}, true}};
  context.assets = page.table();
  return context;
}

class GtkShellTest : public ::testing::Test {
 protected:
  // A fresh, bare app in place of the fixture's, its run events kept in `runs`.
  void restart_recording(std::vector<RunEvent::Kind>& runs) {
    app->shutdown();
    app.reset();
    auto builder = make_builder(Options{test_context(page), runtime, false, nullptr});
    auto built = builder->build(AppConfig{"app.tervo.desktop", "Tervo", "1.10.0"});
    ASSERT_TRUE(built.has_value());
    app = std::dynamic_pointer_cast<GtkApp>(*built);
    ASSERT_TRUE(app->start([&runs](App&, const RunEvent& e) { runs.push_back(e.kind); }).has_value());
  }

  void SetUp() override {
    if (!Xvfb::instance().running()) GTEST_SKIP() << "Xvfb is not installed";
    runtime = fs::temp_directory_path() / ("tervo-gtk-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

    auto builder = make_builder(Options{make_context(), runtime, false, nullptr});
    builder->invoke_handler([this](App& app, Invocation&& call) {
      calls.push_back(call.label + ":" + call.command);
      if (answer(call)) return true;
      if (call.command == "app_get_version") {
        call.resolver.resolve(json::Value(json::Object{{"app", app.config().version}, {"engine", "2.6.0"}}));
        return true;
      }
      if (call.command == "fail_me") {
        call.resolver.reject(json::Value(json::Object{{"code", "not-found"}, {"message", "no such item"}}));
        return true;
      }
      return false;
    });
    builder->register_asynchronous_uri_scheme_protocol(
        "tervo", [this](App&, const UriRequest& request, UriResponder responder) {
          scheme_requests.push_back(request.label + " " + request.method + " " + request.uri);
          // Answered from another thread, as the core's scheme handler does.
          std::thread([responder] {
            responder.respond(UriResponse{200,
                                          {{"Content-Type", "image/svg+xml"}},
                                          R"(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"></svg>)",
                                          nullptr});
          }).detach();
        });
    builder->on_menu_event([this](App&, const MenuEvent& event) { menu_events.push_back(event.id); });
    builder->on_page_load([this](App&, const PageLoadEvent& event) {
      if (event.kind == PageLoadEvent::Kind::Started) loads.push_back(event.label + " " + event.url);
    });
    auto built = builder->build(AppConfig{"app.tervo.desktop", "Tervo", "1.10.0"});
    ASSERT_TRUE(built.has_value()) << built.error().message;
    app = std::dynamic_pointer_cast<GtkApp>(*built);
    ASSERT_TRUE(app);
    auto started = app->start({});
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }

  // The context the shell is built with, and the fixture's own answers to
  // commands (true when answered).
  virtual Context make_context() { return test_context(page); }
  virtual bool answer(Invocation&) { return false; }

  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    std::error_code ec;
    fs::remove_all(runtime, ec);
  }

  std::shared_ptr<Window> open(const std::string& label) {
    WindowConfig config;
    config.label = label;
    config.url = "index.html?surface=" + label;
    config.inner_size = {320, 240};
    auto window = app->create_window(config);
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
    return window.value_or(nullptr);
  }

  // Waits until the expression's JSON value is `expected`; the last value seen.
  std::string wait_js(const std::string& label, const std::string& expression, const std::string& expected) {
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      last = app->evaluate(label, expression, kDeadline).value_or("<none>");
      if (last == expected) return last;
      app->pump_until([] { return false; }, 20ms);
    }
    return last;
  }

  TestPage page;
  fs::path runtime;
  std::shared_ptr<GtkApp> app;
  std::vector<std::string> calls;
  std::vector<std::string> scheme_requests;
  std::vector<std::string> loads;
  std::vector<std::string> menu_events;
};

// One real run of the desktop side of a save and an open: the save dialog
// answered in the program, the text written where it points, and the file
// opened with the default application of its type, which a test desktop
// entry in a private data folder provides (a script that records its
// arguments). GIO reads the data and configuration folders once per process,
// so they are set before the shell starts.
class DesktopRunTest : public GtkShellTest {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("tervo-desktop-run-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "data/applications");
    fs::create_directories(home / "config");
    fs::create_directories(home / "saved");
    record = home / "argv.txt";
    const fs::path script = home / "record-argv.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (home / "argv.tmp").string() << "\"\nmv \""
                          << (home / "argv.tmp").string() << "\" \"" << record.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(home / "data/applications/tervo-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %f\nMimeType=text/plain;\nNoDisplay=true\n";
    std::ofstream(home / "config/mimeapps.list") << "[Default Applications]\ntext/plain=tervo-test-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    GtkShellTest::SetUp();
  }
  void TearDown() override {
    GtkShellTest::TearDown();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Answers the open save dialog with the folder `saved`; false while none is open.
  bool accept_save_dialog() {
    bool answered = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr && !answered; l = l->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(l->data), (home / "saved").c_str());
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
      answered = true;
    }
    g_list_free(toplevels);
    return answered;
  }

  fs::path home;
  fs::path record;
};

}  // namespace tervo::shell::gtk::fixture
