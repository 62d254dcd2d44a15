// The input tests end their process at once: under wine, a process that has owned system-wide
// hotkeys may take seconds (far more under load) to run its exit handlers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // nothing lost in a buffer if the process dies
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), UINT(rc));
  return rc;
}
