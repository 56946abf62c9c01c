// Game server addresses in host:port form: which texts are usable, which
// addresses a start tries and in what order, and the first one that answers.
// Pure logic with no file or network access: the caller reads the remembered
// address and supplies the connection attempt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brisval::serveraddr {

// The address every start falls back to: the direct host on the game port.
std::string defaultAddress();

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits at the last colon. A host in square brackets loses them, and then
// the closing bracket must stand right before that colon. Nothing when there
// is no colon, an unbracketed host holds a colon, or a bracket is unmatched
// or stray.
std::optional<HostPort> splitHostPort(std::string_view address);

// A DNS name of at least two labels: at most 253 bytes, labels of 1 to 63
// ASCII letters, digits and inner hyphens.
bool validHostname(std::string_view host);

// A usable address: a host name or dotted-decimal IPv4 address, a colon and
// a port 1..65535 in its shortest decimal form. IPv6 literals are refused.
bool Valid(std::string_view address);

// The addresses to try, in order: the release's, the remembered one, then
// `fallback`. Each is trimmed of white space (Unicode spaces included); invalid ones and repeats are left out. The
// fallback is kept unchecked, so the list is never empty.
std::vector<std::string> Candidates(std::string_view manifest, std::string_view remembered,
                                    std::string_view fallback = defaultAddress());

// The voice-chat mod's own UDP port, where its server listens unless told
// otherwise.
inline constexpr std::string_view defaultVoicePort = "24454";

// The voice-chat server to check: `named` (the release's "voice", or the
// remembered one) trimmed, when it is a usable address; otherwise the host of
// `gameAddress` on defaultVoicePort. Empty when neither gives one.
std::string VoiceAddress(std::string_view named, std::string_view gameAddress);

// No candidate answered.
struct UnreachableError {
  std::string Address;  // the first candidate, the one the player expects
  Error Err;            // what the last attempt reported
  // "сервер <Address> недоступен: <Err>", tagged errorkind::unreachable, with Err
  // as its cause.
  Error error() const;
};

// One connection attempt to one address.
using Dial = std::function<Status(const std::string& address)>;

// Tries the candidates one after another and gives the first that `dial`
// accepts; later ones are not tried. When none does, the UnreachableError.
Result<std::string> Choose(std::string_view manifest, std::string_view remembered, const Dial& dial,
                           std::string_view fallback = defaultAddress());

}  // namespace brisval::serveraddr
