// How the updater process ends. The launcher that started an update waits for kExitLauncher
// (POSIX keeps its low 8 bits, 205).
#pragma once

namespace app {

inline constexpr int kExitSuccess = 0;       // the update ran and succeeded, or the unpack finished
inline constexpr int kExitCancelled = 1;     // the dialog was cancelled (every refusal)
inline constexpr int kExitFileError = 2;     // a file error ended the run
inline constexpr int kExitUpdateFailed = 3;  // the update ran but some entry failed
inline constexpr int kExitLauncher = 43981;  // 0xABCD, after an update started by the launcher

}  // namespace app
