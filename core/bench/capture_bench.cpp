// The cost of one text capture: reading the change from the pasteboard, the
// privacy gate, classification by the real engine, the insert with its
// facets, the read-back and the announcement; and of the reading alone, the
// part that the watcher thread does before it can read the next change.
// And what a list of a million copied files costs, from the list's bytes as
// the X11 backend reads them to the stored row: its time, and the most
// memory it held at once beyond what the process held before.
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/src/capture/capture.h"
#include "core/src/capture/watcher.h"
#include "core/src/database/migrations.h"
#include "core/src/database/search_fold.h"
#include "core/src/history/backend.h"
#include "core/src/util/clock.h"
#include "core/src/util/ulid.h"
#include "engine/src/create.h"
#include "platform/linux/x11_types.h"
#include "platform/memory/memory_pasteboard.h"
#include "platform/memory/memory_window_system.h"

namespace {

using namespace tervo;

struct NullEvents final : backend::ItemEvents {
  void added(const dto::ClipboardItemDto&) override {}
  void updated(const dto::ClipboardItemDto&) override {}
  void removed(std::string_view) override {}
};

// Prose with an address, a link and some numbers, repeated to `bytes`.
std::string sample_text(std::size_t bytes, int variant) {
  static const std::string line =
      "Meeting notes: send the draft to anna.berg@example.org before 14:30, see https://example.org/docs/42 "
      "and the budget of 1,250.00 EUR.\n";
  std::string out = std::to_string(variant) + " ";
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  return out;
}

struct Pipeline {
  std::filesystem::path dir;
  std::shared_ptr<platform::memory::MemoryPasteboard> pasteboard =
      std::make_shared<platform::memory::MemoryPasteboard>();
  std::optional<watcher::WatchLoop> loop;

  Pipeline() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tervo-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    auto writer = db::open_write(dir, search_fold::register_functions).value();
    (void)migrations::run(writer.conn);
    auto r1 = db::open_reader(writer.path, search_fold::register_functions).value();
    auto r2 = db::open_reader(writer.path, search_fold::register_functions).value();
    auto database = db::Db::with_readers(std::move(writer.conn), std::move(r1), std::move(r2));
    static const auto engine = std::make_shared<const engine::TervoEngine>(engine::create_tervo_engine());
    auto backend = std::make_shared<backend::Backend>(backend::BackendParts{
        .engine_version = std::string(engine::kEngineVersion),
        .db = database,
        .classifier = backend::engine_processor(engine),
        .id_generator = ulid_generator(),
        .clock = [] { return system_now_ms(); },
        .events = std::make_shared<NullEvents>(),
        .blob_remover = backend::blob_remover(dir),
        .copies_remover = {},
    });

