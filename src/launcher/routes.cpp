#include "launcher/launcher.h"

namespace brisval::launcher {

control::ExternalHandlers externalHandlers(App& app) {
  (void)app;
  control::ExternalHandlers handlers;
  return handlers;
}

}  // namespace brisval::launcher
