// SPDX-License-Identifier: MIT
// A library for SharedLibrary's test to load: one exported function.
#if defined(_WIN32)
#define KOLT_TEST_EXPORT __declspec(dllexport)
#else
#define KOLT_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KOLT_TEST_EXPORT int kolt_test_module_answer() {
  return 42;
}
