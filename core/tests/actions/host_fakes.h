// Scripted services for the host actions and small item builders.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/actions/host_provider.h"
#include "core/src/actions/host_services.h"

namespace tervo::test {

// Records what the host actions asked for and answers from a script.
struct HostFakes {
  explicit HostFakes(std::filesystem::path dir) : data_dir(std::move(dir)) {}
  std::filesystem::path data_dir;
  std::optional<std::string> image_path;  // what image_path_lookup finds for every id
  // Handed back for every save request. While it is empty the dialog yields no path, so set it
  // before running an action that should write a file.
  std::optional<std::filesystem::path> save_answer;
  bool accessibility = true;
  // Stays in force for later pastes until a test replaces it.
  std::optional<HostError> paste_error;
  std::optional<HostError> open_error;
  actions::LocalClock clock{"Europe/Berlin", "en_US@calendar=gregorian", 2};

  std::vector<actions::SaveFileRequest> save_requests;
  std::vector<std::string> opened;  // "open:<path>", "reveal:<path>"
  std::vector<std::pair<dto::Surface, std::vector<std::filesystem::path>>> pasted;

  // The callbacks capture this object and read its fields when called, so a test can change an
  // answer after the registry is built. In return, the object must outlive the registry and stay
  // at the same address. data_dir is copied here, so changing it later does not reach deps already
  // handed out.
  actions::HostProviderDeps deps() {
    actions::HostProviderDeps d;
    d.data_dir = data_dir;
    d.image_path_lookup = [this](std::string_view) { return image_path; };
    d.save_file_dialog = [this](const actions::SaveFileRequest& r) {
      save_requests.push_back(r);
      return save_answer;
    };
    d.open_path = [this](const std::filesystem::path& p) -> std::expected<void, HostError> {
      // Recorded before the scripted error is returned, so a test can still find the staged path
      // after a failed open.
      opened.push_back("open:" + p.string());
      if (open_error) return std::unexpected(*open_error);
      return {};
    };
    d.reveal_item = [this](const std::filesystem::path& p) -> std::expected<void, HostError> {
      opened.push_back("reveal:" + p.string());
      return {};
    };
    // The real transcoder, not a scripted answer.
    d.transcode_png_to_jpeg = &actions::transcode_png_to_jpeg;
    d.paste_with_dismiss_handshake =
        [this](dto::Surface s, const std::vector<std::filesystem::path>& paths) -> std::expected<void, HostError> {
      pasted.emplace_back(s, paths);
      if (paste_error) return std::unexpected(*paste_error);
      return {};
    };
    d.accessibility_probe = [this] { return accessibility; };
    d.local_clock = [this] { return clock; };
    return d;
  }
};

// Ids are fixed per builder, so two items from the same one share an id.
inline dto::ClipboardItemDto text_item(std::string text, std::optional<std::string> source_file = std::nullopt) {
  dto::TextItem t;
  t.common.id = "T1";
  t.text = std::move(text);
  t.source_file_name = std::move(source_file);
  return dto::ClipboardItemDto{std::move(t)};
}

// The size is just what the item declares. No bytes are written, so a test can claim 10 MiB
// cheaply.
inline dto::ClipboardItemDto image_item(std::int64_t byte_size = 100) {
  dto::ImageItem i;
  i.common.id = "I1";
  i.mime_type = "image/png";
  i.byte_size = byte_size;
  return dto::ClipboardItemDto{std::move(i)};
}

inline dto::ClipboardItemDto files_item(std::vector<std::string> paths) {
  dto::FilesItem f;
  f.common.id = "F1";
  f.paths = std::move(paths);
  return dto::ClipboardItemDto{std::move(f)};
}

inline dto::ClipboardItemDto object_item(std::string text) {
  dto::ObjectItem o;
  o.common.id = "O1";
  o.text = std::move(text);
  return dto::ClipboardItemDto{std::move(o)};
}

}  // namespace tervo::test
