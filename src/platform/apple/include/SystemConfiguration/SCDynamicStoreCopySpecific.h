// Our own declaration of the subset of Apple's System Configuration
// framework that the launcher's libraries use, written from Apple's public
// documentation (src/platform/apple/README.md): curl asks for the proxy
// settings once at start. Its symbols are in
// src/platform/apple/stubs/Frameworks/SystemConfiguration.framework.
#pragma once

#include <stddef.h>

#include <CoreFoundation/CoreFoundation.h>

typedef const struct __SCDynamicStore* SCDynamicStoreRef APPLE_LAYER_MACOS(10.1);

// The current proxy settings (NULL: from a session of its own); the caller
// releases the dictionary with CFRelease.
APPLE_LAYER_EXTERN CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store) APPLE_LAYER_MACOS(10.1);
