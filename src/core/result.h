// Errors as values: every fallible operation returns Result<T> (a value or an
// Error) and each level that adds meaning wraps the error with a Russian
// prefix, so the text that reaches the player reads "prefix: cause".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brisval {

// What kind of failure an error is, for the code that treats some failures
// apart (a missing file, a time limit, a refused signature). Every kind is
// a named constant in namespace `errorkind`, so a misspelt kind does not
// compile: the kinds many folders raise below, the others in the header of
// the folder that raises them (the pack's and the release's in pack.h, the
// sign-in's in signin.h).
struct ErrorKind {
  std::string_view name;  // empty: no particular kind
  friend bool operator==(ErrorKind, ErrorKind) = default;
};

namespace errorkind {
inline constexpr ErrorKind timeout{"timeout"};
inline constexpr ErrorKind cancelled{"cancelled"};
inline constexpr ErrorKind notFound{"not-found"};
inline constexpr ErrorKind json{"json"};
inline constexpr ErrorKind eof{"eof"};
inline constexpr ErrorKind refused{"refused"};
inline constexpr ErrorKind gameCrashed{"game-crashed"};
inline constexpr ErrorKind unreachable{"unreachable"};
inline constexpr ErrorKind exit{"exit"};
}  // namespace errorkind

struct Error {
  std::string message;                 // the whole text, prefixes included
  ErrorKind kind;                      // optional machine tag
  std::shared_ptr<const Error> cause;  // the wrapped error, when this one wraps
};

// A plain error with the given text.
Error makeError(std::string message, ErrorKind kind = {});
// "prefix: <inner text>", keeping inner reachable as the cause.
Error wrapError(std::string_view prefix, Error inner);
// An error from an errno value: "<what>: <system text>"; ENOENT is tagged "not-found".
Error systemError(std::string_view what, int errnum);
// True when the error or any error it wraps carries the tag.
bool hasKind(const Error& error, ErrorKind kind);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::shared_ptr<const Error> error_;
};

using Status = Result<void>;

}  // namespace brisval

// Returns the error of `result` (a Status or any Result) from the enclosing
// function when there is one, and goes on otherwise:
//   RETURN_IF_ERROR(files::makeDirs(folder));
#define RETURN_IF_ERROR(result)                                                           \
  do {                                                                                    \
    if (auto&& returnIfError_ = (result); !returnIfError_) return returnIfError_.error(); \
  } while (false)
