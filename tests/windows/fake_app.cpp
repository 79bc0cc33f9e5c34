// Stand-in for the program that the updater starts again: it adds its process
// id to runs.txt in its working folder (the installation folder), so that the
// test can see it ran and end it, then stays up for a while, or, built with
// FAKE_APP_EXITS_AT_ONCE, ends at once as a broken new version would.
#include <windows.h>

#include <cstdio>

int main() {
  if (std::FILE* runs = std::fopen("runs.txt", "a")) {
    std::fprintf(runs, "%lu\n", GetCurrentProcessId());
    std::fclose(runs);
  }
#ifndef FAKE_APP_EXITS_AT_ONCE
  Sleep(60000);  // bounded, should a test end before it could end us
#endif
  return 0;
}
