// Microphone permission of the running program, as the system keeps it. The
// values are the system's authorization states plus the launcher's own -1.
// Linux has no permission gate for desktop programs: there access is always
// allowed and nobody is asked.
#pragma once

namespace brisval::platform {

inline constexpr int microphoneNotDetermined = 0;  // the player was not asked yet
inline constexpr int microphoneRestricted = 1;     // blocked by the system
inline constexpr int microphoneDenied = 2;         // the player refused
inline constexpr int microphoneAuthorized = 3;     // the player allowed
inline constexpr int microphoneNoUsageText = -1;   // the program carries no usage description

}  // namespace brisval::platform

extern "C" {

// The current permission (0 to 3). Never shows a dialog.
int brisval_microphone_status(void);

// The permission after asking the player when it is still undecided; waits
// for the answer without a time limit. -1 when the program carries no
// microphone usage description (then nothing is asked).
int brisval_request_microphone(void);
}
