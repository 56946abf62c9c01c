/*
 * Builds error values whose text grows outward with each wrap, while the tag stays on the inner
 * error and is found by walking the causes.
 */
#include "core/result.h"

#include <cerrno>
#include <cstring>

namespace brisval {

Error makeError(std::string message, ErrorKind kind) {
  return Error{std::move(message), kind, nullptr};
}

Error wrapError(std::string_view prefix, Error inner) {
  std::string text(prefix);
  text += ": ";
  text += inner.message;
  // The outer kind stays empty, so a wrapped tag shows only through hasKind.
  return Error{std::move(text), {}, std::make_shared<const Error>(std::move(inner))};
}

Error systemError(std::string_view what, int errnum) {
  std::string text(what);
  text += ": ";
  text += std::strerror(errnum);
  return Error{std::move(text), errnum == ENOENT ? errorkind::notFound : ErrorKind{}, nullptr};
}

bool hasKind(const Error& error, ErrorKind kind) {
  // An empty kind matches the first untagged link, such as any wrapper.
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->kind == kind) return true;
  }
  return false;
}

}  // namespace brisval
