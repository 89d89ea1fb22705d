/*
 * Compiles translated patterns with PCRE2 and runs every search of the engine's regex classes.
 * Regex::compile passes the pattern through translate_rust_regex, compiles the result and keeps
 * code, group count and names in a shared, const Impl. Each search builds a short-lived Session
 * that borrows the calling thread's match context and match data, so spans must be copied out
 * before the next search on that thread. find_all, count, for_each and replace_all share
 * Session::iterate, which holds the rule for empty matches. LazyRegex puts compilation off to the
 * first use and turns a failed pattern into empty results.
 */
#include "engine/src/core/regex.h"

// Must come before pcre2.h, which needs it to map the generic names to the 8-bit library. Subjects
// are then byte strings, and every offset PCRE2 returns counts bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "base/log.h"
#include "engine/src/core/regex_translate.h"

namespace tervo::engine {

namespace {

constexpr const char* kLogTarget = "tervo_engine::regex";

// Backtracking budget per start position; a search that exceeds it counts as
// no match. The depth and heap limits bound the interpreter (used when JIT
// compilation is unavailable); the JIT stack bounds the JIT code.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
// Counted in KiB, so this is 256 MiB; the JIT stack sizes below are in bytes, the larger being 64
// MiB.
constexpr PCRE2_SIZE kHeapLimitKiB = 256 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 64 * 1024 * 1024;

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// ---------------------------------------------------------------------------
// UTF-8

bool is_continuation(std::string_view s, std::size_t i) {
  // A continuation byte has 10 as its top two bits: in C3 A9, A9 & C0 is 80 but C3 & C0 is C0. The
  // end of the text answers false, which stops the loop in round_up_to_boundary there.
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// The first character boundary at or after i (i <= s.size()).
std::size_t round_up_to_boundary(std::string_view s, std::size_t i) {
  while (is_continuation(s, i)) ++i;
  return i;
}

// ---------------------------------------------------------------------------
// Per-thread match state: a match context with the limits and a JIT stack,
// and match data that grows to the largest pattern seen. Nothing here is kept
// across a call into user code (for_each hands out copied spans).

class ThreadState {
 public:
  ThreadState() {
    context_ = pcre2_match_context_create(nullptr);
    // pcre2_match accepts a null context and then applies its default limits, so searches still
    // run.
    if (context_ == nullptr) return;
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_depth_limit(context_, kDepthLimit);
    pcre2_set_heap_limit(context_, kHeapLimitKiB);
    jit_stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    // With a null callback PCRE2 takes the third argument as the stack itself. One JIT stack can
    // serve one running match at a time, which is why it belongs to a thread and not to a pattern.
    if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
  }
  // The context points to the JIT stack without owning it, so each is freed on its own. PCRE2's
  // free functions accept null, which covers a partly built state.
  ~ThreadState() {
    pcre2_match_data_free(data_);
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  pcre2_match_context* context() const { return context_; }
  // Returns match data with room for at least `pairs` spans, or null when allocation fails. The
  // block only grows: after patterns with 3 and then 5 pairs, one with 2 reuses the block of 5.
  // Growing frees the old block, so a pointer from an earlier call must not be used afterwards.
  pcre2_match_data* data(std::uint32_t pairs) {
    if (data_ == nullptr || pairs_ < pairs) {
      pcre2_match_data_free(data_);
      data_ = pcre2_match_data_create(pairs, nullptr);
      pairs_ = data_ != nullptr ? pairs : 0;
    }
    return data_;
  }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jit_stack_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  std::uint32_t pairs_ = 0;
};

// Built at a thread's first search and destroyed when the thread ends. All patterns searched on
// the thread share it, so a search started inside a for_each callback overwrites the match data of
// the outer one.
ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

std::string failure_reason(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
      return "match-limit";
    case PCRE2_ERROR_DEPTHLIMIT:
      return "depth-limit";
    case PCRE2_ERROR_HEAPLIMIT:
      return "heap-limit";
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return "jit-stack-limit";
    case PCRE2_ERROR_NOMEMORY:
      return "no-memory";
    default:
      break;
  }
  // PCRE2 error codes are negative; the sign is dropped so the log reads "error-N".
  return fmt::format("error-{}", -rc);
}

// Names in the order of their groups. The translator refuses duplicates, so the first hit in this
// linear search is the only one.
struct NameTable {
  std::vector<std::pair<std::string, std::size_t>> entries;
  std::optional<std::size_t> find(std::string_view name) const {
    for (const auto& [n, i] : entries)
      if (n == name) return i;
    return std::nullopt;
  }
};

// Rust's replacement syntax: "$$" is "$"; "$name" takes the longest run of
// [0-9A-Za-z_] (so "$1a" names group "1a"); "${name}" is delimited; a name
// made of digits is a group number; an unknown or non-participating group
// gives nothing; a "$" that starts no reference stays literal.
void expand(const Captures& caps, std::string_view rep, std::string& out) {
  auto is_name_char = [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  auto append_ref = [&](std::string_view ref) {
    // A leading "+" can arrive only through the braced form, because it is not a name character:
    // "${+1}" means group 1.
    std::string_view digits = ref.starts_with('+') ? ref.substr(1) : ref;
    // Eighteen digits at most keep the sum below from overflowing a 64-bit size_t. A longer run of
    // digits is looked up as a name and gives nothing, since group names cannot start with a
    // digit.
    bool numeric = !digits.empty() && digits.size() <= 18 &&
                   std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      std::size_t i = 0;
      for (char c : digits) i = i * 10 + static_cast<std::size_t>(c - '0');
      out += caps.text(i);
    } else {
      out += caps.named_text(ref);
    }
  };
  // After the prefix is copied, `rep` begins with the dollar sign. With group 1 = "x", "a$1-$$"
  // appends "a", "x", "-" and "$", giving "ax-$".
  while (!rep.empty()) {
    std::size_t dollar = rep.find('$');
    if (dollar == std::string_view::npos) break;
    out += rep.substr(0, dollar);
    rep.remove_prefix(dollar);
    if (rep.size() >= 2 && rep[1] == '$') {
      out += '$';
      rep.remove_prefix(2);
      continue;
    }
    if (rep.size() >= 2 && rep[1] == '{') {
      std::size_t close = rep.find('}', 2);
      // Without a closing brace control falls to the literal case below: "${x" puts out "$", and
      // "{x" follows as plain text.
      if (close != std::string_view::npos) {
        append_ref(rep.substr(2, close - 2));
        rep.remove_prefix(close + 1);
        continue;
      }
    } else {
      std::size_t end = 1;
      while (end < rep.size() && is_name_char(rep[end])) ++end;
      if (end > 1) {
        append_ref(rep.substr(1, end - 1));
        rep.remove_prefix(end);
        continue;
      }
    }
    out += '$';
    rep.remove_prefix(1);
  }
  out += rep;
}

// ---------------------------------------------------------------------------
// Compiled patterns

struct CompiledPattern {
  std::string pattern;
  // Owned by this object and freed with it. Matching does not modify compiled code, so threads can
  // share it.
  pcre2_code* code = nullptr;
  // Spans per match, counting the whole match, hence never below 1.
  std::uint32_t pairs = 1;
  std::shared_ptr<const NameTable> names;
  // Mutable and atomic because searches on several threads reach the pattern through a const
  // pointer.
  mutable std::atomic<bool> failure_logged{false};

  CompiledPattern() = default;
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  ~CompiledPattern() { pcre2_code_free(code); }

  void report_failure(int rc) const {
    // exchange returns the earlier value, so exactly one caller goes on to log. Relaxed order is
    // enough because no other data depends on the flag.
    if (failure_logged.exchange(true, std::memory_order_relaxed)) return;
    LOG_WARN(kLogTarget, "regex.search-failed pattern={} reason={}", log::quote_value(pattern), failure_reason(rc));
  }
};

// One search session over a subject. Patterns are compiled with
// PCRE2_MATCH_INVALID_UTF: no search validates the subject up front (which
// would cost O(n) per call, and extractors search again from every match
// end), and an invalid UTF-8 sequence simply matches nothing.
class Session {
 public:
  // Holds a reference and a view: pattern and subject must outlive the session.
  Session(const CompiledPattern& re, std::string_view subject) : re_(re), subject_(subject) {}

  // A match at or after `start` (a character boundary).
  bool run(std::size_t start) {
    ThreadState& ts = thread_state();
    md_ = ts.data(re_.pairs);
    if (md_ == nullptr) {
      re_.report_failure(PCRE2_ERROR_NOMEMORY);
      return false;
    }
    // The whole subject goes in with `start` as an offset, not as a cut-off tail, so look-behind
    // and \b can see the text before it.
    rc_ = pcre2_match(re_.code, reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(), start, 0, md_,
                      ts.context());
    if (rc_ == PCRE2_ERROR_NOMATCH) return false;
    // A search that hits a limit ends an iteration too: find_all then returns the matches found so
    // far, and replace_all copies the rest unchanged.
    if (rc_ < 0) {
      re_.report_failure(rc_);
      return false;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
    // Copied out of the match data, so whole() stays valid after another search on this thread.
    whole_ = Span{ov[0], ov[1]};
    return true;
  }

  Span whole() const { return whole_; }

  // Every group of the last match; call before anything else runs a search
  // on this thread (the match data is shared per thread).
  void groups(std::vector<std::optional<Span>>& out) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
    // PCRE2 returns the highest group that matched plus one. For (a)|(b)|(c) on "a" that is 2 of 4
    // pairs, so groups 2 and 3 keep the nullopt assigned below; on "b" it is 3, and group 1 is
    // skipped as unset.
    std::uint32_t set = rc_ == 0 ? re_.pairs : static_cast<std::uint32_t>(rc_);
    out.assign(re_.pairs, std::nullopt);
    for (std::uint32_t i = 0; i < set && i < re_.pairs; ++i)
      if (ov[2 * i] != PCRE2_UNSET) out[i] = Span{ov[2 * i], ov[2 * i + 1]};
  }

  // Rust's iteration: after a match [s, e) search on at e; an empty match at
  // the end of the previous match is skipped by moving on one character.
  template <class F>
  void iterate(F&& on_match) {
    // `last_end` starts at npos so that an empty match at offset 0 counts. Trace of a* on "baac":
    // [0,0) is reported, found again and skipped, then [1,3) is reported, [3,3) is skipped and
    // [4,4) is reported.
    std::size_t pos = 0, last_end = npos;
    // The end itself is a valid start, because an empty match can lie there.
    while (pos <= subject_.size()) {
      if (!run(pos)) return;
      Span m = whole();
      if (m.start == m.end && m.end == last_end) {
        if (pos >= subject_.size()) return;
        // One byte on may fall inside a character: from 0 in a two-byte character this goes to 2.
        pos = round_up_to_boundary(subject_, pos + 1);
        continue;
      }
      if (!on_match()) return;
      // Searching again at the same place after an empty match is fine, since the test above then
      // skips that match and moves on.
      pos = last_end = m.end;
    }
  }

 private:
  const CompiledPattern& re_;
  std::string_view subject_;
  pcre2_match_data* md_ = nullptr;
  int rc_ = 0;
  Span whole_;
};

// Start offsets past the end find nothing; inside a character they move on.
std::optional<std::size_t> start_offset(std::string_view subject, std::size_t start) {
  // A start equal to the size is allowed, so that patterns such as "$" can match there.
  if (start > subject.size()) return std::nullopt;
  return round_up_to_boundary(subject, start);
}

}  // namespace

struct Regex::Impl : CompiledPattern {};

// An index beyond the last group gives the same answer as a group that took no part.
std::optional<Span> Captures::group(std::size_t i) const { return i < groups_.size() ? groups_[i] : std::nullopt; }

std::optional<Span> Captures::named(std::string_view name) const {
  // A default-constructed Captures has no name table.
  if (!names_) return std::nullopt;
  // The header keeps the table as a void pointer to hide its type. Regex, the one friend that sets
  // it, stores a NameTable, which makes this cast valid.
  auto index = static_cast<const NameTable*>(names_.get())->find(name);
  return index ? group(*index) : std::nullopt;
}

// The view points into the caller's subject and is valid only as long as that text is.
std::string_view Captures::text(std::size_t i) const {
  auto span = group(i);
  return span ? subject_.substr(span->start, span->size()) : std::string_view{};
}

std::string_view Captures::named_text(std::string_view name) const {
  auto span = named(name);
  return span ? subject_.substr(span->start, span->size()) : std::string_view{};
}

std::expected<std::string, std::string> Regex::translate(std::string_view rust_pattern) {
  auto t = translate_rust_regex(rust_pattern);
  if (!t) return std::unexpected(t.error());
  return std::move(t->pattern);
}

// Errors come from two stages: the translator's offsets refer to the Rust pattern, PCRE2's to the
// translated one, which is why the latter message also quotes the translated text.
std::optional<Regex> Regex::compile(std::string_view pattern, std::string* error) {
  auto t = translate_rust_regex(pattern);
  if (!t) {
    if (error) *error = t.error();
    return std::nullopt;
  }
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (cc == nullptr) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  // Fixes the line end whatever default the PCRE2 library was built with, so "." and multi-line
  // anchors treat "\n" alone as a line break.
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int code_error = 0;
  PCRE2_SIZE offset = 0;
  // DOLLAR_ENDONLY stops "$" from matching before a final newline, and ALT_CIRCUMFLEX lets a
  // multi-line "^" match after one. UCP gives \d its Unicode meaning, so the translator spells out
  // the ASCII sets.
  constexpr std::uint32_t kOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX |
                                     PCRE2_NEVER_BACKSLASH_C | PCRE2_MATCH_INVALID_UTF;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t->pattern.data()), t->pattern.size(), kOptions,
                                   &code_error, &offset, cc);
  pcre2_compile_context_free(cc);
  if (code == nullptr) {
    if (error) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(code_error, message, sizeof message);
      *error = fmt::format("{} at offset {} of {}", reinterpret_cast<const char*>(message), offset, t->pattern);
    }
    return std::nullopt;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter serves

  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  impl->code = code;
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  // PCRE2's count leaves out the whole match: (a)(b) reports 2 and needs 3 pairs.
  impl->pairs = captures + 1;
  auto names = std::make_shared<NameTable>();
  names->entries = std::move(t->names);
  impl->names = std::move(names);
  Regex re;
  re.impl_ = std::move(impl);
  return re;
}

