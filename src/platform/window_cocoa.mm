// macOS window: AppKit with a WebKit web view (macOS 11 or later, the first
// with script message handlers that answer the page).
//
// Built with automatic reference counting (-fobjc-arc, set in
// src/platform/CMakeLists.txt): every Objective-C object below is held by a
// strong pointer in Window::Impl or a local variable and released with it.
// AppKit and WebKit keep only weak references to their delegates, so Impl
// holds those too. Everything here runs on the main thread, as AppKit
// requires; the launcher's main calls the window there.
#import <AppKit/AppKit.h>
#import <CoreGraphics/CoreGraphics.h>
#import <WebKit/WebKit.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "platform/window.h"

using brisval::platform::BoundFunction;
using brisval::platform::Window;

namespace {

NSString* toNSString(std::string_view text) {
  NSString* string = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
  return string != nil ? string : @"";
}

// "scheme://host:port" of an address, lower-cased, with the scheme's default
// port when the address names none; nil when it has no host (about:, data:,
// blob: and file: addresses).
NSString* originOf(NSURL* url) {
  if (url.scheme == nil || url.host == nil) return nil;
  NSString* scheme = url.scheme.lowercaseString;
  NSNumber* port = url.port;
  if (port == nil && [scheme isEqualToString:@"http"]) port = @80;
  if (port == nil && [scheme isEqualToString:@"https"]) port = @443;
  if (port == nil) return nil;
  return [NSString stringWithFormat:@"%@://%@:%@", scheme, url.host.lowercaseString, port];
}

// The same form of the origin WebKit names for a frame's page (port 0: the
// scheme's default).
NSString* originOf(WKSecurityOrigin* origin) {
  if (origin.protocol.length == 0 || origin.host.length == 0) return nil;
  NSString* scheme = origin.protocol.lowercaseString;
  NSInteger port = origin.port;
  if (port == 0 && [scheme isEqualToString:@"http"]) port = 80;
  if (port == 0 && [scheme isEqualToString:@"https"]) port = 443;
  if (port == 0) return nil;
  return [NSString stringWithFormat:@"%@://%@:%ld", scheme, origin.host.lowercaseString, (long)port];
}

}  // namespace

// The window's and the application's delegate: ends the event loop when the
// window closes, and turns a request to quit into closing the window.
@interface BrisvalWindowDelegate : NSObject <NSWindowDelegate, NSApplicationDelegate>
- (instancetype)initWithImpl:(Window::Impl*)impl;
@end

// Keeps the web view on the launcher's own page: every navigation to another
// origin (a link, a redirect, a dropped file) is cancelled and opened nowhere,
// and no new window is ever made (target=_blank, window.open). The page opens
// outside addresses through the launcher, in the player's browser.
@interface BrisvalPageGuard : NSObject <WKNavigationDelegate, WKUIDelegate>
@property(nonatomic, copy) NSString* origin;  // nil until navigate: nothing is allowed
@end

// One bound native function: the page's promise resolves with null or is
// rejected with the error's text. It answers only the launcher's own page
// in the top frame.
@interface BrisvalBoundFunction : NSObject <WKScriptMessageHandlerWithReply>
- (instancetype)initWithFunction:(BoundFunction)function guard:(BrisvalPageGuard*)guard;
@end

struct brisval::platform::Window::Impl {
  NSWindow* window = nil;
  WKWebView* view = nil;
  WKUserContentController* content = nil;
  BrisvalWindowDelegate* delegate = nil;
  BrisvalPageGuard* pageGuard = nil;
  dispatch_source_t closeSource = nil;  // the descriptor watch of run
  std::set<std::string> boundNames;
  bool closed = false;
};

@implementation BrisvalWindowDelegate {
  Window::Impl* _impl;
}

- (instancetype)initWithImpl:(Window::Impl*)impl {
  if ((self = [super init])) _impl = impl;
  return self;
}

- (void)windowWillClose:(NSNotification*)notification {
  _impl->closed = true;
  // The process may go on for hours while a game runs; without a window it
  // leaves the Dock and the menu bar rather than stand there unresponsive.
  [NSApp setActivationPolicy:NSApplicationActivationPolicyProhibited];
  // stop: takes effect after the current event; the empty event makes run
  // return at once instead of at the next input.
  [NSApp stop:nil];
  NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                     location:NSZeroPoint
                                modifierFlags:0
                                    timestamp:0
                                 windowNumber:0
                                      context:nil
                                      subtype:0
                                        data1:0
                                        data2:0];
  [NSApp postEvent:wake atStart:YES];
}

