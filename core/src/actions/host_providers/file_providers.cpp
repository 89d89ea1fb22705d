// The export actions: save text or an image to a chosen file, open it in an
// editor or viewer, reveal or open copied files, and paste text or an image
// into the target as a file. Also the registry of all 18 host actions.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/src/actions/host_providers/naming.h"
#include "core/src/actions/host_providers/providers.h"
#include "platform/common/private_files.h"

namespace tervo::actions::host_providers {

// A known file name decides before the detected extension does, so the button promises the name
// the file came with. With the name "notes" and no extension found the result is "Save as notes…"
// or "Paste as notes".
std::string source_variant_label(const LabelContext& context, bool save) {
  const auto ext_form = [&](std::string_view ext) {
    return save ? fmt::format("Save as .{} file…", ext) : fmt::format("Paste as .{} file", ext);
  };
  if (const auto& name = context.file_name) {
    // A leading dot makes the rest of the name the extension: ".bashrc" gives "Paste as .bashrc
    // file". The size test keeps a lone "." from producing an empty extension.
    if (name->size() > 1 && name->front() == '.') return ext_form(std::string_view(*name).substr(1));
    if (auto ext = extension_of(*name); ext && !ext->empty()) return ext_form(*ext);
    return save ? fmt::format("Save as {}…", *name) : fmt::format("Paste as {}", *name);
  }
  // Reached only without a file name, so a detected format cannot override the name of a copied
  // file.
  if (context.extension) return ext_form(*context.extension);
  return save ? "Save as source file…" : "Paste as source file";
}

namespace {

// Goes both to the transcoder and into the warning text of SaveAsImage, so the number the user
// reads is the one that is applied.
constexpr int kSaveJpegQuality = 90;
constexpr int kPasteJpegQuality = 85;

// This entry and kPasteFile belong to one class, PasteAsTextFile, whose constructor flag picks
// between them. The other pairs, for saving text and for pasting or saving images, work the same
// way.
constexpr Static kPasteTxt{"paste-as-txt-file",
                           "Paste as .txt file",
                           "Attach copied text, or a copied text file, to the target as a .txt file.",
                           kCategoryExport,
                           Kind::Export,
                           false,
                           kTextFiles};
constexpr Static kPasteFile{"paste-as-file",
                            "Paste as source file",
                            "Attach copied text to the target as a file of the type Tervo detects (.py, .json, .md, "
                            "…). A copied text file, or text made from one, keeps the file's name.",
                            kCategoryExport,
                            Kind::Export,
                            false,
                            kTextFiles};
constexpr Static kPastePng{
    "paste-as-png-file", "Paste as .png file", "Attach a copied image to the target as a .png file.",
    kCategoryExport,     Kind::Export,         true,
    kImageObject};
constexpr Static kPasteJpg{"paste-as-jpg-file",
                           "Paste as .jpg file",
                           "Attach a copied image to the target as a .jpg file.",
                           kCategoryExport,
                           Kind::Export,
                           true,
                           kImage};
constexpr Static kSaveTxt{"save-as-txt",   "Save as .txt file", "Save copied text to a .txt file.",
                          kCategoryExport, Kind::Export,        false,
                          kTextObject};
constexpr Static kSaveFile{"save-as-file",
                           "Save as source file",
                           "Save copied text to a file using the type Tervo detects (.py, .json, .md, .csv, …). Text "
                           "made from a copied file keeps the file's name.",
                           kCategoryExport,
                           Kind::Export,
                           false,
                           kTextObject};
constexpr Static kOpenEditor{
    "open-in-editor", "Open in editor", "Open copied text in your default editor for its file type.",
    kCategoryExport,  Kind::Export,     false,
    kTextObject};
constexpr Static kSavePng{"save-as-png",   "Save as .png file", "Save a copied image to a .png file.",
                          kCategoryExport, Kind::Export,        true,
                          kImageObject};
constexpr Static kSaveJpg{"save-as-jpg",   "Save as .jpg file", "Save a copied image to a .jpg file.",
                          kCategoryExport, Kind::Export,        true,
                          kImage};
constexpr Static kOpenViewer{"open-in-viewer", "Open in viewer", "Open a copied image in your default image viewer.",
                             kCategoryExport,  Kind::Export,     true,
                             kImageObject};
// HostRegistry::find compares the id exactly, while the label is only shown, so the two may differ
// in wording as they do here.
constexpr Static kReveal{"reveal-in-finder",
                         "Show in file manager",
                         "Show a copied file in the system file manager.",
                         kCategoryExport,
                         Kind::Export,
                         true,
                         kFiles};
constexpr Static kOpenFiles{"open-in-default-app",
                            "Open files",
                            "Open copied files with their default apps.",
                            kCategoryExport,
                            Kind::Export,
                            true,
                            kFiles};

// Leaves the text member empty, so an action that answers through this helper reports an artifact
// but does not replace the running text of the chain.
HostActionOutput artifact_output(dto::ApplyArtifact artifact) { return HostActionOutput{std::move(artifact), {}, {}}; }

// The bytes of a text file: a byte-order mark when the source had one.
std::string text_bytes(const HostActionContext& c) {
  // Only the value 1 adds the three bytes of the UTF-8 mark; 0 (a file without one) and
  // kNoSourceFile (2) both start with nothing.
  std::string bytes = c.source_bom == 1 ? "\xEF\xBB\xBF" : "";
  // Dereferenced without a test, so callers must have ruled out a missing text first; both execute
  // methods that use this do.
  bytes += *c.text;
  return bytes;
}

bool has_source_file(const HostActionContext& c) { return c.source_bom != kNoSourceFile; }
// Both the group and the others read bit must be set. 0644 & 044 is 044 and passes; 0640 & 044 is
// 040 and does not, so a file readable by its group alone counts as private.
bool shared_readable(std::uint32_t mode) { return (mode & 044) == 044; }

// Creates or truncates a file with `mode` (for a new file) and writes all bytes.
std::expected<void, std::string> write_truncating(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode) {
  // The process umask still narrows the mode of a new file: 0666 under a umask of 022 becomes
  // 0644. An existing file loses its content here but keeps its permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  std::size_t done = 0;
  // One write may take fewer bytes than offered. If 4096 of 10000 are accepted, the next call
  // starts at offset 4096 with 5904 left. Empty input skips the loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written: done has not moved, so the same range
      // is tried again.
      if (errno == EINTR) continue;
      // Read before close, which may overwrite errno and hide the real cause.
      const auto message = std::error_code(errno, std::system_category()).message();
      ::close(fd);
      return std::unexpected(message);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so success is not reported until close
  // has succeeded too.
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  return {};
}

// The checks run from left to right: the probe is called only for a target that accepts files, and
// an absent probe counts as a refusal rather than being called. Both paste classes build their
// availability on this.
bool pastes_now(const HostProviderDeps& deps, const HostActionContext& c) {
  return c.target_has(kFilesCapability) && deps.accessibility_probe && deps.accessibility_probe();
}

// Hands a staged file to the paste service; keeps it only when the file
// already reached the clipboard and just the keystroke failed.
HostResult paste_staged(const HostProviderDeps& deps, const HostActionContext& c, const std::filesystem::path& path) {
  // From here on this function is responsible for the staged file, so it has to be removed even
  // when there is no service to hand it to.
  if (!deps.paste_with_dismiss_handshake) {
    discard_staged(path);
    return std::unexpected(HostError::unavailable("paste service unavailable"));
  }
  auto pasted = deps.paste_with_dismiss_handshake(c.surface, {path});
  if (!pasted) {
    // After a failed keystroke the clipboard already names this path, and the user can still paste
    // by hand, which needs the file to exist. The error is returned in either case.
    if (pasted.error().kind() != HostError::Kind::KeystrokeFailed) discard_staged(path);
    return std::unexpected(pasted.error());
  }
  // The file stays after success as well, because the target receives a path and may read it after
  // this call has returned.
  return artifact_output(dto::PastedAsFile{path_text(path)});
}

// Serves two actions, chosen by source_file: one that always writes .txt and one that keeps the
// source name or uses the detected extension. Both find a name, stage a path under the data
// directory, write the text there and leave the rest to paste_staged.
class PasteAsTextFile final : public StaticProvider {
 public:
  PasteAsTextFile(const HostProviderDeps& deps, bool source_file)
      : StaticProvider(source_file ? kPasteFile : kPasteTxt), deps_(deps), source_file_(source_file) {}
  std::string label(const LabelContext& l) const override {
    return source_file_ ? source_variant_label(l, false) : "Paste as .txt file";
  }
  // Long text ranks far higher than short text as a file. The size is in bytes and the limit is
  // exclusive: for a text item, 2000 bytes give the .txt action 12 and 2001 give it 75. A files
  // item stays low whatever its length, and a context without text gets the high value.
  std::int32_t priority(const HostActionContext& c) const override {
    const std::int32_t low = source_file_ ? 13 : 12;
    const std::int32_t high = source_file_ ? 76 : 75;
    if (c.item.kind() == ItemKind::Files) return low;
    if (c.text) return c.text->size() > 2000 ? high : low;
    return high;
  }
  std::optional<std::span<const dto::Surface>> surfaces() const override { return kBothSurfaces; }
  bool pastes() const override { return true; }
  // Text that came from a file can keep that file's name, so both variants need only the text
  // itself. For other text the .txt variant needs nothing more, while the source variant needs a
  // detected format with an extension.
  bool is_available(const HostActionContext& c) const override {
    if (!pastes_now(deps_, c)) return false;
    if (c.item.kind() == ItemKind::Files) return c.text.has_value();
    if (const auto* t = std::get_if<dto::TextItem>(&c.item.item); t && t->source_file_name) return c.text.has_value();
    return !source_file_ || first_extension(c.detection).has_value();
  }
  HostResult execute(const HostActionContext& c) const override {
    std::optional<std::string> name;
    if (const auto* t = std::get_if<dto::TextItem>(&c.item.item)) {
      // May be empty, for text that was not made from a file; the naming below treats that as a
      // case of its own.
      name = t->source_file_name;
    } else if (c.item.kind() == ItemKind::Files) {
      // Gives none unless the item has exactly one path with a usable last component, so a
      // selection of several files ends in an error here.
      name = single_file_name(c.item);
      if (!name) return std::unexpected(failure("no single file name"));
    } else {
      return std::unexpected(failure("item kind passed validation unexpectedly"));
    }
    if (!c.text) return std::unexpected(failure("chain text missing"));
    const auto base = staging_base(deps_.data_dir);
    std::expected<std::filesystem::path, HostError> path;
    // Three ways to name the file: the .txt variant derives a .txt name and needs no detection,
    // the source variant reuses a known name through export_name, and only text without a name
    // depends on the detected extension.
    if (!source_file_) {
      path = stage_named_temp_file(
          base, c.item, name ? txt_export_name(c.item, c.text_changed, *name) : default_save_filename(c.item, "txt"));
    } else if (name) {
      path = stage_named_temp_file(base, c.item, export_name(c, *name));
    } else {
      // Has to be tested although is_available saw an extension: this call also takes text_changed
      // into account, which first_extension does not.
      auto ext = export_extension(c.detection, c.text_changed);
      if (!ext) return std::unexpected(failure("no extension available"));
      path = stage_temp_file(base, c.item, *ext);
    }
    if (!path) return std::unexpected(path.error());
    // The copy is as readable as its source and no more: a source file with 0644 gives 0644, one
    // with 0600 or 0640 gives 0600. Text without a source file also gets 0600, since there is no
    // sharing to carry over.
    const unsigned mode = (c.source_bom <= 1 && shared_readable(c.source_mode)) ? 0644 : 0600;
    if (auto written = platform::write_new(*path, text_bytes(c), mode); !written) {
      // Staging comes before writing, so a failed write must take the staged path away again.
      discard_staged(*path);
      return std::unexpected(failure(fmt::format("write file: {}", written.error().message)));
    }
    return paste_staged(deps_, c, *path);
  }

