// The stand-in game's connection to the game server, as the game makes it:
// TCP, the handshake asking for the login state and the login start of an
// offline player; then, while it plays, it reads what the server sends. A
// real server closes a connection that never logs in, so the stand-ins
// must get this far to stay on it for their play time.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "files/files.h"

namespace brisval::standin {

// Connects to `host`:`port` and logs in as `name` (offline), sending `uuid`
// (32 hex digits, dashes allowed) as the player's, or zeros when it is not
// one. The error reads "HOST:PORT: reason".
Result<files::Fd> joinServer(const std::string& host, const std::string& port, std::string_view name,
                             std::string_view uuid);

// Stays `seconds` on the server, reading and dropping what it sends (an
// invalid `server`, or one that closed, leaves only the wait).
void stayOn(const files::Fd& server, double seconds);

}  // namespace brisval::standin
