// Our own declaration of the subset of Apple's Core Foundation that the
// launcher uses, written from Apple's public documentation
// (src/platform/apple/README.md). Its symbols are in
// src/platform/apple/stubs/Frameworks/CoreFoundation.framework.
#pragma once

#import <AppleLayer/AppleLayer.h>

typedef const void* CFTypeRef APPLE_LAYER_MACOS(10.0);
typedef const struct __CFDictionary* CFDictionaryRef APPLE_LAYER_MACOS(10.0);

// Releases an object that a Create or Copy function returned.
APPLE_LAYER_EXTERN void CFRelease(CFTypeRef object) APPLE_LAYER_MACOS(10.0);
