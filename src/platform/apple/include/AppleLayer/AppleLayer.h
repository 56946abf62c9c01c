// Our own helpers for the declaration headers beside this folder, which
// declare the subset of Apple's frameworks that the launcher uses (see
// src/platform/apple/README.md). The Objective-C runtime basics (id, SEL,
// BOOL, nil, NSInteger and the NSObject root class and protocol) come from
// the toolchain's <objc/NSObject.h>, and Grand Central Dispatch from its
// <dispatch/dispatch.h>.
#pragma once

#import <objc/NSObject.h>

// The first macOS release that has a declaration, as Apple documents it. With
// -Werror=unguarded-availability a use of it in a build whose minimum macOS
// is older does not compile (clang's default is a warning). Apple's pages
// that give no version ("macOS: -") describe what was there from the first
// release: those carry 10.0.
#define APPLE_LAYER_MACOS(version) __attribute__((availability(macos, introduced = version)))

// C linkage for the frameworks' functions and global constants, also when an
// Objective-C++ file includes them.
#ifdef __cplusplus
#define APPLE_LAYER_EXTERN extern "C"
#else
#define APPLE_LAYER_EXTERN extern
#endif

// An enumeration with a fixed underlying type, under its own type name, first
// in the given macOS release:
//   APPLE_LAYER_ENUM(NSInteger, Name, 10.6){ NameFirst APPLE_LAYER_MACOS(10.6) = 0 };
// and a set of flags, whose type is the integer itself, so that in C++ the
// constants combine with | and 0 stands for none, as in C.
#ifdef __cplusplus
#define APPLE_LAYER_ENUM(type, name, version)  \
  enum APPLE_LAYER_MACOS(version) name : type; \
  typedef enum name name;                      \
  enum name : type
#define APPLE_LAYER_OPTIONS(type, name, version) \
  typedef type name APPLE_LAYER_MACOS(version);  \
  enum : type
#else
#define APPLE_LAYER_ENUM(type, name, version)               \
  typedef enum APPLE_LAYER_MACOS(version) name : type name; \
  enum name : type
#define APPLE_LAYER_OPTIONS(type, name, version) APPLE_LAYER_ENUM(type, name, version)
#endif

// printf-style checking of a method that takes an NSString format (%@ for an
// object).
#define APPLE_LAYER_FORMAT(formatIndex, firstArgument) __attribute__((format(__NSString__, formatIndex, firstArgument)))
