// Our own declaration of the subset of Apple's AVFoundation that the
// launcher uses, written from Apple's public documentation
// (src/platform/apple/README.md). Its symbols are in
// src/platform/apple/stubs/Frameworks/AVFoundation.framework.
#pragma once

#import <AppleLayer/AppleLayer.h>
#import <Foundation/Foundation.h>

typedef NSString* AVMediaType APPLE_LAYER_MACOS(10.7);

APPLE_LAYER_EXTERN AVMediaType const AVMediaTypeAudio APPLE_LAYER_MACOS(10.7);

// The player's permission for capture of a media type. The launcher names
// only the undecided state; the others (restricted 1, denied 2, authorized 3)
// reach it as numbers, see platform/microphone.h.
APPLE_LAYER_ENUM(NSInteger, AVAuthorizationStatus, 10.14){
    AVAuthorizationStatusNotDetermined APPLE_LAYER_MACOS(10.14) = 0,
};

APPLE_LAYER_MACOS(10.7)
@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType APPLE_LAYER_MACOS(10.14);
// Asks the player when undecided; the handler runs on a queue of the system's
// choosing.
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler APPLE_LAYER_MACOS(10.14);
@end
