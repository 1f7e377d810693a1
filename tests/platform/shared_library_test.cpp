// SPDX-License-Identifier: MIT
// SharedLibrary on either host: a library built beside the tests is loaded
// by its path and its function called; a missing library or symbol is said.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"

namespace kolt {
namespace {

const std::string kModule = std::string(KOLT_BIN_DIR) + "/" + KOLT_TEST_MODULE;

TEST(SharedLibrary, FindsAFunctionOfALoadedLibrary) {
  SharedLibrary library(kModule);
  auto answer = reinterpret_cast<int (*)()>(library.symbol("kolt_test_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library.symbol("kolt_test_module_question"), nullptr);
  // Loaded twice, unloaded twice: each object holds its own reference.
  SharedLibrary again(kModule);
  EXPECT_NE(again.symbol("kolt_test_module_answer"), nullptr);
}

TEST(SharedLibrary, ALibraryThatIsNotThereIsAnError) {
  for (const std::string& name :
       {std::string("kolt-no-such-library"), std::string(KOLT_BIN_DIR) + "/kolt-no-such.module"}) {
    try {
      SharedLibrary library(name);
      ADD_FAILURE() << name << " was loaded";
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty()) << name;
    }
  }
}

}  // namespace
}  // namespace kolt
