#include "platform/microphone.h"
#include "clientsetup/clientsetup.h"

namespace brisval::clientsetup {

MicrophoneAccess systemMicrophone() {
  return {brisval_microphone_status, brisval_request_microphone};
}

Status prepareMicrophone(const Reporter& report, const MicrophoneAccess& microphone) {
  // Announce the system dialog before it appears: the start then waits
  // for the player's answer, as long as it takes.
  if (microphone.status() == platform::microphoneNotDetermined) {
    reportStatus(report, "Разреши доступ к микрофону в окне macOS");
  }
  int answer = microphone.request();
  if (answer == platform::microphoneNoUsageText) {
    return makeError("приложение не содержит настройки доступа к микрофону; открой Brisval Craft.app из нового ZIP");
  }
  if (answer == platform::microphoneAuthorized) {
    reportStatus(report, "Доступ к микрофону разрешён");
  } else {
    reportStatus(report, "Доступ к микрофону не разрешён. Играть можно без голосового чата");
  }
  return {};
}

}  // namespace brisval::clientsetup
