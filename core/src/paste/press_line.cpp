/*
 * Numbers are drawn and served under one mutex. Each change of the served number wakes every
 * waiter, since only the one whose number came up can go on.
 */
#include "core/src/paste/press_line.h"

namespace tervo::paste_stack {

Turn::~Turn() {
  // A moved-from turn holds no line, so the line passes on once.
  if (line_) line_->release();
}

Ticket::~Ticket() {
  if (line_ && !consumed_) line_->give_up(number_);
}

Turn Ticket::wait_turn() {
  // Keeps the destructor from also giving up this number.
  consumed_ = true;
  line_->wait_for(number_);
  return Turn(line_);
}

Ticket PressLine::draw_ticket() {
  std::lock_guard lock(mutex_);
  return Ticket(shared_from_this(), next_++);
}

std::uint64_t PressLine::serving() const {
  std::lock_guard lock(mutex_);
  return serving_;
}

std::set<std::uint64_t> PressLine::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

void PressLine::wait_for(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  moved_.wait(lock, [&] { return serving_ == number; });
}

void PressLine::give_up(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    if (number == serving_) {
      pass_on();
    } else {
      abandoned_.insert(number);
    }
  }
  moved_.notify_all();
}

void PressLine::release() {
  {
    std::lock_guard lock(mutex_);
    pass_on();
  }
  moved_.notify_all();
}

// Serving 3 with 4 and 5 abandoned moves on to 6.
void PressLine::pass_on() {
  ++serving_;
  while (abandoned_.erase(serving_) != 0) ++serving_;
}

}  // namespace tervo::paste_stack
