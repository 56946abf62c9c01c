// The native window that shows the launcher page: a web view with bound
// native functions. Linux builds use GTK 3 with WebKitGTK, macOS builds AppKit
// with WebKit; the operations are called in the order create, set title, set
// sizes, bind, navigate, run, and the destructor destroys the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brisval::platform {

enum class SizeHint {
  none,     // the current size; the window stays resizable
  minimum,  // the content can not be made smaller than this
};

// A native function callable from the page's script as an asynchronous
// function with one text argument: its promise resolves with null on success
// and is rejected with the error's text on failure. Runs on the window's
// thread and blocks the window while it runs.
using BoundFunction = std::function<Status(std::string_view argument)>;

class Window {
 public:
  // Creates the window (developer tools off, no parent). Fails when no
  // display can be opened.
  static Result<std::unique_ptr<Window>> create();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void setTitle(std::string_view title);
  void setSize(int width, int height, SizeHint hint);
  Status bind(const std::string& name, BoundFunction function);
  void navigate(std::string_view url);
  // Runs the event loop on the calling (main) thread until the user closes
  // the window. When `closeWhenReadable` is a descriptor, the window also
  // closes, as if by the user, once it becomes readable (the launcher's stop
  // signals arrive that way).
  void run(int closeWhenReadable = -1);

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisval::platform