 private:
  HostProviderDeps deps_;
  bool source_file_;
};

// Pastes the stored image as a file, either as the PNG bytes it is kept in or converted to JPEG
// first. It shares pastes_now and paste_staged with the text variant, but takes its content from
// the image blob and not from the running text.
class PasteAsImageFile final : public StaticProvider {
 public:
  PasteAsImageFile(const HostProviderDeps& deps, bool jpeg)
      : StaticProvider(jpeg ? kPasteJpg : kPastePng), deps_(deps), jpeg_(jpeg) {}
  std::string label(const LabelContext& l) const override {
    if (jpeg_) return "Paste as .jpg file";
    return l.item_kind == ItemKind::Object ? "Paste picture as .png file" : "Paste as .png file";
  }
  std::int32_t priority(const HostActionContext&) const override { return jpeg_ ? 78 : 80; }
  std::optional<std::span<const dto::Surface>> surfaces() const override { return kBothSurfaces; }
  bool pastes() const override { return true; }
  // The blob is looked up only when the target and the permission already allow a paste.
  bool is_available(const HostActionContext& c) const override {
    return pastes_now(deps_, c) && image_blob(deps_, c.item.id()).has_value();
  }
  HostResult execute(const HostActionContext& c) const override {
    // Looked up again instead of relying on is_available, as the image may have gone since the
    // action was offered.
    auto blob = image_blob(deps_, c.item.id());
    if (!blob) return std::unexpected(failure(fmt::format("image blob for {} not found", c.item.id())));
    auto bytes = read_file(*blob);
    if (!bytes) return std::unexpected(failure(fmt::format("read blob: {}", bytes.error())));
    std::string out = std::move(*bytes);
    if (jpeg_) {
      // The span only borrows the bytes of out, so out must stay unchanged until the transcoder
      // returns.
      auto jpeg = deps_.transcode_png_to_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()),
                                              kPasteJpegQuality);
      if (!jpeg) return std::unexpected(jpeg.error());
      // The JPEG is in a vector of its own, so the PNG bytes can be overwritten now. From here
      // both variants go on with the same variable.
      out.assign(jpeg->begin(), jpeg->end());
    }
    auto path = stage_named_temp_file(staging_base(deps_.data_dir), c.item,
                                      default_save_filename(c.item, jpeg_ ? "jpg" : "png"));
    if (!path) return std::unexpected(path.error());
    if (auto written = platform::write_new(*path, out, 0600); !written) {
      discard_staged(*path);
      return std::unexpected(failure(fmt::format("write file: {}", written.error().message)));
    }
    return paste_staged(deps_, c, *path);
  }

