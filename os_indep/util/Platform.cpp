#include "os_indep/util/Platform.h"

#include <string.h>
#include <unistd.h>

void Platform::CloseSocket(int fd) {
  close(fd);
}

std::string Platform::ErrnoText(int error) {
  char buffer[256] = {0};
  // The GNU strerror_r returns its text, which need not be in buffer.
  const char* text = strerror_r(error, buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string();
}
