// What the spawner shared by Linux and macOS (process_posix.cpp) leaves to
// each system: how a child keeps one of the launcher's standard streams and
// loses every descriptor that its file actions do not name.
#pragma once

#include <spawn.h>

namespace brisval::platform::detail {

// Makes the child hold the launcher's own standard stream `fd` (0, 1 or 2).
void inheritStandardStream(posix_spawn_file_actions_t* actions, int fd);

// Makes the child hold no descriptor beyond its three standard streams;
// may add to the attribute flags `flags`. Called after every other action.
void closeOtherDescriptors(posix_spawn_file_actions_t* actions, short& flags);

}  // namespace brisval::platform::detail