 private:
  HostProviderDeps deps_;
  bool jpeg_;
};

// Writes the running text to a path the user picks. The dialog is given a suggested name and
// filter, and the path it returns is used as it is, so the user's choice of name or extension wins
// over the suggestion.
class SaveAsText final : public StaticProvider {
 public:
  SaveAsText(const HostProviderDeps& deps, bool source_file)
      : StaticProvider(source_file ? kSaveFile : kSaveTxt), deps_(deps), source_file_(source_file) {}
  std::string label(const LabelContext& l) const override {
    return source_file_ ? source_variant_label(l, true) : "Save as .txt file…";
  }
  std::int32_t priority(const HostActionContext&) const override { return source_file_ ? 16 : 14; }
  // The source variant accepts either a file name or a detected extension, the same two sources
  // that execute tries in that order.
  bool is_available(const HostActionContext& c) const override {
    if (!c.text) return false;
    if (!source_file_) return true;
    return source_file_name_of(c.item).has_value() || first_extension(c.detection).has_value();
  }
  HostResult execute(const HostActionContext& c) const override {
    if (!c.text) return std::unexpected(failure("chain text missing"));
    const auto name = source_file_name_of(c.item);
    SaveFileRequest request;
    if (!source_file_) {
      request = {name ? txt_export_name(c.item, c.text_changed, *name) : default_save_filename(c.item, "txt"),
                 "Text",
                 {"txt"}};
    } else if (name) {
      // No filter here: the name keeps whatever extension it has, and an empty list tells the
      // dialog not to restrict the type.
      request = {export_name(c, *name), "", {}};
    } else {
      auto ext = export_extension(c.detection, c.text_changed);
      if (!ext) return std::unexpected(failure("no extension available"));
      std::string upper = *ext;
      // toupper is undefined for negative values, which a plain char can hold, hence the cast to
      // unsigned char. The extension "py" yields the filter name "PY file".
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      request = {default_save_filename(c.item, *ext), fmt::format("{} file", upper), {*ext}};
    }
    auto chosen = deps_.save_file_dialog ? deps_.save_file_dialog(request) : std::nullopt;
    // A cancelled dialog is a success without an artifact, not an error, so it does not end the
    // chain as a failing step would. A missing dialog service takes the same way out.
    if (!chosen) return HostActionOutput{};
    // Text with no source file gets the usual permissions of a new file, left to the umask. Text
    // from a file follows its source instead, so the copy of a 0600 file is not opened to other
    // users. An existing file at the chosen path keeps its mode in both cases.
    unsigned mode = 0666;
    if (has_source_file(c)) mode = shared_readable(c.source_mode) ? 0644 : 0600;
    if (auto written = write_truncating(*chosen, text_bytes(c), mode); !written) {
      return std::unexpected(failure(fmt::format("write file: {}", written.error())));
    }
    return artifact_output(dto::FileSaved{path_text(*chosen)});
  }

