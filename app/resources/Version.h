// The version of the programs, shared by the version resources of updater, mkpatch and qlp.
// Plain #defines, so that the resource compiler reads them too.
#pragma once

#define UPDATER_VERSION_NUMBERS 1, 0, 0, 0
#define UPDATER_VERSION_TEXT "1.0.0.0"
