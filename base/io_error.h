// A file-system failure as a value: the system's error code and a display text.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace tervo {

struct IoError {
  std::error_code code;
  std::string message;

  static IoError from(std::error_code ec) { return IoError{ec, ec.message()}; }
  static IoError from_errno(int e) { return from(std::error_code(e, std::system_category())); }
  static IoError last() { return from_errno(errno); }
};

}  // namespace tervo