 private:
  HostProviderDeps deps_;
  bool source_file_;
};

// Saves the stored image to a path the user picks, with the same dialog and cancel rule as
// SaveAsText. No source mode applies to an image, so a new file gets 0666 less the umask.
class SaveAsImage final : public StaticProvider {
 public:
  SaveAsImage(const HostProviderDeps& deps, bool jpeg)
      : StaticProvider(jpeg ? kSaveJpg : kSavePng), deps_(deps), jpeg_(jpeg) {}
  std::string label(const LabelContext& l) const override {
    if (jpeg_) return "Save as .jpg file…";
    return l.item_kind == ItemKind::Object ? "Save picture as .png file…" : "Save as .png file…";
  }
  std::int32_t priority(const HostActionContext&) const override { return jpeg_ ? 14 : 16; }
  bool is_available(const HostActionContext& c) const override { return image_blob(deps_, c.item.id()).has_value(); }
  std::optional<std::vector<std::string>> warnings_for(const HostActionContext&) const override {
    // The PNG variant writes the stored bytes unchanged and so has nothing to warn about.
    if (!jpeg_) return std::nullopt;
    return std::vector<std::string>{fmt::format("JPEG re-encode is lossy (quality {})", kSaveJpegQuality)};
  }
  HostResult execute(const HostActionContext& c) const override {
    auto blob = image_blob(deps_, c.item.id());
    // Tested before the dialog opens, so the user is not asked for a file name when there is no
    // image to save.
    if (!blob) return std::unexpected(failure(fmt::format("image blob for {} not found", c.item.id())));
    const SaveFileRequest request = jpeg_ ? SaveFileRequest{default_save_filename(c.item, "jpg"), "JPEG image", {"jpg"}}
                                          : SaveFileRequest{default_save_filename(c.item, "png"), "PNG image", {"png"}};
    // Reading and converting wait until a path is chosen, so cancelling costs no more than the
    // lookup.
    auto chosen = deps_.save_file_dialog ? deps_.save_file_dialog(request) : std::nullopt;
    if (!chosen) return HostActionOutput{};
    auto bytes = read_file(*blob);
    if (!bytes) return std::unexpected(failure(fmt::format("read blob: {}", bytes.error())));
    std::string out = std::move(*bytes);
    if (jpeg_) {
      auto jpeg = deps_.transcode_png_to_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()),
                                              kSaveJpegQuality);
      if (!jpeg) return std::unexpected(jpeg.error());
      out.assign(jpeg->begin(), jpeg->end());
    }
    // The target is opened only once all bytes are ready. Since opening truncates, a failed read
    // or conversion before this point leaves an existing file as it was.
    if (auto written = write_truncating(*chosen, out, 0666); !written) {
      return std::unexpected(failure(fmt::format("write file: {}", written.error())));
    }
    return artifact_output(dto::FileSaved{path_text(*chosen)});
  }

 private:
  HostProviderDeps deps_;
  bool jpeg_;
};

