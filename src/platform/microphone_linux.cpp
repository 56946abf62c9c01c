// Linux grants every desktop program the microphone; there is nothing to ask.
#include "platform/microphone.h"

extern "C" int brisval_microphone_status(void) {
  return brisval::platform::microphoneAuthorized;
}

extern "C" int brisval_request_microphone(void) {
  return brisval::platform::microphoneAuthorized;
}
