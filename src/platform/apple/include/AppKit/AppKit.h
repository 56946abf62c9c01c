// Our own declaration of the subset of Apple's AppKit that the launcher uses,
// written from Apple's public documentation (src/platform/apple/README.md).
// Its symbols are in src/platform/apple/stubs/Frameworks/AppKit.framework.
#pragma once

#import <AppleLayer/AppleLayer.h>
#import <Foundation/Foundation.h>

// Declares the pieces of an application with a menu bar and a window. The shared NSApplication
// holds the main menu, whose items hold submenus, and an NSWindow shows one content view; both
// report to weak delegates. run keeps handling events until stop:, which takes effect only after
// an event has been handled, so a stop from outside event handling needs a postEvent:atStart:
// behind it. Selectors and property accessors are looked up by name at run time, so a misspelled
// one compiles and then fails in the call.
@class NSGraphicsContext;
@class NSMenu;

APPLE_LAYER_MACOS(10.0)
@interface NSResponder : NSObject
@end

APPLE_LAYER_MACOS(10.0)
@interface NSView : NSResponder
@end

// Events

APPLE_LAYER_ENUM(NSUInteger, NSEventType, 10.0){
    // Enum values are compiled into the caller, so each must equal the number the framework itself
    // uses.
    NSEventTypeApplicationDefined APPLE_LAYER_MACOS(10.0) = 15,
};

// The launcher passes no modifier key, so no flag is declared.
typedef NSUInteger NSEventModifierFlags APPLE_LAYER_MACOS(10.0);

APPLE_LAYER_MACOS(10.0)
@interface NSEvent : NSObject
+ (NSEvent*)otherEventWithType:(NSEventType)type
                      location:(NSPoint)location
                 modifierFlags:(NSEventModifierFlags)flags
                     timestamp:(NSTimeInterval)time
                  windowNumber:(NSInteger)windowNumber
                       context:(NSGraphicsContext*)unusedPassNil
                       subtype:(short)subtype
                         data1:(NSInteger)data1
                         data2:(NSInteger)data2 APPLE_LAYER_MACOS(10.0);
@end

// Menus

APPLE_LAYER_MACOS(10.0)
@interface NSMenuItem : NSObject
- (instancetype)initWithTitle:(NSString*)title
                       action:(SEL)action
                keyEquivalent:(NSString*)keyEquivalent APPLE_LAYER_MACOS(10.0);
// Giving an item a submenu makes it open that menu; the titles in a menu bar are such items, added
// to mainMenu.
@property(strong) NSMenu* submenu APPLE_LAYER_MACOS(10.0);
@end

APPLE_LAYER_MACOS(10.0)
@interface NSMenu : NSObject
- (instancetype)initWithTitle:(NSString*)title APPLE_LAYER_MACOS(10.0);
- (NSMenuItem*)addItemWithTitle:(NSString*)title
                         action:(SEL)action
                  keyEquivalent:(NSString*)keyEquivalent APPLE_LAYER_MACOS(10.0);
- (void)addItem:(NSMenuItem*)item APPLE_LAYER_MACOS(10.0);
@end

// Windows

APPLE_LAYER_OPTIONS(NSUInteger, NSWindowStyleMask, 10.0){
    // One bit per style, so they combine with |: titled, closable and resizable give 1 + 2 + 8 =
    // 11.
    NSWindowStyleMaskTitled APPLE_LAYER_MACOS(10.0) = 1 << 0,
    NSWindowStyleMaskClosable APPLE_LAYER_MACOS(10.0) = 1 << 1,
    NSWindowStyleMaskMiniaturizable APPLE_LAYER_MACOS(10.0) = 1 << 2,
    NSWindowStyleMaskResizable APPLE_LAYER_MACOS(10.0) = 1 << 3,
};

APPLE_LAYER_ENUM(NSUInteger, NSBackingStoreType, 10.0){
    NSBackingStoreBuffered APPLE_LAYER_MACOS(10.0) = 2,
};

APPLE_LAYER_MACOS(10.0)
@protocol NSWindowDelegate <NSObject>
@optional
- (void)windowWillClose:(NSNotification*)notification APPLE_LAYER_MACOS(10.0);
@end

APPLE_LAYER_MACOS(10.0)
@interface NSWindow : NSResponder
- (instancetype)initWithContentRect:(NSRect)contentRect
                          styleMask:(NSWindowStyleMask)style
                            backing:(NSBackingStoreType)backingStoreType
                              defer:(BOOL)flag APPLE_LAYER_MACOS(10.0);
@property(copy) NSString* title APPLE_LAYER_MACOS(10.0);
// With __kindof, the view read back can be assigned to a subclass pointer without a cast.
@property(strong) __kindof NSView* contentView APPLE_LAYER_MACOS(10.0);
// Weak: the window does not keep its delegate alive. Without another strong reference it turns nil
// and windowWillClose: no longer arrives.
@property(weak) id<NSWindowDelegate> delegate APPLE_LAYER_MACOS(10.0);
// YES by default for a window created in code. Under ARC the release on close would come on top of
// ARC's own, so a window held by a strong reference needs NO before it closes.
@property(getter=isReleasedWhenClosed) BOOL releasedWhenClosed APPLE_LAYER_MACOS(10.0);
// Measures the content area, without the title bar.
@property NSSize contentMinSize APPLE_LAYER_MACOS(10.0);
- (void)setContentSize:(NSSize)size APPLE_LAYER_MACOS(10.0);
- (void)center APPLE_LAYER_MACOS(10.0);
- (void)makeKeyAndOrderFront:(id)sender APPLE_LAYER_MACOS(10.0);
- (void)close APPLE_LAYER_MACOS(10.0);
@end

// The application

APPLE_LAYER_ENUM(NSInteger, NSApplicationActivationPolicy, 10.6){
    NSApplicationActivationPolicyRegular APPLE_LAYER_MACOS(10.6) = 0,
    NSApplicationActivationPolicyProhibited APPLE_LAYER_MACOS(10.6) = 2,
};

APPLE_LAYER_ENUM(NSUInteger, NSApplicationTerminateReply, 10.0){
    // Refuses the quit and leaves the event loop running. A quit that goes ahead ends the process
    // inside terminate:, so code after run is not reached.
    NSTerminateCancel APPLE_LAYER_MACOS(10.0) = 0,
};

// Declared ahead because the delegate protocol names the application and the application names the
// protocol.
@class NSApplication;

APPLE_LAYER_MACOS(10.0)
@protocol NSApplicationDelegate <NSObject>
@optional
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender APPLE_LAYER_MACOS(10.0);
@end

APPLE_LAYER_MACOS(10.0)
@interface NSApplication : NSResponder
@property(class, readonly, strong) __kindof NSApplication* sharedApplication APPLE_LAYER_MACOS(10.0);
@property(weak) id<NSApplicationDelegate> delegate APPLE_LAYER_MACOS(10.0);
@property(strong) NSMenu* mainMenu APPLE_LAYER_MACOS(10.0);
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy APPLE_LAYER_MACOS(10.6);
- (void)activateIgnoringOtherApps:(BOOL)ignoreOtherApps APPLE_LAYER_MACOS(10.0);
- (void)run APPLE_LAYER_MACOS(10.0);
- (void)stop:(id)sender APPLE_LAYER_MACOS(10.0);
- (void)postEvent:(NSEvent*)event atStart:(BOOL)atStart APPLE_LAYER_MACOS(10.0);
@end

// The shared application object, once sharedApplication made it.
APPLE_LAYER_EXTERN __kindof NSApplication* NSApp APPLE_LAYER_MACOS(10.0);