    auto windows = std::make_shared<platform::memory::MemoryWindowSystem>();
    platform::FrontWindow front;
    front.pid = 1;
    front.app_name = "TextEdit";
    front.bundle_file_name = "TextEdit.app";
    windows->set_front(front);
    auto service = std::make_shared<capture::CaptureService>(capture::CaptureServiceParts{
        std::string(engine::kEngineVersion),
        dir / "blobs.noindex",
        dir / "icons.noindex",
        std::make_shared<window_info::ActiveWindowProvider>(windows,
                                                            std::make_shared<platform::memory::MemoryIconSource>()),
        std::make_unique<privacy::MacOsPrivacyPredicates>(),
        std::make_shared<settings::SharedPrivacySettings>(settings::PrivacySettings{}),
        backend::engine_processor(engine),
        system_clock(),
        ulid_generator(),
        backend,
        std::make_shared<icons::IconAttempts>(),
        std::make_shared<file_preview::DriveGrants>(),
    });
    loop.emplace(watcher::CaptureHandler{
        pasteboard,
        std::make_shared<clipboard::SystemClipboardReader>(pasteboard),
        std::make_shared<Locked<suppression::SuppressionBuffer>>(),
        std::make_shared<std::atomic<bool>>(false),
        service,
        database.write,
        nullptr,
        nullptr,
        {},
        {},
    });
  }
  ~Pipeline() {
    loop.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_TextCapture(benchmark::State& state) {
  Pipeline pipeline;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i) texts.push_back(sample_text(bytes, i));
  std::size_t n = 0;
  for (auto _ : state) {
    pipeline.pasteboard->copy_text(texts[n++ % texts.size()]);
    pipeline.loop->poll();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TextCapture)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

void BM_TextChangeRead(benchmark::State& state) {
  Pipeline pipeline;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i) texts.push_back(sample_text(bytes, i));
  const auto& handler = *pipeline.loop->handler();
  std::size_t n = 0;
  for (auto _ : state) {
    pipeline.pasteboard->copy_text(texts[n++ % texts.size()]);
    pipeline.pasteboard->begin_reads();
    auto change = handler.read();
    benchmark::DoNotOptimize(change);
    auto reads = pipeline.pasteboard->reads_change();
    benchmark::DoNotOptimize(reads);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TextChangeRead)->Arg(1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

// A pasteboard holding one file list as copied: its URLs are read from the
// list's bytes as the X11 backend reads them, on every read.
class FileListPasteboard final : public platform::Pasteboard {
 public:
  void copy(std::string list) {
    list_ = std::move(list);
    ++count_;
  }
  std::int64_t change_count() override { return count_; }
  std::optional<std::vector<std::string>> types() override {
    return std::vector<std::string>{std::string(platform::kTypeFileUrl)};
  }
  std::optional<std::string> string_for_type(std::string_view) override { return std::nullopt; }
  std::optional<platform::Bytes> data_for_type(std::string_view) override { return std::nullopt; }
  std::optional<std::vector<platform::PasteboardUrl>> read_urls() override {
    return platform::x11::file_list_urls(list_, platform::x11::for_each_uri);
  }
  std::optional<platform::Bytes> native_image() override { return std::nullopt; }
  bool clear() override { return false; }
  bool write_item(std::span<const platform::Flavour>) override { return false; }
  bool write_file_urls(std::span<const std::string>) override { return false; }

 private:
  std::string list_;
  std::int64_t count_ = 1;
};

// One kibibyte counts of /proc/self/status.
std::int64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::strtoll(line.c_str() + field.size(), nullptr, 10);
  return -1;
}

// A list of `entries` short file URLs, one a line, as file managers write it.
std::string file_list(std::size_t entries) {
  std::string list;
  list.reserve(entries * 19);
  char line[32];
  for (std::size_t i = 0; i < entries; ++i) {
    const int n = std::snprintf(line, sizeof line, "file:///l/%07zu\r\n", i);
    list.append(line, static_cast<std::size_t>(n));
  }
  return list;
}

// peak_MiB: the most resident memory the capture added at once, above what
// the process held with the list offered; per_offered_byte: that peak over
// the list's size.
void BM_MillionEntryFileList(benchmark::State& state) {
  Pipeline pipeline;
  auto pasteboard = std::make_shared<FileListPasteboard>();
  auto handler = *pipeline.loop->handler();
  handler.pasteboard = pasteboard;
  handler.reader = std::make_shared<clipboard::SystemClipboardReader>(pasteboard);
  watcher::WatchLoop loop(std::move(handler));
  const std::string list = file_list(static_cast<std::size_t>(state.range(0)));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pasteboard->copy(list);
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const std::int64_t before = status_kib("VmRSS:");
    state.ResumeTiming();
    loop.poll();
    state.PauseTiming();
    peak = std::max(peak, static_cast<double>(status_kib("VmHWM:") - before) * 1024);
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["per_offered_byte"] = peak / static_cast<double>(list.size());
  state.counters["list_MiB"] = static_cast<double>(list.size()) / (1 << 20);
}
BENCHMARK(BM_MillionEntryFileList)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