// ⌘Q, the Dock's quit item and a logout close the window instead of ending
// the process at once: the launcher then waits for a running game, as it does
// when the player closes the window (a logout is cancelled then).
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  // close rather than performClose:, which imitates a click on the close
  // button: the window goes whatever its state, minimised too.
  if (!_impl->closed) [_impl->window close];
  return NSTerminateCancel;
}

@end

@implementation BrisvalPageGuard

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  NSString* target = originOf(navigationAction.request.URL);
  bool own = self.origin != nil && target != nil && [target isEqualToString:self.origin];
  decisionHandler(own ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  return nil;
}

@end

@implementation BrisvalBoundFunction {
  BoundFunction _function;
  BrisvalPageGuard* _guard;
}

- (instancetype)initWithFunction:(BoundFunction)function guard:(BrisvalPageGuard*)guard {
  if ((self = [super init])) {
    _function = std::move(function);
    _guard = guard;
  }
  return self;
}

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id reply, NSString* errorMessage))replyHandler {
  NSString* sender = message.frameInfo.isMainFrame ? originOf(message.frameInfo.securityOrigin) : nil;
  if (_guard.origin == nil || sender == nil || ![sender isEqualToString:_guard.origin]) {
    replyHandler(nil, @"функция окна недоступна этой странице");
    return;
  }
  // The page passes String(value); anything else arrives as an empty text,
  // as on Linux.
  std::string argument;
  if ([message.body isKindOfClass:[NSString class]]) {
    NSString* body = message.body;
    if (const char* text = body.UTF8String) argument = text;
  }
  brisval::Status result = _function(argument);
  if (result) {
    replyHandler([NSNull null], nil);
  } else {
    replyHandler(nil, toNSString(result.error().message));
  }
}

@end

namespace brisval::platform {
namespace {

// The application menu with «Выйти» (⌘Q), and the Edit menu: without its
// items ⌘X, ⌘C, ⌘V and ⌘A do nothing in the page's text fields. The items
// have no target, so they go to the focused web view.
NSMenu* mainMenu() {
  NSMenu* bar = [[NSMenu alloc] init];

  NSMenu* application = [[NSMenu alloc] init];
  [application addItemWithTitle:@"Выйти" action:@selector(terminate:) keyEquivalent:@"q"];
  NSMenuItem* applicationItem = [[NSMenuItem alloc] init];
  applicationItem.submenu = application;
  [bar addItem:applicationItem];

  NSMenu* edit = [[NSMenu alloc] initWithTitle:@"Правка"];
  [edit addItemWithTitle:@"Вырезать" action:@selector(cut:) keyEquivalent:@"x"];
  [edit addItemWithTitle:@"Скопировать" action:@selector(copy:) keyEquivalent:@"c"];
  [edit addItemWithTitle:@"Вставить" action:@selector(paste:) keyEquivalent:@"v"];
  [edit addItemWithTitle:@"Выбрать все" action:@selector(selectAll:) keyEquivalent:@"a"];
  NSMenuItem* editItem = [[NSMenuItem alloc] initWithTitle:@"Правка" action:nil keyEquivalent:@""];
  editItem.submenu = edit;
  [bar addItem:editItem];
  return bar;
}

// The web view's context menu offers to open, download or copy what is under
// the pointer; for links, images and media those items would leave the page
// (or do nothing, cancelled by the page guard), so no menu opens there.
// Text fields and selected text keep theirs: cut, copy and paste.
NSString* const contextMenuScript =
    @"addEventListener('contextmenu', function (event) {"
     "  if (event.target instanceof Element && event.target.closest('a[href], img, video, audio'))"
     "    event.preventDefault();"
     "}, true);";

// AppKit needs a window server session; without one (a login over ssh, for
// example) it cannot open the window and may end the process rather than
// fail.
bool haveWindowServer() {
  CFDictionaryRef session = CGSessionCopyCurrentDictionary();
  if (session == nullptr) return false;
  CFRelease(session);
  return true;
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Window>> Window::create() {
  if (!haveWindowServer()) return makeError("не удалось открыть окно лаунчера");
  @autoreleasepool {
    [NSApplication sharedApplication];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];

    auto impl = std::make_unique<Impl>();
    NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable |
                              NSWindowStyleMaskResizable;
    impl->window = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, 1000, 700)
                                               styleMask:style
                                                 backing:NSBackingStoreBuffered
                                                   defer:NO];
    if (impl->window == nil) return makeError("не удалось открыть окно лаунчера");
    // Impl owns the window; AppKit must not release it again when it closes.
    impl->window.releasedWhenClosed = NO;

