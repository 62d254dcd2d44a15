// The input tests end their process at once: under wine, a process that has owned system-wide
// hotkeys may take seconds (far more under load) to run its exit handlers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), UINT(rc));
  return rc;
}
