/*
 * Checks how a page's call becomes an answer: the payload enters the headless shell, the
 * dispatcher looks up the command by name, each parameter is decoded in order, and the body's
 * result or error comes back as an Answer. Most tests share a fixture with a small table of
 * commands made for the purpose, and compare whole answers, so the exact wording of a refusal is
 * pinned. Refusals during decoding are plain strings, while errors from a body are objects with a
 * code and a message. The remaining tests use the resolver and responder handles alone, or the
 * application's own command table.
 */
#include "core/src/ipc/invoke.h"

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/ipc/commands.h"
#include "core/src/services/async_runtime.h"
#include "shell/headless/headless.h"

namespace tervo::invoke {
namespace {

using shell::Answer;
using shell::headless::HeadlessApp;
using shell::headless::HeadlessBuilder;

// The parse result is dereferenced without a check, so the text must be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Shared between a test and the "counted" command as managed state, so the test can tell from the
// value whether the body ran.
struct Counter {
  std::atomic<int> value{0};
};

// A record argument with one required and one optional field.
struct Point {
  std::int64_t x = 0;
  std::optional<std::string> tag;
  // Returns at the first failure: not an object, then x, then tag. A missing x is therefore
  // reported whatever tag holds, and keys other than these two are ignored.
  static json_decode::Result<Point> from_json(const json::Value& v) {
    auto fields = json_decode::Fields::of(v, "Point");
    if (!fields) return std::unexpected(fields.error());
    auto x = fields->required<std::int64_t>("x");
    if (!x) return std::unexpected(x.error());
    auto tag = fields->optional<std::string>("tag");
    if (!tag) return std::unexpected(tag.error());
    return Point{*x, *tag};
  }
  // An absent tag is written as an explicit null, so a record without the key and one with a null
  // tag come back alike.
  json::Value to_json() const {
    json::Object o;
    // std::int64_t is long on some platforms and long long on others; the cast gives json::Value
    // the same type on both.
    o.set("x", json::Value(static_cast<long long>(x)));
    o.set("tag", tag ? json::Value(*tag) : json::Value());
    return json::Value(std::move(o));
  }
};

// Commands that echo what they decoded.
std::vector<Command> test_commands() {
  // The binders after each body stand in the order of its parameters, and that is also the order
  // in which they are decoded.
  return {
      command(
          "echo", Class::Sync,
          [](std::string text, std::optional<std::string> note, bool flag, std::uint64_t count,
             std::vector<std::string> list, json::Value any) {
            // Each decoded value goes back under its own key, which makes a skipped optional
            // visible as null instead of a gap.
            json::Object o;
            o.set("text", json::Value(text));
            o.set("note", note ? json::Value(*note) : json::Value());
            o.set("flag", json::Value(flag));
            o.set("count", json::Value(static_cast<unsigned long long>(count)));
            o.set("list", json_encode::encode(list));
            o.set("any", any);
            return json::Value(std::move(o));
          },
          arg<std::string>("text"), opt<std::string>("note"), arg<bool>("flag"), arg<std::uint64_t>("count"),
          arg<std::vector<std::string>>("list"), arg<json::Value>("any")),
      command(
          "point", Class::Sync, [](Point p) { return p; }, arg<Point>("p")),
      command(
          "opt_only", Class::Sync, [](std::optional<bool> on) { return on; }, opt<bool>("on")),
      command(
          "counted", Class::Sync,
          [](std::shared_ptr<Counter> c, std::string) -> std::expected<void, HostError> {
            // Reached only once both the state and the id were decoded, so the counter stays at 0
            // after a refused call.
            ++c->value;
            return {};
          },
          state<Counter>("counter"), arg<std::string>("id")),
      command(
          "who", Class::Sync, [](std::shared_ptr<shell::Window> w) { return w->label(); }, calling_window),
      command("fails", Class::Sync,
              []() -> std::expected<std::string, HostError> {
                // The quotes, backslash and newline make the test depend on correct escaping when
                // the error is written as JSON.
                return std::unexpected(HostError::not_found("item \"a\\b\"\nnot found"));
              }),
      command("throws", Class::Sync, []() -> bool { throw std::runtime_error("broken invariant"); }),
      command("throws_int", Class::Sync, []() -> bool { throw 42; }),
      command(
          "throws_other", Class::Async,
          [](shell::AppHandle) -> std::expected<void, HostError> { throw shell::Resolver(); }, app_handle),
      command(
          "thread", Class::Async,
          [](shell::AppHandle app) {
            // The capture is evaluated in the command's body, before the task is handed over, so
            // the answer tells which thread ran the body and not which thread ran the task.
            return commands::run_blocking(
                [main = app->is_main_thread()]() -> std::expected<bool, HostError> { return main; });
          },
          app_handle),
      command("blocking_panics", Class::Async,
              [] {
                // The exception leaves the blocking task and not the body, so it takes another
                // path than that of the "throws" command and gets another message.
                return commands::run_blocking(
                    []() -> std::expected<int, HostError> { throw std::runtime_error("boom"); });
              }),
  };
}

// Runs a headless app with one window, "history", whose calls go to the test commands.
class InvokeTest : public ::testing::Test {
 protected:
  InvokeTest() {
    // Shared because the handler lambda outlives this constructor; the captured pointer keeps the
    // dispatcher alive as long as the handler.
    auto dispatcher = std::make_shared<Dispatcher>(commands_);
    builder_.invoke_handler(
        [dispatcher](shell::App& a, shell::Invocation&& inv) { return dispatcher->handle(a, std::move(inv)); });
    // The handler is installed before the build, and the app is only available from the builder
    // after it.
    builder_.build({});
    app_ = builder_.app();
    (void)app_->run({});
    shell::WindowConfig config;
    // This is the label that call() uses by default, and the one the "who" command has to answer.
    config.label = "history";
    (void)app_->create_window(config);
  }
  // Background work gets time to finish before the shutdown, so that late tasks do not meet an app
  // that is already closed.
  ~InvokeTest() override {
    async_runtime().wait_idle(test::kPatience);
    app_->shutdown();
  }

