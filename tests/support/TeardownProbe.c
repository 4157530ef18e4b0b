/* Loads the library, uses it, and calls it again after the library's own
 * teardown has run at exit: such calls must return 1221 and print nothing.
 * Plain C99 on purpose: it also proves the public header compiles as C. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelmarkDaq.h"

typedef int (*ReadConfigFn)(const char*, double*);
typedef int (*LogFn)(int, const char*);

static ReadConfigFn readConfig;
static LogFn logText;

static void AfterTeardown(void) {
  double value = 0;
  printf("after-read:%d\n", readConfig(ZEL_LIBRARY_VERSION, &value));
  printf("after-log:%d\n", logText(ZEL_USER, "after teardown"));
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: teardown_probe LIBRARY\n");
    return 2;
  }
  /* Registered before the library is loaded, so it runs after the library's
   * static destructors at exit. */
  atexit(AfterTeardown);
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  /* ISO C has no cast from object to function pointers; copy the bits. */
  void* readSymbol = dlsym(library, "ZEL_ReadLibraryConfigS");
  void* logSymbol = dlsym(library, "ZEL_Log");
  memcpy(&readConfig, &readSymbol, sizeof(readSymbol));
  memcpy(&logText, &logSymbol, sizeof(logSymbol));
  if (readConfig == NULL || logText == NULL) {
    return 2;
  }
  double value = 0;
  printf("before-read:%d\n", readConfig(ZEL_LIBRARY_VERSION, &value));
  fflush(stdout);
  return 0;
}
