// A private X server for the backend's tests: Xvfb on a display number it
// picks itself, optionally with openbox as window manager, and outside
// clients (xclip, xdotool) run with argv on that display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/patience.h"

namespace tervo::test {

// Whether a program is found on PATH.
bool have_program(const std::string& name);

// The outcome of a finished client.
struct RunResult {
  int status = -1;  // exit status, -1 when it did not end normally or in time
  std::string out;  // its standard output
};

class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb (and openbox when asked); an error text when it failed.
  std::optional<std::string> start(bool window_manager);
  // ":<n>"
  const std::string& display() const { return display_; }
  // Ends the window manager and the server, as a session's end does.
  void shut_down();

  // Runs a client to its end (killed after the deadline), feeding `input`.
  RunResult run(const std::vector<std::string>& argv, const std::string& input = {},
                std::chrono::milliseconds deadline = kPatience) const;

 private:
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

// Polls `ready` every 10 ms until it holds or the deadline passes.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds deadline = kPatience);

// An outside owner of CLIPBOARD that offers exactly the given targets (what
// xclip cannot: several at once), served from a thread of its own.
class RawOwner {
 public:
  RawOwner(const std::string& display, std::vector<std::pair<std::string, std::string>> offers);
  ~RawOwner();
  RawOwner(const RawOwner&) = delete;
  RawOwner& operator=(const RawOwner&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A test window of this process, with WM_CLASS, _NET_WM_NAME, _NET_WM_PID
// and a _NET_WM_ICON of a 16 x 16 red and a 32 x 32 blue square, mapped
// and activated through the window manager (xdotool).
class TestWindow {
 public:
  TestWindow(const XServer& x, std::string title, std::string instance, std::string klass);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  bool activate() const;
  unsigned long id() const { return window_; }

 private:
  const XServer& x_;
  void* dpy_ = nullptr;
  unsigned long window_ = 0;
};

// A fixture with a private X server; skipped when Xvfb or the clients are
// not installed.
class XServerTest : public ::testing::Test {
 protected:
  virtual bool wants_window_manager() const { return false; }
  void SetUp() override;
  XServer x;
};

}  // namespace tervo::test