  // Calls and waits for the answer. With no answer the test is marked as failed and goes on with a
  // default Answer, so the empty optional is never dereferenced.
  Answer call(std::string_view command, std::string_view args, std::string label = "history") {
    auto answer = app_->call(label, std::string(command), parse(args));
    EXPECT_TRUE(answer.has_value()) << command << " was not answered";
    return answer.value_or(Answer{});
  }

  // The dispatcher points into this table instead of copying it. Declared first, the table is
  // destroyed last, after the builder and the app that hold the handler.
  std::vector<Command> commands_ = test_commands();
  HeadlessBuilder builder_;
  std::shared_ptr<HeadlessApp> app_;
};

// A decoding failure is a bare JSON string, so this does not fit errors that come from a command's
// body.
Answer rejected(std::string_view text) { return Answer{false, json::Value(text)}; }
Answer resolved(std::string_view json_text) { return Answer{true, parse(json_text)}; }

TEST_F(InvokeTest, DecodingTable) {
  // The required arguments without the braces, so a case can append keys. When a case appends a
  // second "text":null, the later one counts, and the expected answer is the type error for null.
  const std::string base = R"("text":"t","flag":true,"count":3,"list":["a"],"any":{"k":[1]})";
  struct Case {
    const char* name;
    std::string args;
    Answer expected;
  };
  // Since decoding stops at the first failure, a case need only be valid up to the argument it
  // tests: {"text":5} also lacks flag, count, list and any, yet only text is named. Offending
  // strings are quoted up to 64 characters, so 100000 times y is answered as 64 of them and an
  // ellipsis.
  const std::vector<Case> cases = {
      {"all given", "{" + base + R"(,"note":"n"})",
       resolved(R"({"text":"t","note":"n","flag":true,"count":3,"list":["a"],"any":{"k":[1]}})")},
      {"optional absent", "{" + base + "}",
       resolved(R"({"text":"t","note":null,"flag":true,"count":3,"list":["a"],"any":{"k":[1]}})")},
      {"optional null equals absent", "{" + base + R"(,"note":null})",
       resolved(R"({"text":"t","note":null,"flag":true,"count":3,"list":["a"],"any":{"k":[1]}})")},
      {"extra keys ignored", "{" + base + R"(,"unknown":1,"Text":"x"})",
       resolved(R"({"text":"t","note":null,"flag":true,"count":3,"list":["a"],"any":{"k":[1]}})")},
      {"any value may be null", R"({"text":"t","flag":true,"count":3,"list":[],"any":null})",
       resolved(R"({"text":"t","note":null,"flag":true,"count":3,"list":[],"any":null})")},
      {"required missing", R"({"flag":true})",
       rejected("invalid args `text` for command `echo`: command echo missing required key text")},
      {"first failure in declaration order", R"({"text":5})",
       rejected("invalid args `text` for command `echo`: invalid type: integer `5`, expected a string")},
      {"required null is a type error", "{" + base + R"(,"text":null})",
       rejected("invalid args `text` for command `echo`: invalid type: null, expected a string")},
      {"key case matters", R"({"Text":"t"})",
       rejected("invalid args `text` for command `echo`: command echo missing required key text")},
      {"optional of the wrong type", "{" + base + R"(,"note":false})",
       rejected("invalid args `note` for command `echo`: invalid type: boolean `false`, expected a string")},
      {"boolean as text", R"({"text":"t","flag":"true"})",
       rejected("invalid args `flag` for command `echo`: invalid type: string \"true\", expected a boolean")},
      {"negative count", R"({"text":"t","flag":true,"count":-1})",
       rejected("invalid args `count` for command `echo`: invalid value: integer `-1`, expected u64")},
      {"fractional count", R"({"text":"t","flag":true,"count":1.5})",
       rejected("invalid args `count` for command `echo`: invalid type: floating point `1.5`, expected u64")},
      {"list of the wrong element", R"({"text":"t","flag":true,"count":1,"list":["a",2]})",
       rejected("invalid args `list` for command `echo`: invalid type: integer `2`, expected a string")},
      {"list given as map", R"({"text":"t","flag":true,"count":1,"list":{}})",
       rejected("invalid args `list` for command `echo`: invalid type: map, expected a sequence")},
      {"payload that is no object is refused", R"([1,2])",
       rejected("invalid args for command `echo`: invalid type: sequence, expected a map")},
      {"payload that is a number is refused", "5",
       rejected("invalid args for command `echo`: invalid type: integer `5`, expected a map")},
      {"a long offending value is quoted by its prefix", R"({"text":"t","flag":")" + std::string(100000, 'y') + R"("})",
       rejected("invalid args `flag` for command `echo`: invalid type: string \"" + std::string(64, 'y') +
                "\u2026\", expected a boolean")},
      {"record", R"({"p":{"x":-4,"tag":"a","more":1}})", resolved(R"({"x":-4,"tag":"a"})")},
      {"record optional field null", R"({"p":{"x":1,"tag":null}})", resolved(R"({"x":1,"tag":null})")},
      {"record missing field", R"({"p":{"tag":"a"}})",
       rejected("invalid args `p` for command `point`: missing field `x`")},
      {"record given as text", R"({"p":"x"})",
       rejected("invalid args `p` for command `point`: invalid type: string \"x\", expected struct Point")},
  };
  for (const auto& c : cases) {
    // The payload picks the command: one that contains "p" in quotes goes to "point", the others
    // to "echo". A new echo case must therefore not have that quoted text anywhere, not even as a
    // value.
    const char* command = std::string_view(c.args).find("\"p\"") != std::string_view::npos ? "point" : "echo";
    EXPECT_EQ(call(command, c.args), c.expected) << c.name;
  }
}

TEST_F(InvokeTest, RawBytesAreRefusedForEveryArgument) {
  // The bytes would be valid JSON if read as text, but a bytes payload is not parsed.
  auto required = app_->call("history", "echo", shell::RawBytes{"{}"});
  ASSERT_TRUE(required);
  EXPECT_EQ(*required, rejected("invalid args `text` for command `echo`: command echo expected a value for key "
                                "text but the IPC call used a bytes payload"));
  // Even an optional argument is refused here; a bytes payload does not count as the key being
  // absent.
  auto optional = app_->call("history", "opt_only", shell::RawBytes{"x"});
  ASSERT_TRUE(optional);
  EXPECT_EQ(*optional, rejected("invalid args `on` for command `opt_only`: command opt_only expected a value for "
                                "key on but the IPC call used a bytes payload"));
  // A command without arguments does not look at the payload.
  auto none = app_->call("history", "fails", shell::RawBytes{"x"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->ok);
  // An object shows that the body ran and returned its own error, since a refusal before the body
  // would be a string.
  EXPECT_TRUE(none->value.is_object());
  // ...but a JSON payload that is not an object is refused before the body runs.
  for (const char* payload : {"[]", "\"x\"", "null", "true"}) {
    auto refused = app_->call("history", "fails", parse(payload));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    // The same command now answers with a string, which proves that its body was not reached.
    EXPECT_TRUE(refused->value.is_string()) << payload;
  }
}

TEST_F(InvokeTest, ManagedStateIsDecodedFirstAndMissingStateIsPlainText) {
  // The state comes before the argument, so its failure wins.
  EXPECT_EQ(call("counted", "{}"), rejected("state not managed for field `counter` on command `counted`"));
  // The test keeps its own pointer to the managed object and can read the count directly.
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(app_->manage(counter));
  EXPECT_FALSE(app_->manage(std::make_shared<Counter>()));  // the first registration stays
  EXPECT_EQ(call("counted", "{}"),
            rejected("invalid args `id` for command `counted`: command counted missing required key id"));
  EXPECT_EQ(counter->value, 0);  // the body never ran
  // A body that returns void is answered with null.
  EXPECT_EQ(call("counted", R"({"id":"a"})"), resolved("null"));
  EXPECT_EQ(counter->value, 1);
}

TEST_F(InvokeTest, CallingWindowIsTheShellsRecord) {
  // The label in the payload has no effect: the window comes from the shell's record of who
  // called.
  EXPECT_EQ(call("who", R"({"label":"settings"})"), resolved(R"("history")"));
  // No window named "ghost" was created, so the binder fails and the body never gets a null
  // window.
  EXPECT_EQ(call("who", "{}", "ghost"),
            rejected("command who needs the calling window, but web view `ghost` is not a window"));
}

TEST_F(InvokeTest, BodyErrorsAnswerTheIpcErrorValue) {
  const Answer a = call("fails", "{}");
  EXPECT_FALSE(a.ok);
  // Compared as dumped text, which also pins the order of the keys and the escaping.
  EXPECT_EQ(json::dump(a.value), R"({"code":"not-found","message":"item \"a\\b\"\nnot found"})");
  EXPECT_EQ(call("throws", "{}"), (Answer{false, parse(R"({"code":"internal","message":"broken invariant"})")}));
  // An int carries no message, so a fixed text is answered; the same holds for the thrown Resolver
  // below.
  EXPECT_EQ(call("throws_int", "{}"), (Answer{false, parse(R"({"code":"internal","message":"the command failed"})")}));
  EXPECT_EQ(call("throws_other", "{}"),
            (Answer{false, parse(R"({"code":"internal","message":"the command failed"})")}));
}

TEST(Resolver, ALastCopyDroppedUnansweredRejectsWithInternal) {
  std::vector<Answer> got;
  {
    shell::Resolver resolver([&](Answer a) { got.push_back(std::move(a)); });
    // Two handles share one pending answer. The first one destroyed must not reject, and only the
    // last may, hence exactly one entry.
    shell::Resolver copy = resolver;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], shell::Resolver::dropped_answer());
  EXPECT_EQ(json::dump(got[0].value), R"({"code":"internal","message":"the call ended without an answer"})");

