/*
 * Runs the application object once and returns its exit code.
 */
#include "app/UpdaterApp.h"

namespace {
app::UpdaterApp theApp;
}

int main() {
  theApp.InitInstance();
  return theApp.exitCode();
}
