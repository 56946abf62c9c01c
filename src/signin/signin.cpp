#include "signin/signin.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <thread>

#include "build_config.h"
#include "platform/browser.h"
#include "tool/tool.h"

namespace brisval::signin {
namespace {

// The tool's sign-in output is read with a smaller line limit than a game run.
constexpr size_t maxSignInLine = 65536;

// Clears the published code and address however the sign-in ends.
struct ClearCodeOnExit {
  App& app;
  ~ClearCodeOnExit() {
    std::lock_guard lock(app.mu);
    app.msaCode.clear();
    app.msaURL.clear();
  }
};

void onSignInLine(App& app, const UrlOpener& opener, std::string_view line, std::string& name) {
  auto fields = tool::splitFields(line, '\t');
  std::string_view kind = fields[0];
  if (kind == "auth_device_code" && fields.size() >= 3) {
    auto address = checkedSignInAddress(fields[1]);
    if (!address) {
      app.setStatus("Неожиданный адрес входа Microsoft");
      return;
    }
    {
      std::lock_guard lock(app.mu);
      app.msaURL = *address;
      app.msaCode = fields[2];
    }
    app.setStatus("Введи одноразовый код на странице Microsoft. После входа вернись в лаунчер.");
    opener(*address);
  } else if (kind == "auth_wait") {
    app.setStatus("Жду подтверждения входа Microsoft…");
  } else if (kind == "auth_account_authenticated" && fields.size() >= 3) {
    name = fields[2];
  } else if (kind == "error_msa_auth") {
    app.setStatus("Microsoft отклонил вход. Попробуй ещё раз.");
  }
}

}  // namespace

UrlOpener systemOpener() {
  return [](std::string_view url) { platform::openExternalURL(url); };
}

std::optional<std::string> checkedSignInAddress(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  if (address.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), address.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return std::nullopt;
  }
  std::string_view rest = address.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view tail = rest.substr(authority.size());
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host != build::signInHost && host != build::signInShortHost) return std::nullopt;
  // A port, when present, is 1 to 5 digits: anything else after the host
  // (user information, a second host) is refused with it.
  std::string_view port = authority.substr(host.size());
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return std::nullopt;
    }
  }
  // Path, query and fragment: the characters of a URL that every parser
  // reads alike, and percent signs only before two hex digits.
  constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?#%";
  for (size_t i = 0; i < tail.size(); ++i) {
    if (allowed.find(tail[i]) == std::string_view::npos) return std::nullopt;
    if (tail[i] == '%' && (i + 2 >= tail.size() || !std::isxdigit(static_cast<unsigned char>(tail[i + 1])) ||
                           !std::isxdigit(static_cast<unsigned char>(tail[i + 2])))) {
      return std::nullopt;
    }
  }
  std::string rebuilt(scheme);
  rebuilt += host;
  if (!port.empty()) rebuilt += ":" + std::string(port);
  rebuilt += tail;
  return rebuilt;
}

bool signInAddressAccepted(std::string_view address) { return checkedSignInAddress(address).has_value(); }

Result<std::string> runMicrosoftLogin(App& app, const UrlOpener& opener) {
  {
    std::lock_guard lock(app.mu);
    app.msaCode.clear();
    app.msaURL.clear();
  }
  ClearCodeOnExit clearCode{app};

  auto command = tool::backgroundCommand(
      app.pmcPath.string(),
      {"--output", "machine", "auth", "login", "--no-browser", "--main-dir", tool::mainDir(app).string()});
  auto child = tool::ChildProcess::start(command, {.out = true, .err = true});
  if (!child) return child.error();

  std::string name;  // written by the output reader, read after it has finished
  std::thread output([&] {
    tool::scanLines(child->outFd(), maxSignInLine,
                    [&](std::string_view line) { onSignInLine(app, opener, line, name); });
  });
  std::thread discard([&] { tool::scanLines(child->errFd(), maxSignInLine, [](std::string_view) {}); });
  Status ended = child->wait();
  output.join();
  discard.join();

  if (!ended) return wrapError("Microsoft", ended.error());
  if (!tool::validNick(name)) return makeError("Microsoft не вернул ник Minecraft");
  return name;
}

void signInTask(App& app, const UrlOpener& opener) {
  FinishOnExit finish{app};
  app.setStatus("Запрашиваю одноразовый код Microsoft…");
  auto name = runMicrosoftLogin(app, opener);
  if (!name) {
    app.setStatus("Ошибка входа: " + name.error().message);
    return;
  }
  auto accounts = tool::readAccounts(app);
  tool::secureAuthDB(app);
  {
    std::lock_guard lock(app.mu);
    app.accounts = std::move(accounts);
    app.config.Mode = "microsoft";
    app.config.Nick = *name;
  }
  app.saveConfig();
  app.setStatus("Готово: " + *name + " подключён. Нажми «Играть».");
}

control::Handler loginHandler(App& app, UrlOpener opener) {
  return [&app, opener](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || !control::authorized(app, req)) return control::refuse(res, 403, control::forbidden);
    if (!app.begin("login")) return control::refuse(res, 409, "Уже запущено");
    res.status = 202;
    std::thread([&app, opener] {
      try {
        signInTask(app, opener);
      } catch (const std::exception& e) {
        // signInTask has already released the slot while unwinding.
        app.setStatus(std::string("Ошибка входа: ") + e.what());
      }
    }).detach();
  };
}

control::Handler openMicrosoftHandler(App& app, UrlOpener opener) {
  return [&app, opener](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || !control::authorized(app, req)) return control::refuse(res, 403, control::forbidden);
    std::string url;
    {
      std::lock_guard lock(app.mu);
      url = app.msaURL;
    }
    if (url.empty()) return control::refuse(res, 409, "Сначала запроси код входа");
    opener(url);
    res.status = 204;
  };
}

}  // namespace brisval::signin