bool Regex::is_match(std::string_view subject, std::size_t start) const {
  auto at = start_offset(subject, start);
  return at && Session(*impl_, subject).run(*at);
}

std::optional<Span> Regex::find(std::string_view subject, std::size_t start) const {
  auto at = start_offset(subject, start);
  if (!at) return std::nullopt;
  Session s(*impl_, subject);
  if (!s.run(*at)) return std::nullopt;
  return s.whole();
}

std::optional<Captures> Regex::captures(std::string_view subject, std::size_t start) const {
  Captures caps;
  if (!captures_into(subject, start, caps)) return std::nullopt;
  return caps;
}

bool Regex::captures_into(std::string_view subject, std::size_t start, Captures& caps) const {
  auto at = start_offset(subject, start);
  if (!at) return false;
  Session s(*impl_, subject);
  if (!s.run(*at)) return false;
  caps.subject_ = subject;
  s.groups(caps.groups_);
  // Assigning a shared_ptr changes a reference count that threads share; a scan that reuses `caps`
  // with one pattern avoids that.
  if (caps.names_ != impl_->names) caps.names_ = impl_->names;
  return true;
}

std::vector<Span> Regex::find_all(std::string_view subject) const {
  std::vector<Span> spans;
  Session s(*impl_, subject);
  s.iterate([&] {
    spans.push_back(s.whole());
    return true;
  });
  return spans;
}

