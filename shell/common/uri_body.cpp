/*
 * Closes a body's file descriptor on destruction; negative means none.
 */
#include <unistd.h>

#include "shell/include/app.h"

namespace tervo::shell {

UriFileBody::~UriFileBody() {
  if (fd >= 0) ::close(fd);
}

}  // namespace tervo::shell
