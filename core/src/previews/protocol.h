// The program's own URL scheme "tervo": source-application icons
// (tervo://icon/<key>), the images of image items (tervo://blob/<id>) and
// thumbnails of the paths of files items
// (tervo://file-preview/<id>/<index>/<lg|sm>[/<load number>], usually with a
// "?v=" query that is never read). Every request is answered once: 200 with
// the picture, or 404 "Not Found". Serving never changes stored data.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/src/previews/thumbnail.h"
#include "shell/include/app.h"

namespace tervo::db {
struct Db;
}

namespace tervo::protocol {

struct RouteContext {
  // The application data folder; an error answers every request with 404.
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
  std::shared_ptr<const db::Db> db;  // none: blobs and file previews are not found
  const file_preview::ThumbnailService* thumbnails = nullptr;
};

shell::UriResponse not_found();
// The file answer for `name` inside `folder` only, streamed from the open
// file; 404 when it is not a regular file that can be opened, and for a
// symbolic link as the last component.
shell::UriResponse serve_file_in(const std::filesystem::path& folder, const std::string& name);

// Decides the answer to one request.
shell::UriResponse route(const RouteContext& context, const shell::UriRequest& request);

// The shell's handler: moves the request onto the blocking pool and answers
// there; the application's shared state supplies the database, the drive
// grants and the thumbnailer.
void handle(shell::App& app, const shell::UriRequest& request, shell::UriResponder responder);

// The thumbnail service the handler uses, kept in the application's state.
struct ProtocolState {
  file_preview::ThumbnailService thumbnails;
};

}  // namespace tervo::protocol
