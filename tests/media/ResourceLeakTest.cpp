// No descriptor or thread outlives the suites run over every medium.
#include <gtest/gtest.h>

#include "support/ResourceLeakCheck.h"

namespace {

::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(zel::test::NewLibraryResourceLeakEnvironment());

}  // namespace
