// Our own declaration of the subset of Apple's Core Graphics that the
// launcher uses, written from Apple's public documentation
// (src/platform/apple/README.md). Its symbols are in
// src/platform/apple/stubs/Frameworks/CoreGraphics.framework.
#pragma once

#import <AppleLayer/AppleLayer.h>
#import <CoreFoundation/CoreFoundation.h>
#import <CoreGraphics/CGGeometry.h>

// The caller's window server session, or NULL when it runs outside one (a
// login over ssh, for example). The caller releases the dictionary.
APPLE_LAYER_EXTERN CFDictionaryRef CGSessionCopyCurrentDictionary(void) APPLE_LAYER_MACOS(10.3);
