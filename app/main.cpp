/*
 * Runs the application object's start-up hook, then returns its exit code.
 */
#include "app/UpdaterApp.h"

namespace {
UpdaterApp theApp;
}

int main() {
  theApp.InitInstance();
  return theApp.exitCode();
}
