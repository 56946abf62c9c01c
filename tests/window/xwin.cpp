// xwin: the few things a window manager and a screen grabber do, for the
// window tests under Xvfb (where no window manager runs).
//
//   xwin find TITLE [SECONDS]   print the id of the viewable window with that title
//   xwin size ID                print the window's width and height
//   xwin close ID               ask the window to close (WM_DELETE_WINDOW)
//   xwin shot ID FILE           save the window's pixels as a binary PPM
//   xwin clipboard [SECONDS]    print the text on the CLIPBOARD selection and a line feed
//   xwin class ID               print the window's WM_CLASS: instance and class name
//   xwin icon ID FILE           print the sizes of the window's icons (_NET_WM_ICON) and
//                               save the largest over black as a binary PPM
//   xwin menu [SECONDS]         print the id of a viewable popup menu (a context menu);
//                               with 0 seconds, look once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/owned.h"

namespace {

using DisplayPtr = brisval::Owned<Display, XCloseDisplay>;

int usage() {
  std::fputs("usage: xwin find TITLE [SECONDS] | size ID | close ID | shot ID FILE | clipboard [SECONDS]"
             " | class ID | icon ID FILE | menu [SECONDS]\n",
             stderr);
  return 2;
}

// A window property's items, freed with the object; none when it is missing.
struct Property {
  unsigned char* data = nullptr;
  unsigned long count = 0;
  Property(Display* d, Window w, Atom name, Atom type, long length) {
    Atom actualType;
    int format;
    unsigned long after;
    if (XGetWindowProperty(d, w, name, 0, length, False, type, &actualType, &format, &count, &after, &data) !=
        Success) {
      data = nullptr;
    }
  }
  ~Property() {
    if (data != nullptr) XFree(data);
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
};

std::string windowTitle(Display* d, Window w) {
  Property netName(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 1024);
  if (netName.data != nullptr) return std::string(reinterpret_cast<char*>(netName.data), netName.count);
  std::string title;
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

Window findWindow(Display* d, Window under, const std::string& title) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
        windowTitle(d, children[i]) == title) {
      found = children[i];
    } else {
      found = findWindow(d, children[i], title);
    }
  }
  if (children) XFree(children);
  return found;
}

// GTK marks its menus' windows with this type; they are children of the root
// (override-redirect), mapped while the menu is open.
bool isPopupMenu(Display* d, Window w) {
  Atom popupMenu = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  Property types(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 16);
  const Atom* atoms = reinterpret_cast<const Atom*>(types.data);
  return atoms != nullptr && std::find(atoms, atoms + types.count, popupMenu) != atoms + types.count;
}

int menu(Display* d, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
            isPopupMenu(d, children[i])) {
          found = children[i];
        }
      }
      if (children) XFree(children);
    }
    if (found) {
      std::printf("%lu\n", found);
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fputs("xwin: no popup menu\n", stderr);
  return 1;
}

int find(Display* d, const std::string& title, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Window w = findWindow(d, DefaultRootWindow(d), title)) {
      std::printf("%lu\n", w);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "xwin: no window titled \"%s\"\n", title.c_str());
  return 1;
}

int size(Display* d, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return 1;
  std::printf("%d %d\n", attrs.width, attrs.height);
  return 0;
}

// What a window manager sends when the user clicks the close button.
int close(Display* d, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(d, w, False, NoEventMask, &event)) return 1;
  XFlush(d);
  return 0;
}

int shot(Display* d, Window w, const char* file) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return 1;
  XImage* image = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (image == nullptr) return 1;
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<unsigned char>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  FILE* out = std::fopen(file, "wb");
  if (out == nullptr) {
    XDestroyImage(image);
    return 1;
  }
  std::fprintf(out, "P6\n%d %d\n255\n", attrs.width, attrs.height);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char rgb[3] = {channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)};
      std::fwrite(rgb, 1, 3, out);
    }
  }
  XDestroyImage(image);
  return std::fclose(out) == 0 ? 0 : 1;
}

int clipboard(Display* d, int seconds) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom selection = XInternAtom(d, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom target = XInternAtom(d, "XWIN_CLIPBOARD", False);
  XConvertSelection(d, selection, utf8, target, w, CurrentTime);
  XFlush(d);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (event.xselection.property == None) return 1;  // no owner, or no text
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, target, 0, 65536, True, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data == nullptr) return 1;
    std::fwrite(data, 1, count, stdout);
    std::fputc('\n', stdout);
    XFree(data);
    return 0;
  }
  return 1;
}

int windowClass(Display* d, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return 1;
  std::printf("%s %s\n", hint.res_name, hint.res_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  return 0;
}

// _NET_WM_ICON holds icons one after another: width, height, then that many
// ARGB pixels, each in a long.
int icon(Display* d, Window w, const char* file) {
  Atom netIcon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, netIcon, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return 1;
  }
  const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
  unsigned long at = 0, largest = 0, largestAt = 0;
  std::string sizes;
  while (at + 2 <= count) {
    unsigned long width = values[at], height = values[at + 1];
    if (width == 0 || at + 2 + width * height > count) break;
    sizes += (sizes.empty() ? "" : " ") + std::to_string(width) + "x" + std::to_string(height);
    if (width > largest) {
      largest = width;
      largestAt = at;
    }
    at += 2 + width * height;
  }
  std::printf("%s\n", sizes.c_str());
  int status = 1;
  if (FILE* out = largest ? std::fopen(file, "wb") : nullptr) {
    unsigned long width = values[largestAt], height = values[largestAt + 1];
    std::fprintf(out, "P6\n%lu %lu\n255\n", width, height);
    for (unsigned long i = 0; i < width * height; ++i) {
      unsigned long argb = values[largestAt + 2 + i];
      unsigned alpha = (argb >> 24) & 0xFF;
      for (int shift : {16, 8, 0}) std::fputc(static_cast<int>(((argb >> shift) & 0xFF) * alpha / 255), out);
    }
    status = std::fclose(out) == 0 ? 0 : 1;
  }
  XFree(data);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fputs("xwin: cannot open the display\n", stderr);
    return 1;
  }
  Display* d = display.get();
  // A window may go away between listing it and asking about it (the web
  // view makes and drops windows of its own while it starts); Xlib's default
  // handler would end this program on that error, so it is ignored and the
  // window is skipped.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::string command = argv[1];
  auto windowArg = [&] { return static_cast<Window>(std::strtoul(argv[2], nullptr, 0)); };
  if (command == "find" && argc >= 3) return find(d, argv[2], argc >= 4 ? std::atoi(argv[3]) : 30);
  if (command == "size" && argc == 3) return size(d, windowArg());
  if (command == "close" && argc == 3) return close(d, windowArg());
  if (command == "shot" && argc == 4) return shot(d, windowArg(), argv[3]);
  if (command == "clipboard") return clipboard(d, argc >= 3 ? std::atoi(argv[2]) : 10);
  if (command == "class" && argc == 3) return windowClass(d, windowArg());
  if (command == "icon" && argc == 4) return icon(d, windowArg(), argv[3]);
  if (command == "menu") return menu(d, argc >= 3 ? std::atoi(argv[2]) : 10);
  return usage();
}
