#include "net/descriptor.h"

#include <unistd.h>

namespace tallycard::net {

void Descriptor::reset(int fd) {
  // close(2) frees the number even when it fails: nothing to retry.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace tallycard::net
