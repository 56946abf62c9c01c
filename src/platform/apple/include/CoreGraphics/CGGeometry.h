// Our own declaration of Core Graphics' geometry types, the subset that the
// launcher uses, written from Apple's public documentation
// (src/platform/apple/README.md). Foundation's NSPoint, NSSize and NSRect are
// these types, so <Foundation/Foundation.h> includes this header too. Types
// only: nothing here is a symbol.
#pragma once

#import <AppleLayer/AppleLayer.h>

// A double on 64-bit targets, the only ones this layer is for.
typedef double CGFloat APPLE_LAYER_MACOS(10.0);

struct APPLE_LAYER_MACOS(10.0) CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;

struct APPLE_LAYER_MACOS(10.0) CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;

struct APPLE_LAYER_MACOS(10.0) CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGRect CGRect;
