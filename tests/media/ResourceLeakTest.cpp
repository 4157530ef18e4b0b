// No descriptor or thread outlives the suites run over every medium.
#include <gtest/gtest.h>

#include "support/ResourceLeakCheck.h"

namespace {

// The USB emulation's testbed keeps a thread and descriptors of its own for
// the life of the process, so the whole-process count only holds where it is
// not loaded; each medium's own sockets are still counted by the suite's
// fixture, and the USB connection's by the USB suite.
#ifdef ZEL_WITHOUT_USB_EMULATION
::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(zel::test::NewLibraryResourceLeakEnvironment());
#endif

}  // namespace