  got.clear();
  {
    shell::Resolver resolver([&](Answer a) { got.push_back(std::move(a)); });
    // Once resolved, the end of the scope must not add the rejection for a dropped call as a
    // second entry.
    resolver.resolve(json::Value(1));
  }
  EXPECT_EQ(got, (std::vector<Answer>{Answer{true, json::Value(1)}}));
}

TEST(Resolver, AnswersFromManyThreadsDeliverExactlyOnce) {
  std::atomic<int> delivered{0};
  std::atomic<int> responded{0};
  {
    shell::Resolver resolver([&](Answer) { ++delivered; });
    shell::UriResponder responder([&](shell::UriResponse) { ++responded; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Captured by value, so each thread has its own copies. The 8 threads make 100 attempts
      // each, and of the 800 only one may get through on either handle.
      threads.emplace_back([resolver, responder, i] {
        for (int j = 0; j < 100; ++j) {
          resolver.resolve(json::Value(i));
          responder.respond(shell::UriResponse{});
        }
      });
    }
    // All threads must have ended before the counters are read, and before the counters that the
    // callbacks refer to go away.
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(responded.load(), 1);
}

TEST(UriResponder, ALastCopyDroppedUnansweredAnswers404) {
  std::vector<shell::UriResponse> got;
  {
    // Nothing responds before the scope ends, so the destructor has to supply the response.
    shell::UriResponder responder([&](shell::UriResponse r) { got.push_back(std::move(r)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 404);
  EXPECT_EQ(got[0].body, "Not Found");
}

TEST_F(InvokeTest, NamesMatchExactly) {
  // Names are neither trimmed nor folded to one case. The name is put into the message as it came,
  // so the empty one gives two spaces in a row: "Command  not found".
  for (const char* name : {"Echo", "echo ", " echo", "ech", "echoo", ""}) {
    EXPECT_EQ(call(name, "{}"), rejected(std::string("Command ") + name + " not found")) << name;
  }
}

TEST_F(InvokeTest, AsyncCommandsRunOffTheMainThreadAndBlockingFailuresAreInternal) {
  // False is the value the body itself saw, so async bodies already start away from the main
  // thread.
  EXPECT_EQ(call("thread", "{}"), resolved("false"));
  const Answer a = call("blocking_panics", "{}");
  EXPECT_FALSE(a.ok);
  ASSERT_TRUE(a.value.is_object());
  EXPECT_EQ(a.value.find("code")->as_string(), "internal");
  const std::string& message = a.value.find("message")->as_string();
  // Only the start and the end of the message are compared; what stands between them is left open.
  EXPECT_TRUE(message.starts_with("task ")) << message;
  EXPECT_TRUE(message.ends_with(R"( panicked with message "boom")")) << message;
}

TEST_F(InvokeTest, AsyncCallsMayOverlap) {
  // Each call waits on the blocking pool for all of them to start: only
  // possible when they run at the same time.
  constexpr int kCalls = 12;
  auto started = std::make_shared<std::atomic<int>>(0);
  std::vector<Command> commands = {command("meet", Class::Async, [started] {
    return commands::run_blocking([started]() -> std::expected<int, HostError> {
      ++*started;
      // If the calls ran one after another, the first would wait for the others forever. The
      // deadline ends the wait, and the test then fails with a count below 12 instead of hanging.
      const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
      while (started->load() < kCalls && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return started->load();
    });
  })};
  Dispatcher dispatcher(commands);
  HeadlessBuilder builder;
  // The handler refers to the local dispatcher, which in turn points into the local commands, so
  // both must live until the app is shut down at the end of the test.
  builder.invoke_handler([&](shell::App& a, shell::Invocation&& inv) { return dispatcher.handle(a, std::move(inv)); });
  builder.build({});
  auto app = builder.app();
  std::vector<std::shared_ptr<shell::headless::PendingCall>> calls;
  // Unlike call(), invoke() returns without waiting, so all 12 calls are pending before the first
  // answer is awaited.
  for (int i = 0; i < kCalls; ++i) calls.push_back(app->invoke("history", "meet", parse("{}")));
  ASSERT_TRUE(app->pump_until(
      [&] { return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c->answered(); }); }));
  // Each call must have seen all 12 started; a smaller number means that it gave up at the
  // deadline.
  for (const auto& c : calls) EXPECT_EQ(*c->answer(), (Answer{true, json::Value(kCalls)}));
  async_runtime().wait_idle(test::kPatience);
  app->shutdown();
}

TEST(CommandTable, HoldsTheNinetyCommandsOnce) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 90u);
  std::set<std::string_view> names;
  // One slot for each class, indexed by the enum's value. The expected 7, 38 and 45 add up to the
  // 90 of the table, so a new command changes both its class count and the total.
  int counts[3] = {0, 0, 0};
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
    ++counts[static_cast<int>(c.cls)];
  }
  EXPECT_EQ(counts[static_cast<int>(Class::Inline)], 7);
  EXPECT_EQ(counts[static_cast<int>(Class::Sync)], 38);
  EXPECT_EQ(counts[static_cast<int>(Class::Async)], 45);
  Dispatcher dispatcher(table);
  // Comparing addresses shows that lookups return the entry of this very table, so the table has
  // to outlive the dispatcher.
  for (const auto& c : table) EXPECT_EQ(dispatcher.find(c.name), &c);
  EXPECT_EQ(dispatcher.find("Storage_list"), nullptr);
}

TEST(CommandTable, EveryCommandAnswersOnce) {
  HeadlessBuilder builder;
  builder.invoke_handler(invoke_handler());
  builder.build({});
  auto app = builder.app();
  shell::WindowConfig config;
  config.label = "settings";
  (void)app->create_window(config);
  // Every command gets an empty object and no state is managed, so many calls are bound to fail.
  // Only the arrival of an answer is checked, not whether it is a success.
  for (const auto& c : command_table()) {
    if (c.name == "app_quit") continue;  // ends the event loop
    auto answer = app->call("settings", std::string(c.name), json::Value(json::Object{}));
    ASSERT_TRUE(answer.has_value()) << c.name;
  }
  async_runtime().wait_idle(test::kPatience);
  app->shutdown();
}

}  // namespace
}  // namespace tervo::invoke