// The extension open-in-editor gives the text: the first code format's,
// else the first data format's id, else "md" for markup, else "txt".
std::string editor_extension(const engine::Detection* detection) {
  if (!detection) return "txt";
  for (const auto& f : detection->formats) {
    if (f.category != engine::FormatCategory::Code) continue;
    // Only the first code format counts. If it has no extension the loop stops, even when a later
    // code format has one, and the search moves on to the data formats.
    if (f.extension) return *f.extension;
    break;
  }
  for (const auto& f : detection->formats) {
    // The format id itself serves as the extension here, so a data format with the id "json" gives
    // a .json file.
    if (f.category == engine::FormatCategory::Data) return f.format;
  }
  for (const auto& f : detection->formats) {
    if (f.category == engine::FormatCategory::Markup) return "md";
  }
  return "txt";
}

// Unlike paste_staged, this removes the staged file on every failure, since nothing else refers to
// it then. After success it stays, because the opened application works on that path.
HostResult open_staged(const HostProviderDeps& deps, const std::filesystem::path& path) {
  if (!deps.open_path) {
    discard_staged(path);
    return std::unexpected(HostError::unavailable("opener unavailable"));
  }
  if (auto opened = deps.open_path(path); !opened) {
    discard_staged(path);
    return std::unexpected(opened.error());
  }
  return artifact_output(dto::ExternalOpened{path_text(path)});
}