std::size_t Regex::count(std::string_view subject) const {
  std::size_t n = 0;
  Session s(*impl_, subject);
  s.iterate([&] {
    ++n;
    return true;
  });
  return n;
}

// The same Captures object is refilled for each match, so a callback that wants to keep one must
// copy it. The callback may run other searches, because the spans were copied first.
void Regex::for_each(std::string_view subject, const std::function<bool(const Captures&)>& f) const {
  Session s(*impl_, subject);
  Captures caps;
  caps.subject_ = subject;
  caps.names_ = impl_->names;
  s.iterate([&] {
    s.groups(caps.groups_);
    return f(caps);
  });
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  // End of the last replaced match. Replacing \d+ by "#" in "a1b22" appends "a#" and sets it to 2,
  // then appends "b#" and sets it to 5.
  std::size_t copied = 0;
  // Without a dollar sign there is nothing to expand, so the groups need not be read.
  const bool literal = replacement.find('$') == std::string_view::npos;
  Session s(*impl_, subject);
  Captures caps;
  caps.subject_ = subject;
  caps.names_ = impl_->names;
  s.iterate([&] {
    Span m = s.whole();
    out.append(subject.substr(copied, m.start - copied));
    if (literal) {
      out.append(replacement);
    } else {
      s.groups(caps.groups_);
      expand(caps, replacement, out);
    }
    copied = m.end;
    return true;
  });
  // With no match at all this copies the whole subject.
  out.append(subject.substr(copied));
  return out;
}

