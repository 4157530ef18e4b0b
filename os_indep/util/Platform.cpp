#include "os_indep/util/Platform.h"

#include <unistd.h>

void Platform::CloseSocket(int fd) {
  close(fd);
}
