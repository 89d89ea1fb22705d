// Whether the separate clipboard application Paste is installed and running:
// by default it opens on the chord Smart Paste uses too.
#pragma once

#include <functional>

#include "base/json.h"
#include "shell/include/app.h"

namespace tervo::paste_app {

struct PasteAppStatus {
  bool installed = false;
  bool running = false;
  // {"installed", "running"}, in that order.
  json::Value to_json() const;
  friend bool operator==(const PasteAppStatus&, const PasteAppStatus&) = default;
};

// The platform's two tests, managed by the program; a missing test answers
// false. Calls may come from any thread.
class PasteAppProbe {
 public:
  PasteAppProbe(std::function<bool()> installed, std::function<bool()> running)
      : installed_(std::move(installed)), running_(std::move(running)) {}
  PasteAppStatus status() const;

 private:
  std::function<bool()> installed_;
  std::function<bool()> running_;
};

// The status through the app's managed probe; both false without one.
PasteAppStatus status(shell::App& app);

}  // namespace tervo::paste_app