// Hands the running text to the default application as a new file. It depends on the text alone:
// the item's source file name plays no part, and the extension comes from the detection, with
// "txt" as the last resort.
class OpenInEditor final : public StaticProvider {
 public:
  explicit OpenInEditor(const HostProviderDeps& deps) : StaticProvider(kOpenEditor), deps_(deps) {}
  std::string label(const LabelContext&) const override { return "Open in editor"; }
  std::int32_t priority(const HostActionContext&) const override { return 12; }
  bool is_available(const HostActionContext& c) const override { return c.text.has_value(); }
  HostResult execute(const HostActionContext& c) const override {
    if (!c.text) return std::unexpected(failure("chain text missing"));
    // Kept out of the temporary sweep: the user may still be editing it.
    auto path = stage_named_temp_file(editor_base(deps_.data_dir), c.item,
                                      default_save_filename(c.item, editor_extension(c.detection)));
    if (!path) return std::unexpected(path.error());
    // Writes the running text alone, without the mark that text_bytes can put in front, and with
    // 0600 whatever the mode of the source file.
    if (auto written = platform::write_new(*path, *c.text, 0600); !written) {
      discard_staged(*path);
      return std::unexpected(failure(fmt::format("write temp file: {}", written.error().message)));
    }
    return open_staged(deps_, *path);
  }

 private:
  HostProviderDeps deps_;
};

