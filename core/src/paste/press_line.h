// The paste stack's press line: every press draws a numbered ticket and
// waits for its number to be served, so presses run one at a time in the
// order they were started. A ticket given up before its turn is skipped
// when the line reaches it; a turn passes the line on when it ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace tervo::paste_stack {

class PressLine;

// Holding a turn means the press may run; dropping it passes the line on.
class Turn {
 public:
  explicit Turn(std::shared_ptr<PressLine> line) : line_(std::move(line)) {}
  Turn(Turn&& other) noexcept = default;
  Turn& operator=(Turn&&) = delete;
  Turn(const Turn&) = delete;
  ~Turn();

 private:
  std::shared_ptr<PressLine> line_;
};

class Ticket {
 public:
  Ticket(std::shared_ptr<PressLine> line, std::uint64_t number) : line_(std::move(line)), number_(number) {}
  Ticket(Ticket&& other) noexcept
      : line_(std::move(other.line_)), number_(other.number_), consumed_(std::exchange(other.consumed_, true)) {}
  Ticket& operator=(Ticket&&) = delete;
  Ticket(const Ticket&) = delete;
  // A ticket never turned into a turn is given up.
  ~Ticket();

  std::uint64_t number() const { return number_; }
  // Blocks until this ticket's number is served; once only.
  Turn wait_turn();

 private:
  std::shared_ptr<PressLine> line_;
  std::uint64_t number_ = 0;
  bool consumed_ = false;
};

class PressLine : public std::enable_shared_from_this<PressLine> {
 public:
  Ticket draw_ticket();

  // For tests and diagnostics.
  std::uint64_t serving() const;
  std::set<std::uint64_t> abandoned() const;

 private:
  friend class Ticket;
  friend class Turn;
  void wait_for(std::uint64_t number);
  void give_up(std::uint64_t number);
  void release();
  // With the mutex held: past the served number and every abandoned one after it.
  void pass_on();

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
};

}  // namespace tervo::paste_stack
