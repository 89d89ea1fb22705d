// The windows' companions over the paste side's own records: the front
// application's record and activation, the popup's session and cache, the
// paste stack and the shortcut registry. Registered once at start-up.
#pragma once

#include <memory>

#include "core/src/windows/windows.h"

namespace tervo::windows {

class PasteCompanions final : public Companions {
 public:
  explicit PasteCompanions(std::weak_ptr<shell::App> app) : app_(std::move(app)) {}

  std::optional<Captured> capture_target() override;
  std::optional<dto::RawWindowInfo> last_frontmost_target() override;
  std::optional<int> last_frontmost_pid() override;
  void remember_frontmost(int pid, const dto::RawWindowInfo& info, std::optional<std::uint64_t> window) override;
  void activate_pid(int pid) override;
  void window_shown() override;
  bool program_active() override;
  std::optional<int> frontmost_pid() override;
  void hand_front_back(std::optional<int> pid) override;
  bool take_popup_visible() override;
  void keep_popup_restore(bool was_visible) override;
  void forget_popup_chain() override;
  void emit_popup_dismissed() override;
  bool stack_was_key_at_popup() override;
  void set_stack_open(bool open) override;
  void toggle_stack_open() override;
  bool stack_open() override;
  bool popup_handing_back() override;
  std::optional<std::string> registered_accelerator(std::string_view key) override;

 private:
  std::weak_ptr<shell::App> app_;
};

// Registers the companions as the application's.
void install_paste_companions(shell::App& app);

}  // namespace tervo::windows
