// Whether the separate clipboard application Paste is installed and
// running: its default chord is Smart Paste's too. The desktop's answers
// are registered at start-up; without them both are false.
#pragma once

#include <functional>

#include "base/json.h"
#include "shell/include/app.h"

namespace tervo::paste_app {

struct Status {
  bool installed = false;
  bool running = false;
  // {"installed", "running"}.
  json::Value to_json() const;
  friend bool operator==(const Status&, const Status&) = default;
};

// The desktop's two questions.
struct Probe {
  std::function<bool()> installed;
  std::function<bool()> running;
};

Status status(shell::App& app);

}  // namespace tervo::paste_app