const std::string& Regex::pattern() const { return impl_->pattern; }

std::size_t Regex::group_count() const { return impl_->pairs; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const { return impl_->names->find(name); }

// ---------------------------------------------------------------------------
// LazyRegex

LazyRegex::LazyRegex(std::function<std::string()> builder) : builder_(std::move(builder)) {}

// Other threads wait in call_once until the first one has compiled, so a builder must not use its
// own LazyRegex. The pointer refers to this object's member and lives as long as the object.
const Regex* LazyRegex::get() const {
  std::call_once(once_, [this] {
    try {
      regex_ = Regex::compile(builder_ ? builder_() : std::string(pattern_));
    } catch (...) {  // a builder that throws leaves the pattern uncompiled
      // Swallowing the exception makes the failure final; had it left call_once, the next call
      // would run the builder again.
      regex_.reset();
    }
  });
  return regex_ ? &*regex_ : nullptr;
}

bool LazyRegex::is_match(std::string_view subject, std::size_t start) const {
  const Regex* re = get();
  return re && re->is_match(subject, start);
}

std::optional<Span> LazyRegex::find(std::string_view subject, std::size_t start) const {
  const Regex* re = get();
  return re ? re->find(subject, start) : std::nullopt;
}

std::optional<Captures> LazyRegex::captures(std::string_view subject, std::size_t start) const {
  const Regex* re = get();
  return re ? re->captures(subject, start) : std::nullopt;
}

bool LazyRegex::captures_into(std::string_view subject, std::size_t start, Captures& caps) const {
  const Regex* re = get();
  return re && re->captures_into(subject, start, caps);
}

std::vector<Span> LazyRegex::find_all(std::string_view subject) const {
  const Regex* re = get();
  return re ? re->find_all(subject) : std::vector<Span>{};
}

std::size_t LazyRegex::count(std::string_view subject) const {
  const Regex* re = get();
  return re ? re->count(subject) : 0;
}

void LazyRegex::for_each(std::string_view subject, const std::function<bool(const Captures&)>& f) const {
  if (const Regex* re = get()) re->for_each(subject, f);
}

std::string LazyRegex::replace_all(std::string_view subject, std::string_view replacement) const {
  const Regex* re = get();
  return re ? re->replace_all(subject, replacement) : std::string(subject);
}

std::string regex_escape(std::string_view text) {
  // "&", "-" and "~" are listed because doubled they are operators inside a class. "a.b" becomes
  // "a\.b"; bytes of multi-byte characters are copied as they are.
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kMeta.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tervo::engine
