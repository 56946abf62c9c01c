/*
 * Joins the handlers of the separate subsystems to the control server's routes. externalHandlers
 * fills the slots that control::buildRoutes expects, and routeTable appends two more routes to
 * what that returns.
 */
#include "launcher/launcher.h"

#include "play/play.h"
#include "report/report.h"
#include "signin/signin.h"
#include "ui/ui.h"
#include "updatenotice/updatenotice.h"

namespace brisval::launcher {

control::ExternalHandlers externalHandlers(App& app, tasks::Tasks& tasks, platform::Browser& browser) {
  control::ExternalHandlers handlers;
  // The lambdas keep a reference to `app`, so it must outlive every copy of the handlers.
  handlers.page = [&app](const control::Request& req, control::Response& res) { ui::page(app, req, res); };
  handlers.asset = [&app](const control::Request& req, control::Response& res) { ui::asset(app, req, res); };
  handlers.play = play::playHandler(app, tasks);
  handlers.login = signin::loginHandler(app, tasks, signin::systemOpener(browser));
  handlers.openMicrosoft = signin::openMicrosoftHandler(app, signin::systemOpener(browser));
  return handlers;
}

std::vector<control::Route> routeTable(App& app, tasks::Tasks& tasks, platform::Browser& browser) {
  auto routes = control::buildRoutes(app, externalHandlers(app, tasks, browser));
  using enum control::TokenIn;
  using enum control::Methods;
  // The fields are the path, whether it is a prefix, where the token is read, the methods and the
  // handler; false means an exact path.
  routes.push_back({"/api/report", false, header, any, report::reportHandler(app)});
  routes.push_back(
      {"/api/open-update", false, header, postOnly, update::openUpdateHandler(app, signin::systemOpener(browser))});
  return routes;
}

}  // namespace brisval::launcher