    // Developer extras stay off: that is the configuration's default.
    impl->content = [[WKUserContentController alloc] init];
    [impl->content addUserScript:[[WKUserScript alloc] initWithSource:contextMenuScript
                                                        injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                                     forMainFrameOnly:NO]];
    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    configuration.userContentController = impl->content;
    // The one page is served from this machine: nothing of it (caches,
    // cookies, storage) is worth writing to disk or reading back at the
    // next start.
    configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
    impl->view = [[WKWebView alloc] initWithFrame:NSMakeRect(0, 0, 1000, 700) configuration:configuration];
    if (impl->view == nil) return makeError("не удалось открыть окно лаунчера");
    impl->pageGuard = [[BrisvalPageGuard alloc] init];
    impl->view.navigationDelegate = impl->pageGuard;
    impl->view.UIDelegate = impl->pageGuard;
    impl->window.contentView = impl->view;

    impl->delegate = [[BrisvalWindowDelegate alloc] initWithImpl:impl.get()];
    impl->window.delegate = impl->delegate;
    NSApp.delegate = impl->delegate;
    NSApp.mainMenu = mainMenu();
    return std::unique_ptr<Window>(new Window(std::move(impl)));
  }
}

Window::~Window() {
  @autoreleasepool {
    if (impl_->closeSource != nil) dispatch_source_cancel(impl_->closeSource);
    // Nothing may call back into Impl once it is gone.
    NSApp.delegate = nil;
    impl_->window.delegate = nil;
    impl_->view.navigationDelegate = nil;
    impl_->view.UIDelegate = nil;
    [impl_->content removeAllScriptMessageHandlers];
    if (!impl_->closed) [impl_->window close];
    impl_.reset();  // releases the web view, the handlers and the window
  }
}

void Window::setTitle(std::string_view title) {
  @autoreleasepool {
    impl_->window.title = toNSString(title);
  }
}

void Window::setSize(int width, int height, SizeHint hint) {
  if (hint == SizeHint::minimum) {
    // The minimum applies to the content, not to the frame with its title bar.
    impl_->window.contentMinSize = NSMakeSize(width, height);
  } else {
    [impl_->window setContentSize:NSMakeSize(width, height)];
    [impl_->window center];
  }
}

Status Window::bind(const std::string& name, BoundFunction function) {
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return makeError("недопустимое имя функции окна: " + name);
  }
  // WebKit raises an exception for an empty or repeated name; Linux refuses it.
  if (name.empty() || !impl_->boundNames.insert(name).second) {
    return makeError("не удалось подключить функцию окна " + name);
  }
  @autoreleasepool {
    BrisvalBoundFunction* handler = [[BrisvalBoundFunction alloc] initWithFunction:std::move(function)
                                                                             guard:impl_->pageGuard];
    [impl_->content addScriptMessageHandlerWithReply:handler
                                        contentWorld:[WKContentWorld pageWorld]
                                                name:toNSString(name)];
    // The page sees an asynchronous function of one text argument.
    std::string source = "window." + name + " = function (value) { return window.webkit.messageHandlers." + name +
                         ".postMessage(String(value)); };";
    [impl_->content addUserScript:[[WKUserScript alloc] initWithSource:toNSString(source)
                                                         injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                                      forMainFrameOnly:YES]];
  }
  return {};
}

void Window::navigate(std::string_view url) {
  @autoreleasepool {
    NSURL* address = [NSURL URLWithString:toNSString(url)];
    impl_->pageGuard.origin = originOf(address);
    if (address != nil) [impl_->view loadRequest:[NSURLRequest requestWithURL:address]];
  }
}

void Window::run(int closeFd) {
  @autoreleasepool {
    Impl* impl = impl_.get();
    if (closeFd >= 0) {
      // The descriptor stays readable once it is; the watch ends at the first
      // event, so the window is asked to close once.
      impl->closeSource = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<std::uintptr_t>(closeFd), 0,
                                                 dispatch_get_main_queue());
      dispatch_source_set_event_handler(impl->closeSource, ^{
        dispatch_source_cancel(impl->closeSource);
        if (!impl->closed) [impl->window close];
      });
      dispatch_resume(impl->closeSource);
    }
    [impl->window makeKeyAndOrderFront:nil];
    [NSApp activateIgnoringOtherApps:YES];
    [NSApp run];
    if (impl->closeSource != nil) {
      dispatch_source_cancel(impl->closeSource);
      impl->closeSource = nil;
    }
  }
}

}  // namespace brisval::platform
