// No descriptor or thread outlives the network suites.
#include <gtest/gtest.h>

#include "support/ResourceLeakCheck.h"

namespace {

::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(zel::test::NewLibraryResourceLeakEnvironment());

}  // namespace
