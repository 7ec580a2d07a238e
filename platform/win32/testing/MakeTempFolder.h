// mkdtemp for the shared test helpers, which the Windows C run-time lacks. The Windows build
// includes this header ahead of platform/testing/TestFiles.cpp.
#pragma once

extern "C" {
// Replaces the trailing "XXXXXX" of `pattern` and creates that folder; returns `pattern`, or null
// when no folder could be made.
char* mkdtemp(char* pattern);
}
