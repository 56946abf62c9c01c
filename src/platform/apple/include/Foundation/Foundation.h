// Our own declaration of the subset of Apple's Foundation that the launcher
// uses, written from Apple's public documentation
// (src/platform/apple/README.md). Its symbols are in
// src/platform/apple/stubs/Frameworks/Foundation.framework; string literals
// (@"...") refer to Core Foundation's constant string class, in
// stubs/Frameworks/CoreFoundation.framework.
#pragma once

#import <AppleLayer/AppleLayer.h>
#import <CoreGraphics/CGGeometry.h>
// Apple's Foundation brings Grand Central Dispatch along; the toolchain has
// its header.
#import <dispatch/dispatch.h>

@class NSNotification;

typedef double NSTimeInterval APPLE_LAYER_MACOS(10.0);

// Geometry: on 64-bit targets Foundation's types are Core Graphics' own.
typedef CGPoint NSPoint APPLE_LAYER_MACOS(10.0);
typedef CGSize NSSize APPLE_LAYER_MACOS(10.0);
typedef CGRect NSRect APPLE_LAYER_MACOS(10.0);

APPLE_LAYER_EXTERN const NSPoint NSZeroPoint APPLE_LAYER_MACOS(10.0);

APPLE_LAYER_MACOS(10.0) static inline NSSize NSMakeSize(CGFloat width, CGFloat height) {
  NSSize size;
  size.width = width;
  size.height = height;
  return size;
}

APPLE_LAYER_MACOS(10.0) static inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  NSRect rect;
  rect.origin.x = x;
  rect.origin.y = y;
  rect.size.width = width;
  rect.size.height = height;
  return rect;
}

typedef NSUInteger NSStringEncoding APPLE_LAYER_MACOS(10.0);
enum : NSStringEncoding {
  NSUTF8StringEncoding APPLE_LAYER_MACOS(10.0) = 4,
};

APPLE_LAYER_MACOS(10.0)
@interface NSString : NSObject
- (instancetype)initWithBytes:(const void*)bytes
                       length:(NSUInteger)length
                     encoding:(NSStringEncoding)encoding APPLE_LAYER_MACOS(10.0);
// (clang-format would glue the two macros together after the "...")
// clang-format off
+ (instancetype)stringWithFormat:(NSString*)format, ... APPLE_LAYER_MACOS(10.0) APPLE_LAYER_FORMAT(1, 2);
// clang-format on
- (BOOL)isEqualToString:(NSString*)other APPLE_LAYER_MACOS(10.0);
@property(readonly) NSUInteger length APPLE_LAYER_MACOS(10.0);
@property(readonly, copy) NSString* lowercaseString APPLE_LAYER_MACOS(10.0);
// Points into the string's storage: ARC keeps the string alive while the
// caller's statement uses the bytes.
@property(readonly) const char* UTF8String __attribute__((objc_returns_inner_pointer)) APPLE_LAYER_MACOS(10.0);
@end

APPLE_LAYER_MACOS(10.0)
@interface NSValue : NSObject
@end

APPLE_LAYER_MACOS(10.0)
@interface NSNumber : NSValue
// What a boxed literal such as @80 calls.
+ (NSNumber*)numberWithInt:(int)value APPLE_LAYER_MACOS(10.0);
@end

APPLE_LAYER_MACOS(10.0)
@interface NSNull : NSObject
+ (NSNull*)null APPLE_LAYER_MACOS(10.0);
@end

APPLE_LAYER_MACOS(10.0)
@interface NSURL : NSObject
+ (instancetype)URLWithString:(NSString*)string APPLE_LAYER_MACOS(10.0);
@property(readonly, copy) NSString* scheme APPLE_LAYER_MACOS(10.0);
@property(readonly, copy) NSString* host APPLE_LAYER_MACOS(10.0);
@property(readonly, copy) NSNumber* port APPLE_LAYER_MACOS(10.0);
@end

APPLE_LAYER_MACOS(10.2)
@interface NSURLRequest : NSObject
+ (instancetype)requestWithURL:(NSURL*)URL APPLE_LAYER_MACOS(10.2);
@property(readonly, copy) NSURL* URL APPLE_LAYER_MACOS(10.2);
@end

APPLE_LAYER_MACOS(10.0)
@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle APPLE_LAYER_MACOS(10.0);
- (id)objectForInfoDictionaryKey:(NSString*)key APPLE_LAYER_MACOS(10.0);
@end
