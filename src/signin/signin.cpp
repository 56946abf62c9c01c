#include "signin/signin.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "build_config.h"
#include "http/http.h"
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

// What the tool says when a sign-in fails, and what the player should know
// and do about it. The tool prints one of these, then gives up.
struct SignInFailure {
  std::string_view kind;
  std::string_view text;
};

constexpr SignInFailure signInFailures[] = {
    {"error_auth_declined",
     "вход отклонён на странице Microsoft. Нажми «Войти через Microsoft» и подтверди вход ещё раз."},
    {"error_auth_timed_out", "время на ввод кода истекло. Нажми «Войти через Microsoft», чтобы получить новый код."},
    {"error_auth_outdated_token", "сохранённый вход устарел. Нажми «Войти через Microsoft» и войди ещё раз."},
    {"error_auth_does_not_own_game",
     "на этом аккаунте Microsoft нет Minecraft: Java Edition. Войди аккаунтом, на котором куплена игра, "
     "или играй по нику."},
    {"error_auth_invalid_status", "сервис входа Microsoft ответил ошибкой. Попробуй ещё раз через несколько минут."},
    {"error_auth_unknown", "сервис входа Microsoft не принял вход. Попробуй ещё раз через несколько минут."},
    {"error_reqwest", "нет связи с сервисом входа Microsoft. Проверь интернет и попробуй ещё раз."},
    {"error_io", "нет связи с сервисом входа Microsoft или не удалось записать данные входа. Попробуй ещё раз."},
    {"error_unknown", "вход прервался из-за неизвестной ошибки. Попробуй ещё раз."},
    {"error_msa_database_corrupted",
     "файл сохранённых входов повреждён (runtime/portablemc_msa.json в папке лаунчера). Удали его и войди снова."},
    {"error_msa_database_write_failed",
     "не удалось сохранить вход на диск. Проверь свободное место и попробуй ещё раз."},
};

// What the output reader learns during one sign-in; read by
// runMicrosoftLogin only after the reader has finished.
struct SignInReport {
  std::string name;                         // the signed-in account's Minecraft name
  std::string failure;                      // the player's text for the tool's first error line
  std::optional<std::string> unknownError;  // a showable error line without a text of ours
};

void onSignInLine(App& app, const UrlOpener& opener, std::string_view line, SignInReport& report) {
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
      app.msaURL = address->text();
      app.msaCode = fields[2];
    }
    app.setStatus("Введи одноразовый код на странице Microsoft. После входа вернись в лаунчер.");
    opener(*address);
  } else if (kind == "auth_wait") {
    app.setStatus("Жду подтверждения входа Microsoft…");
  } else if (kind == "auth_account_authenticated" && fields.size() >= 3) {
    report.name = fields[2];
  } else if (kind == "error_msa_auth") {
    app.setStatus("Microsoft отклонил вход. Попробуй ещё раз.");
  } else if (kind.starts_with("error_") && report.failure.empty() && !report.unknownError) {
    for (const auto& known : signInFailures) {
      if (kind == known.kind) report.failure = known.text;
    }
    if (report.failure.empty()) report.unknownError = tool::showable(line, 250);
  }
}

}  // namespace

UrlOpener systemOpener(platform::Browser& browser) {
  return [&browser](const http::OpenableAddress& address) { browser.open(address.text()); };
}

std::optional<http::OpenableAddress> checkedSignInAddress(std::string_view address) {
  const std::string_view hosts[] = {build::signInHost, build::signInShortHost};
  return http::openableAddress(address, hosts);
}

bool signInAddressAccepted(std::string_view address) {
  return checkedSignInAddress(address).has_value();
}

Result<std::string> runMicrosoftLogin(App& app, const UrlOpener& opener, tasks::Tasks& tasks) {
  {
    std::lock_guard lock(app.mu);
    app.msaCode.clear();
    app.msaURL.clear();
  }
  ClearCodeOnExit clearCode{app};

  const tool::Tool tool{app.pmcPath, app.root};
  SignInReport report;  // written by the output reader, read after it has finished
  tool::Run run;
  run.command = tool::toolCommand(
      tool, {"--output", "machine", "auth", "login", "--no-browser", "--main-dir", tool::mainDir(app.root).string()});
  run.onOut = [&](std::string_view line) { onSignInLine(app, opener, line, report); };
  run.maxLine = maxSignInLine;
  // While the tool runs, the task's owner knows how to end it.
  run.ender = {[&tasks](tasks::Ender ender) { tasks.setEnder(std::move(ender)); }, [&tasks] { tasks.clearEnder(); }};
  tool::RunEnd end = tool::runProgram(run);
  if (!end.started) return end.ended.error();
  // A device code lost in a line too long would leave the player waiting
  // for nothing: the log says so.
  for (tool::ScanEnd scan : {end.out, end.err}) {
    if (auto line = tool::scanEndLine(scan, run.maxLine)) app.setStatus(*line);
  }
  const Status& ended = end.ended;

  if (!ended) {
    if (!report.failure.empty()) return wrapError("Microsoft", makeError(report.failure, errorkind::signInRefused));
    if (report.unknownError)
      return wrapError("Microsoft", makeError(ended.error().message + ": " + *report.unknownError));
    return wrapError("Microsoft", end.errors.explain(ended.error()));
  }
  if (!tool::validNick(report.name)) return makeError("Microsoft не вернул ник Minecraft");
  return report.name;
}

Result<std::string> signInTask(App& app, const UrlOpener& opener, tasks::Tasks& tasks) {
  app.setStatus("Запрашиваю одноразовый код Microsoft…");
  auto name = runMicrosoftLogin(app, opener, tasks);
  if (!name) return name.error();
  auto accounts = tool::readAccounts(tool::Tool{app.pmcPath, app.root});
  tool::secureAuthDB(app.root);
  Config settings;
  {
    std::lock_guard lock(app.mu);
    app.accounts = std::move(accounts);
    app.config.Mode = "microsoft";
    app.config.Nick = *name;
    settings = app.config;
  }
  // The account is signed in and chosen for this run either way; settings
  // that could not be kept only cost the next start its preselection.
  (void)saveConfig(app.root, settings);
  return "Готово: " + *name + " подключён. Нажми «Играть».";
}

bool startSignIn(App& app, tasks::Tasks& tasks, UrlOpener opener) {
  auto body = [&app, opener = std::move(opener)](tasks::Tasks& owner) { return signInTask(app, opener, owner); };
  return tasks.start(TaskKind::signIn, body);
}

}  // namespace brisval::signin
