// The host action providers and the helpers they share.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "core/src/actions/host_provider.h"

namespace tervo::actions::host_providers {

using dto::ItemKind;
using Kind = HostActionProvider::Kind;

// The static texts and flags of one provider.
struct Static {
  std::string_view id;
  std::string_view catalog_label;
  std::string_view description;
  std::uint8_t category;
  Kind kind;
  bool reads_row;
  std::span<const ItemKind> applies_to;
};

// A provider whose static texts and flags come from one record.
class StaticProvider : public HostActionProvider {
 public:
  explicit StaticProvider(const Static& s) : s_(s) {}
  std::string_view id() const override { return s_.id; }
  std::string_view catalog_label() const override { return s_.catalog_label; }
  std::string_view description() const override { return s_.description; }
  std::uint8_t category() const override { return s_.category; }
  Kind kind() const override { return s_.kind; }
  bool reads_row() const override { return s_.reads_row; }
  std::span<const ItemKind> applies_to() const override { return s_.applies_to; }

 protected:
  // action-failed "<id>: <message>".
  HostError failure(std::string_view message) const;

 private:
  Static s_;
};

inline constexpr std::array<ItemKind, 1> kText{ItemKind::Text};
inline constexpr std::array<ItemKind, 1> kImage{ItemKind::Image};
inline constexpr std::array<ItemKind, 1> kFiles{ItemKind::Files};
inline constexpr std::array<ItemKind, 2> kTextObject{ItemKind::Text, ItemKind::Object};
inline constexpr std::array<ItemKind, 2> kTextFiles{ItemKind::Text, ItemKind::Files};
inline constexpr std::array<ItemKind, 2> kImageObject{ItemKind::Image, ItemKind::Object};
inline constexpr std::array<dto::Surface, 2> kBothSurfaces{dto::Surface::SmartPaste, dto::Surface::History};

// The stored image file of an item: data_dir/blobs.noindex/<name>, or none.
std::optional<std::filesystem::path> image_blob(const HostProviderDeps& deps, std::string_view item_id);
// Reads a whole stored file, never through a link in its place.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// The path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// Text and path actions, the local-time actions.
std::unique_ptr<HostActionProvider> make_to_data_url(const HostProviderDeps& deps);
std::unique_ptr<HostActionProvider> make_paths_as_text();
std::unique_ptr<HostActionProvider> make_single_path();
std::unique_ptr<HostActionProvider> make_file_contents();
std::unique_ptr<HostActionProvider> make_convert_to_local_time(const HostProviderDeps& deps);
std::unique_ptr<HostActionProvider> make_treat_as_local_time(const HostProviderDeps& deps);
// Save, open, reveal and paste-as-file actions.
std::unique_ptr<HostActionProvider> make_paste_as_text_file(const HostProviderDeps& deps, bool source_file);
std::unique_ptr<HostActionProvider> make_paste_as_image_file(const HostProviderDeps& deps, bool jpeg);
std::unique_ptr<HostActionProvider> make_save_as_text(const HostProviderDeps& deps, bool source_file);
std::unique_ptr<HostActionProvider> make_open_in_editor(const HostProviderDeps& deps);
std::unique_ptr<HostActionProvider> make_save_as_image(const HostProviderDeps& deps, bool jpeg);
std::unique_ptr<HostActionProvider> make_open_in_viewer(const HostProviderDeps& deps);
std::unique_ptr<HostActionProvider> make_reveal_in_finder(const HostProviderDeps& deps);
std::unique_ptr<HostActionProvider> make_open_in_default_app(const HostProviderDeps& deps);

// The human size of a preview: "0 B", "1.0 KB", "10 KB", "4.8 MB".
std::string human_size(std::int64_t bytes);
// "Save as .{} file…" style labels of the source-file variants.
std::string source_variant_label(const LabelContext& context, bool save);

}  // namespace tervo::actions::host_providers