// Opens a staged copy of the image rather than the stored blob, so a viewer that edits or renames
// its file does not touch the one the history item depends on.
class OpenInViewer final : public StaticProvider {
 public:
  explicit OpenInViewer(const HostProviderDeps& deps) : StaticProvider(kOpenViewer), deps_(deps) {}
  std::string label(const LabelContext&) const override { return "Open in viewer"; }
  std::int32_t priority(const HostActionContext&) const override { return 12; }
  bool is_available(const HostActionContext& c) const override { return image_blob(deps_, c.item.id()).has_value(); }
  HostResult execute(const HostActionContext& c) const override {
    auto blob = image_blob(deps_, c.item.id());
    if (!blob) return std::unexpected(failure(fmt::format("image blob for {} not found", c.item.id())));
    auto bytes = read_file(*blob);
    if (!bytes) return std::unexpected(failure(fmt::format("read blob: {}", bytes.error())));
    auto path = stage_named_temp_file(staging_base(deps_.data_dir), c.item, default_save_filename(c.item, "png"));
    if (!path) return std::unexpected(path.error());
    if (auto written = platform::write_new(*path, *bytes, 0600); !written) {
      discard_staged(*path);
      return std::unexpected(failure(fmt::format("write temp file: {}", written.error().message)));
    }
    return open_staged(deps_, *path);
  }

 private:
  HostProviderDeps deps_;
};

// Shows the first path of a files item where it lies; nothing is staged or copied. With more paths
// the rest are ignored, which warnings_for announces.
class RevealInFinder final : public StaticProvider {
 public:
  explicit RevealInFinder(const HostProviderDeps& deps) : StaticProvider(kReveal), deps_(deps) {}
  std::string label(const LabelContext&) const override { return "Show in file manager"; }
  std::int32_t priority(const HostActionContext&) const override { return 18; }
  bool is_available(const HostActionContext& c) const override {
    const auto* files = std::get_if<dto::FilesItem>(&c.item.item);
    return files && !files->paths.empty();
  }
  std::optional<std::vector<std::string>> warnings_for(const HostActionContext& c) const override {
    const auto* files = std::get_if<dto::FilesItem>(&c.item.item);
    // One path needs no warning, as nothing is left out. Three paths give "Reveals only the first
    // of 3 paths".
    if (!files || files->paths.size() <= 1) return std::nullopt;
    return std::vector<std::string>{fmt::format("Reveals only the first of {} paths", files->paths.size())};
  }
  HostResult execute(const HostActionContext& c) const override {
    const auto* files = std::get_if<dto::FilesItem>(&c.item.item);
    if (!files) return std::unexpected(failure("non-files item passed validation unexpectedly"));
    // Keeps front() below from being called on an empty vector, which would be undefined.
    if (files->paths.empty()) return std::unexpected(failure("empty paths array"));
    if (!deps_.reveal_item) return std::unexpected(HostError::unavailable("file manager unavailable"));
    if (auto shown = deps_.reveal_item(files->paths.front()); !shown) return std::unexpected(shown.error());
    return artifact_output(dto::ExternalOpened{files->paths.front()});
  }

 private:
  HostProviderDeps deps_;
};

// Opens the copied files themselves, not staged copies, so changes made in the application go to
// the user's own files.
class OpenInDefaultApp final : public StaticProvider {
 public:
  explicit OpenInDefaultApp(const HostProviderDeps& deps) : StaticProvider(kOpenFiles), deps_(deps) {}
  std::string label(const LabelContext&) const override { return "Open"; }
  std::int32_t priority(const HostActionContext&) const override { return 16; }
  bool is_available(const HostActionContext& c) const override {
    const auto* files = std::get_if<dto::FilesItem>(&c.item.item);
    return files && !files->paths.empty();
  }
  HostResult execute(const HostActionContext& c) const override {
    const auto* files = std::get_if<dto::FilesItem>(&c.item.item);
    if (!files) return std::unexpected(failure("non-files item passed validation unexpectedly"));
    if (files->paths.empty()) return std::unexpected(failure("empty paths array"));
    if (!deps_.open_path) return std::unexpected(HostError::unavailable("opener unavailable"));
    // Goes through the paths in order and stops at the first failure. Files opened before it stay
    // open, and the answer is then only the error: with three paths and a failure on the second,
    // the first is open and the third is not tried.
    for (const auto& path : files->paths) {
      if (auto opened = deps_.open_path(path); !opened) return std::unexpected(opened.error());
    }
    // The artifact has room for one path, so the first stands for all that were opened.
    return artifact_output(dto::ExternalOpened{files->paths.front()});
  }

