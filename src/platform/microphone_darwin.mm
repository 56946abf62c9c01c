// macOS microphone permission: AVFoundation's capture authorization for
// audio. Built with automatic reference counting (-fobjc-arc), so the
// semaphore, like every Objective-C object here, is released by the compiler.
#import <AVFoundation/AVFoundation.h>
#import <Foundation/Foundation.h>

#include "platform/microphone.h"

extern "C" int brisval_microphone_status(void) {
  @autoreleasepool {  // the calling thread has no pool of its own
    return static_cast<int>([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
  }
}

// Runs on the play task's thread, never on the main thread: the window stays
// alive while the system dialog is open. The answer arrives on a queue of the
// system's choosing, never on this blocked thread.
extern "C" int brisval_request_microphone(void) {
  @autoreleasepool {  // drained on every return below
    // Without the usage text the system would end the process on the request.
    if ([[NSBundle mainBundle] objectForInfoDictionaryKey:@"NSMicrophoneUsageDescription"] == nil) {
      return brisval::platform::microphoneNoUsageText;
    }
    AVAuthorizationStatus status = [AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio];
    if (status != AVAuthorizationStatusNotDetermined) return static_cast<int>(status);

    // Written once by the handler before it signals, read here after the wait.
    __block int answer = brisval::platform::microphoneDenied;
    dispatch_semaphore_t answered = dispatch_semaphore_create(0);
    [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                             completionHandler:^(BOOL granted) {
                               answer = granted ? brisval::platform::microphoneAuthorized
                                                : brisval::platform::microphoneDenied;
                               dispatch_semaphore_signal(answered);
                             }];
    dispatch_semaphore_wait(answered, DISPATCH_TIME_FOREVER);
    return answer;
  }
}
