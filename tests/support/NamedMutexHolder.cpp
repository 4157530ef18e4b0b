// Takes a named mutex and holds it until killed or until its standard input
// closes. Usage: zel_named_mutex_holder LOCK_DIRECTORY NAME TIMEOUT_MS
// Prints "locked" once it holds the mutex, or "error <code>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "posix/NamedMutexGuard.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LOCK_DIRECTORY NAME TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  NamedMutexGuard::SetLockDirectory(argv[1]);
  try {
    NamedMutexGuard guard(argv[2], atoi(argv[3]));
    printf("locked\n");
    fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
  } catch (int code) {
    printf("error %d\n", code);
    return 1;
  }
  return 0;
}