 private:
  HostProviderDeps deps_;
};

}  // namespace

// The provider classes live in the unnamed namespace, so these factories are how other code gets
// one. The flag selects the action, and with it the id, label and behaviour.
std::unique_ptr<HostActionProvider> make_paste_as_text_file(const HostProviderDeps& deps, bool source_file) {
  return std::make_unique<PasteAsTextFile>(deps, source_file);
}
std::unique_ptr<HostActionProvider> make_paste_as_image_file(const HostProviderDeps& deps, bool jpeg) {
  return std::make_unique<PasteAsImageFile>(deps, jpeg);
}
std::unique_ptr<HostActionProvider> make_save_as_text(const HostProviderDeps& deps, bool source_file) {
  return std::make_unique<SaveAsText>(deps, source_file);
}
std::unique_ptr<HostActionProvider> make_open_in_editor(const HostProviderDeps& deps) {
  return std::make_unique<OpenInEditor>(deps);
}
std::unique_ptr<HostActionProvider> make_save_as_image(const HostProviderDeps& deps, bool jpeg) {
  return std::make_unique<SaveAsImage>(deps, jpeg);
}
std::unique_ptr<HostActionProvider> make_open_in_viewer(const HostProviderDeps& deps) {
  return std::make_unique<OpenInViewer>(deps);
}
std::unique_ptr<HostActionProvider> make_reveal_in_finder(const HostProviderDeps& deps) {
  return std::make_unique<RevealInFinder>(deps);
}
std::unique_ptr<HostActionProvider> make_open_in_default_app(const HostProviderDeps& deps) {
  return std::make_unique<OpenInDefaultApp>(deps);
}

}  // namespace tervo::actions::host_providers

namespace tervo::actions {

// Every provider made in this file keeps its own copy of deps, so the caller's object may go away
// afterwards, but services set on it later do not reach these providers. The result of create is
// used without a test, so a provider added to the list must bring an id that none of the others
// has.
HostRegistry build_host_registry(const HostProviderDeps& deps) {
  using namespace host_providers;
  std::vector<std::unique_ptr<HostActionProvider>> list;
  list.push_back(make_to_data_url(deps));
  list.push_back(make_paths_as_text());
  list.push_back(make_single_path());
  list.push_back(make_file_contents());
  list.push_back(make_convert_to_local_time(deps));
  list.push_back(make_treat_as_local_time(deps));
  // Each make function with a flag is called once with false and once with true, as its two
  // actions have separate ids and separate places in the order.
  list.push_back(make_paste_as_text_file(deps, false));
  list.push_back(make_paste_as_text_file(deps, true));
  list.push_back(make_paste_as_image_file(deps, false));
  list.push_back(make_paste_as_image_file(deps, true));
  list.push_back(make_save_as_text(deps, false));
  list.push_back(make_save_as_text(deps, true));
  list.push_back(make_open_in_editor(deps));
  list.push_back(make_save_as_image(deps, false));
  list.push_back(make_save_as_image(deps, true));
  list.push_back(make_open_in_viewer(deps));
  list.push_back(make_reveal_in_finder(deps));
  list.push_back(make_open_in_default_app(deps));
  // The ids above are distinct by construction.
  return std::move(*HostRegistry::create(std::move(list)));
}

}  // namespace tervo::actions
