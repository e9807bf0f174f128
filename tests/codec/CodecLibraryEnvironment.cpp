// The codec tests' process starts the library once: the transforms read the cosine tables
// that its start computes.
#include "runtime/KMWLibrary.h"

#include <gtest/gtest.h>

namespace {

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kmwInitializeLibrary(); }
};

[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

} // namespace
