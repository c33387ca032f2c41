// The provider's tests run after the libraries' start-up, as the module's code does: the codec
// VFS is the engine's default and the type codes are registered before the first case.

#include <gtest/gtest.h>

#include "sqlite/LiteStartUp.h"

namespace {

class TStartUpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { LiteStartUp(); }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new TStartUpEnvironment);

}  // namespace
