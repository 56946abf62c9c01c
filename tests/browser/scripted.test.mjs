// The page and its script against a scripted state sequence: the test sets
// the state document, the page polls it, and the checks look at what the
// player would see.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { browserFixture, emulateVisibility, readPage, ready, screenshot, waitForPage, writeArtifact } from "./support.mjs";
import { hosts, openScripted, startScriptedServer, token } from "./scripted-server.mjs";

const badNick = "Ник: от 3 до 16 латинских букв, цифр или _.";

let server;
let page;

const fixture = browserFixture({
  async setUp() {
    server = await startScriptedServer();
  },
  tearDown: () => server?.close(),
});

// A new page on the scripted launcher, after its first state document.
async function open(state = {}, options = {}) {
  page = await openScripted(fixture, server, state, options);
  return page;
}

const byId = (id) => page.locator(`#${id}`);

describe("status line and footer", () => {
  test("the start-up status is shown as the update note; the footer falls back to the primary host", async () => {
    await open();
    const seen = await waitForPage(page, (s) => s.status === ready, "the first document");
    assert.equal(seen.statusError, false);
    assert.equal(seen.networkStatus, hosts.primary);
    assert.equal(seen.version, "не установлена");
    assert.equal(seen.playDisabled, false);
    assert.equal(seen.playText, "Играть");

    server.set({ networkStatus: "Сервер: mc.brisval.test", version: "2024.11.3", status: "Игра закрыта. Можно запустить снова." });
    const later = await waitForPage(page, (s) => s.version === "2024.11.3", "the next poll");
    assert.equal(later.networkStatus, "Сервер: mc.brisval.test");
    assert.equal(later.status, "Игра закрыта. Можно запустить снова.");
  });

  // The launcher says which statuses are errors (statusIsError, present only
  // when true); the page marks those and no other, whatever their words.
  test("is-error marks exactly the statuses the launcher calls errors", async () => {
    await open();
    const cases = [
      ["Ошибка: не удалось скачать сборку", true],
      ["ошибка входа: код истёк", true],
      ["ОШИБКА", true],
      ["Не удалось найти сервер", true],
      ["не удалось сохранить настройки", true],
      ["Скачиваю сборку…", false],
      ["Игра закрыта. Можно запустить снова.", false],
      ["Готово. Ошибка не повторилась", false],
      [" Ошибка с пробелом впереди", false],
      ["Сервер 127.0.0.1:25565 недоступен", true],
      ["Ошибка в тексте, но не ошибка", false],
    ];
    for (const [status, isError] of cases) {
      server.set({ status, statusIsError: isError || undefined });
      const seen = await waitForPage(page, (s) => s.status === status, `status ${status}`);
      assert.equal(seen.statusError, isError, status);
    }
  });

  test("the server line's online dot follows serverOnline, not the line's words", async () => {
    await open();
    const cases = [
      ["Сервер онлайн · 3 из 20 · 24 мс", true],
      ["Сервер не отвечает", false],
      ["Сервер онлайн · 0 из 20 · 5 мс", false],
      ["Сервер · 3 из 20", true],
    ];
    for (const [line, online] of cases) {
      server.set({ serverStatus: line, serverOnline: online || undefined });
      await waitForPage(page, (s) => s.serverStatus === line, `line ${line}`);
      const dot = await byId("serverStatus").evaluate((node) => node.classList.contains("is-online"));
      assert.equal(dot, online, line);
    }
  });
});

describe("play button, progress and locked controls", () => {
  test("labels, pulse and progress follow the task", async () => {
    await open({ mode: "offline", nick: "Kestrel" });
    const cases = [
      { state: { busy: true, task: "play", progress: 0 }, playText: "Подготовка…", loading: true, progressHidden: false, progressValue: null },
      { state: { busy: true, task: "play", progress: 37 }, playText: "Подготовка…", loading: true, progressHidden: false, progressValue: 37 },
      { state: { busy: true, task: "play", progress: 100 }, playText: "Подготовка…", loading: true, progressHidden: false, progressValue: null },
      { state: { busy: true, task: "play", progress: 100, gameRunning: true }, playText: "Игра открыта", loading: false, progressHidden: true, progressValue: null },
      { state: { busy: true, task: "login", progress: 0 }, playText: "Ожидаем вход", loading: true, progressHidden: true, progressValue: null },
      { state: { busy: false, task: "", progress: 0, gameRunning: false }, playText: "Играть", loading: false, progressHidden: true, progressValue: null },
    ];
    for (const c of cases) {
      server.set({ gameRunning: false, ...c.state });
      const seen = await waitForPage(page, (s) => s.playText === c.playText && s.progressValue === c.progressValue &&
        s.progressHidden === c.progressHidden, JSON.stringify(c.state));
      const busy = c.state.busy;
      assert.equal(seen.loading, c.loading, JSON.stringify(c.state));
      assert.equal(seen.playDisabled, busy, JSON.stringify(c.state));
      assert.equal(seen.nickDisabled, busy, JSON.stringify(c.state));
      const locked = await page.evaluate(() =>
        ["offlineMode", "microsoftMode", "account", "login", "loginOther"].map((id) => document.getElementById(id).disabled));
      assert.deepEqual(locked, locked.map(() => busy), JSON.stringify(c.state));
      if (c.progressValue === 37) await screenshot(page, "page-progress-37.png");
    }
  });

  // The pulse of the button and the moving bar run only while something
  // runs and somebody can see them.
  test("animations run while busy and visible, and stand still while hidden", async () => {
    // CSS animations only: a control's short transition after a change ends by itself.
    const animations = () => page.evaluate(() => document.getAnimations()
      .filter((a) => a instanceof CSSAnimation).map((a) => `${a.animationName} ${a.playState}`).sort());
    await open({ mode: "offline", nick: "Kestrel" });
    assert.deepEqual(await animations(), [], "an idle page animates nothing");
    server.set({ busy: true, task: "play", progress: 0 });
    await waitForPage(page, (s) => s.loading && !s.progressHidden, "the busy page");
    assert.deepEqual(await animations(), ["indeterminate running", "pulse running"]);
    await emulateVisibility(page, "hidden");
    assert.deepEqual(await animations(), ["indeterminate paused", "pulse paused"]);
    await emulateVisibility(page, "visible");
    assert.deepEqual(await animations(), ["indeterminate running", "pulse running"]);
    server.set({ gameRunning: true, progress: 100 });
    await waitForPage(page, (s) => s.playText === "Игра открыта", "the open game");
    assert.deepEqual(await animations(), [], "nothing moves while the game runs");
  });

  test("a play command locks the form until it is answered and shows a refusal as it is", async () => {
    await open({ nick: "Kestrel" });
    let release;
    server.answers["/api/play"] = { status: 409, text: "Уже запущено\n", holdUntil: new Promise((r) => { release = r; }) };
    await byId("nick").fill("  Steve_1  ");
    await byId("play").click();
    const waiting = await waitForPage(page, (s) => s.playText === "Подготовка…", "the pending command");
    assert.equal(waiting.loading, true);
    assert.equal(waiting.playDisabled, true);
    assert.equal(waiting.nickDisabled, true);
    assert.equal(waiting.progressHidden, true);  // no task runs yet
    release();
    const refused = await waitForPage(page, (s) => s.formError !== null && s.playText === "Играть", "the refusal");
    assert.equal(refused.formError, "Уже запущено");
    assert.equal(refused.playDisabled, false);

    assert.equal(server.commands.length, 1);
    const [sent] = server.commands;
    assert.equal(sent.path, "/api/play");
    assert.equal(sent.contentType, "application/json");
    assert.deepEqual(JSON.parse(sent.body), { mode: "offline", nick: "Steve_1" });

    // Typing clears the error; an empty refusal gets the general text.
    await byId("nick").fill("Steve_2");
    assert.equal((await readPage(page)).formError, null);
    server.answers["/api/play"] = { status: 500, text: "  \n" };
    await byId("play").click();
    const empty = await waitForPage(page, (s) => s.formError !== null, "the empty refusal");
    assert.equal(empty.formError, "Не удалось выполнить действие");
  });

  test("the page refuses a bad nickname itself, without a request", async () => {
    await open();
    for (const nick of ["ab", "  ab  ", "Стив", "bad nick", "a-b-c", ""]) {
      await byId("nick").fill(nick);
      await byId("play").click();
      const seen = await waitForPage(page, (s) => s.formError === badNick, `refusal of "${nick}"`);
      assert.equal(seen.formError, badNick);
      assert.equal(await page.evaluate(() => document.activeElement.id), "nick");
      await byId("nick").fill("");  // clears the error before the next case
    }
    assert.deepEqual(server.commands, []);
  });
});

describe("Microsoft sign-in", () => {
  test("without accounts: play stays disabled and the sign-in button sends an empty command", async () => {
    await open({ mode: "microsoft", nick: "" });
    const seen = await waitForPage(page, (s) => s.microsoftPressed === "true", "Microsoft mode");
    assert.equal(seen.offlinePressed, "false");
    assert.equal(seen.microsoftHidden, false);
    assert.equal(seen.offlineHidden, true);
    assert.equal(seen.playDisabled, true);
    assert.equal(await byId("noAccount").isVisible(), true);
    assert.equal(await byId("hasAccount").isVisible(), false);
    assert.equal(await byId("nick").evaluate((n) => n.required), false);

    await byId("login").click();
    await waitForPage(page, () => server.commands.length === 1, "the sign-in command");
    assert.equal(server.commands[0].path, "/api/login");
    assert.deepEqual(JSON.parse(server.commands[0].body), {});

    // Back to the nickname: the field is required again.
    await byId("offlineMode").click();
    assert.equal(await byId("nick").evaluate((n) => n.required), true);
    assert.equal((await readPage(page)).offlineHidden, false);
  });

  test("the code dialog opens once per new code and closes when the code is gone", async () => {
    await open({ mode: "microsoft", busy: true, task: "login" });
    server.set({ msaCode: "ABCD-1234", msaURL: "https://www.microsoft.com/link" });
    let seen = await waitForPage(page, (s) => s.dialogOpen, "the code dialog");
    assert.equal(seen.dialogKind, "msa");
    assert.equal(seen.dialogTitle, "Вход через Microsoft");
    assert.equal(await byId("deviceCode").inputValue(), "ABCD-1234");
    await screenshot(page, "dialog-code.png");
    assert.equal(await byId("showCode").isVisible(), true);
    assert.equal(await byId("login").isHidden(), true);

    // Closed by hand, it stays closed while the same code is pending.
    await byId("closeDialog").click();
    await server.polls(2);
    assert.equal((await readPage(page)).dialogOpen, false);

    await byId("showCode").click();
    assert.equal((await readPage(page)).dialogKind, "msa");
    await page.keyboard.press("Escape");

    // Another dialog is replaced when a new code arrives.
    await page.locator('[data-dialog="help"]').first().click();
    assert.equal((await readPage(page)).dialogKind, "help");
    server.set({ msaCode: "EFGH-5678" });
    seen = await waitForPage(page, (s) => s.dialogKind === "msa" && s.dialogOpen, "the second code");
    assert.equal(await byId("deviceCode").inputValue(), "EFGH-5678");

    server.set({ msaCode: "", msaURL: "" });
    seen = await waitForPage(page, (s) => !s.dialogOpen, "the code to disappear");
    assert.equal(await byId("showCode").isHidden(), true);
    assert.equal(await byId("login").isVisible(), true);
  });

  test("a finished sign-in switches to Microsoft mode with the new account", async () => {
    // The page was reopened while a sign-in ran; the saved mode is still the nickname.
    await open({ mode: "offline", nick: "Kestrel", busy: true, task: "login", msaCode: "WXYZ-0001" });
    let seen = await waitForPage(page, (s) => s.dialogOpen && s.dialogKind === "msa", "the code dialog");
    assert.equal(seen.offlinePressed, "true");
    server.set({ busy: false, task: "", msaCode: "", mode: "microsoft", nick: "Alex", accounts: ["Steve", "Alex"],
      status: "Microsoft-аккаунт Alex подключён. Нажми «Играть»." });
    seen = await waitForPage(page, (s) => s.microsoftPressed === "true" && s.account === "Alex", "the new account");
    assert.equal(seen.dialogOpen, false);
    assert.deepEqual(seen.accounts, ["Steve", "Alex"]);
    assert.equal(seen.playDisabled, false);
    assert.equal(await byId("hasAccount").isVisible(), true);
    assert.equal(await byId("noAccount").isHidden(), true);
  });

  test("the account list survives polls and keeps the choice when it changes", async () => {
    await open({ mode: "microsoft", nick: "Bravo_2", accounts: ["Alpha_1", "Bravo_2", "Charlie_3"] });
    let seen = await waitForPage(page, (s) => s.account === "Bravo_2", "the saved account");
    await byId("account").selectOption("Charlie_3");
    await page.evaluate(() => { document.getElementById("account").options[0].dataset.marker = "kept"; });
    await server.polls(3);
    seen = await readPage(page);
    assert.equal(seen.account, "Charlie_3");
    assert.equal(await page.evaluate(() => document.getElementById("account").options[0].dataset.marker), "kept");

    server.set({ accounts: ["Alpha_1", "Charlie_3", "Delta_4"] });
    seen = await waitForPage(page, (s) => s.accounts.length === 3 && s.accounts[2] === "Delta_4", "the new list");
    assert.equal(seen.account, "Charlie_3");

    server.set({ accounts: ["Alpha_1", "Bravo_2"] });
    seen = await waitForPage(page, (s) => s.accounts.length === 2, "a list without the choice");
    assert.equal(seen.account, "Bravo_2");  // back to the saved nickname
  });
});

describe("copying the device code", () => {
  const cases = [
    {
      name: "the window's own copy function",
      initScript: () => { window.copied = []; window.copyDeviceCode = async (code) => { window.copied.push(code); return null; }; },
      status: "Код скопирован. Вставь его на странице Microsoft.",
      button: "Скопировано",
      copied: ["QRST-7788"],
    },
    {
      name: "a failing copy function",
      initScript: () => { window.copyDeviceCode = () => Promise.reject(new Error("неверный код")); },
      status: "Код выделен. Нажми ⌘C на Mac или Ctrl+C на Windows.",
      button: "Скопировать код",
    },
    {
      name: "no copy function and no clipboard access",
      initScript: () => {
        Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
      },
      status: "Код выделен. Нажми ⌘C на Mac или Ctrl+C на Windows.",
      button: "Скопировать код",
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await open({ mode: "microsoft", busy: true, task: "login", msaCode: "QRST-7788" }, { initScript: c.initScript });
      await waitForPage(page, (s) => s.dialogOpen && s.dialogKind === "msa", "the code dialog");
      assert.equal(await byId("copyStatus").textContent(), "На Mac вставка — ⌘V, на Windows — Ctrl+V.");
      await byId("copyCode").click();
      await page.waitForFunction((text) => document.getElementById("copyStatus").textContent === text, c.status);
      assert.equal(await byId("copyCode").textContent(), c.button);
      if (c.copied) {
        assert.deepEqual(await page.evaluate(() => window.copied), c.copied);
      } else {
        const selection = await page.evaluate(() => {
          const field = document.getElementById("deviceCode");
          return { focused: document.activeElement === field, start: field.selectionStart, end: field.selectionEnd };
        });
        assert.deepEqual(selection, { focused: true, start: 0, end: "QRST-7788".length });
      }
    });
  }

  test("a refused open-Microsoft command shows the launcher's message in the code dialog", async () => {
    await open({ mode: "microsoft", busy: true, task: "login", msaCode: "QRST-7788" });
    await waitForPage(page, (s) => s.dialogOpen, "the code dialog");
    server.answers["/api/open-microsoft"] = { status: 409, text: "Сначала начни вход\n" };
    await byId("openMicrosoft").click();
    await page.waitForFunction(() => document.getElementById("copyStatus").textContent === "Сначала начни вход");
    assert.equal(server.commands.at(-1).path, "/api/open-microsoft");
    assert.deepEqual(JSON.parse(server.commands.at(-1).body), {});
  });
});

describe("dialogs", () => {
  test("settings are locked while busy and a refusal is shown in the dialog", async () => {
    await open({ memoryGB: 9, busy: true, task: "play" });
    await page.locator('[data-dialog="settings"]').click();
    let seen = await readPage(page);
    assert.equal(seen.dialogTitle, "Настройки игры");
    assert.equal(await byId("memory").inputValue(), "9");
    assert.equal(await byId("memoryValue").textContent(), "9 ГБ");
    assert.equal(await byId("memory").isDisabled(), true);
    assert.equal(await byId("saveSettings").isDisabled(), true);
    assert.equal(await byId("settingsBusy").isVisible(), true);

    server.set({ busy: false, task: "" });
    await page.waitForFunction(() => !document.getElementById("saveSettings").disabled);
    assert.equal(await byId("settingsBusy").isHidden(), true);
    server.answers["/api/settings"] = { status: 409, text: "Настройки можно менять после закрытия игры или завершения входа\n" };
    await byId("memory").fill("11");
    assert.equal(await byId("memoryValue").textContent(), "11 ГБ");
    await byId("saveSettings").click();
    await page.waitForFunction(() => !document.getElementById("settingsError").hidden);
    assert.equal(await byId("settingsError").textContent(), "Настройки можно менять после закрытия игры или завершения входа");
    assert.deepEqual(JSON.parse(server.commands.at(-1).body), { memoryGB: 11 });
    seen = await readPage(page);
    assert.equal(seen.dialogOpen, true);
    assert.equal(await byId("saveSettings").isDisabled(), false);
  });

  test("the details dialog follows the status lines live", async () => {
    await open();
    await byId("details").click();
    assert.equal(await byId("log").textContent(), "Игра ещё не запускалась.");
    server.set({ logs: ["Проверяю обновления…", "Скачиваю сборку…"] });
    await page.waitForFunction(() => document.getElementById("log").textContent === "Проверяю обновления…\nСкачиваю сборку…");
    await screenshot(page, "dialog-details.png");

    // Each poll changes only the lines that differ, so a selection in the
    // lines that stay survives it.
    await page.evaluate(() => {
      const first = document.getElementById("log").firstChild;
      getSelection().setBaseAndExtent(first, 0, first, first.length);
    });
    const steps = [
      ["Проверяю обновления…", "Скачиваю сборку…", "Скачиваю Minecraft: 10% · 1 из 4 МБ"],
      ["Проверяю обновления…", "Скачиваю сборку…", "Скачиваю Minecraft: 50% · 2 из 4 МБ"],
      ["Проверяю обновления…", "Скачиваю сборку…", "Скачиваю Minecraft: 50% · 2 из 4 МБ", "Игра открыта. Подключаюсь к серверу…"],
    ];
    for (const logs of steps) {
      server.set({ logs });
      await page.waitForFunction((text) => document.getElementById("log").textContent === text, logs.join("\n"));
      assert.equal(await page.evaluate(() => getSelection().toString()), "Проверяю обновления…", logs.at(-1));
    }
    // Lines the launcher dropped from the top go, and the rest follow.
    for (const logs of [
      ["Скачиваю сборку…", "Скачиваю Minecraft: 50% · 2 из 4 МБ", "Игра открыта. Подключаюсь к серверу…", "Игра закрыта. Можно запустить снова."],
      ["Проверяю обновления…"],
      [],
    ]) {
      server.set({ logs });
      const text = logs.length ? logs.join("\n") : "Игра ещё не запускалась.";
      await page.waitForFunction((text) => document.getElementById("log").textContent === text, text);
    }

    const link = byId("dialogBody").locator("a");
    assert.equal(await link.getAttribute("href"), `/licenses/all?token=${token}`);
    assert.equal(await link.getAttribute("target"), "_blank");
    assert.match(await link.getAttribute("rel"), /noopener/);
  });

  test("in the launcher's window, which opens no second window, the notices show in the dialog", async () => {
    await open({}, { initScript: () => { window.copyDeviceCode = async () => null; } });
    await byId("details").click();
    let opened = false;
    page.context().once("page", () => { opened = true; });
    await byId("dialogBody").getByRole("link", { name: "Лицензии компонентов" }).click();
    await page.waitForFunction(() => document.getElementById("licenseText")?.textContent === "notices\n");
    assert.equal(await byId("dialogTitle").textContent(), "Лицензии компонентов");
    assert.equal(new URL(page.url()).pathname, "/");
    assert.equal(opened, false);
    await screenshot(page, "dialog-licenses.png");
    await byId("dialogBody").locator("[data-close]").click();
    assert.equal((await readPage(page)).dialogOpen, false);
  });

  test("the close button, data-close buttons and the backdrop close a dialog; a click inside does not", async () => {
    await open();
    const closers = [
      async () => byId("closeDialog").click(),
      async () => byId("dialogBody").locator("[data-close]").click(),
      async () => page.mouse.click(8, 8),  // on the dimmed backdrop
    ];
    for (const close of closers) {
      await page.locator('[data-dialog="help"]').first().click();
      await byId("dialogTitle").click();  // inside the dialog box
      assert.equal((await readPage(page)).dialogOpen, true);
      await close();
      assert.equal((await readPage(page)).dialogOpen, false);
    }
  });

  test("the help dialog names the player's nickname", async () => {
    await open();
    await page.locator(".help-row").click();
    assert.deepEqual(await page.locator(".inviteNick").allTextContents(), ["ТвойНик", "ТвойНик"]);
    await page.keyboard.press("Escape");
    await byId("nick").fill(" Kestrel ");
    await page.locator('[data-dialog="help"]').first().click();
    assert.deepEqual(await page.locator(".inviteNick").allTextContents(), ["Kestrel", "Kestrel"]);
    assert.equal(await page.locator('dialog[data-kind="help"]').count(), 1);
  });
});

describe("polling", () => {
  test("polls never overlap, even when the launcher answers slowly", async () => {
    await open();
    server.stateDelay = 1500;
    server.maxInFlight = 0;
    await server.polls(3);
    assert.equal(server.maxInFlight, 1);
  });

  test("a lost launcher shows the connection text and locks play; the next answer refills the form", async () => {
    await open({ nick: "Kestrel" });
    await waitForPage(page, (s) => s.nick === "Kestrel", "the saved nickname");
    await page.route("**/api/state", (route) => route.abort("connectionrefused"));
    await byId("nick").fill("Changed");
    let seen = await waitForPage(page, (s) => s.statusError, "the connection-lost text");
    assert.equal(seen.status, "Нет связи с лаунчером. Если окно закрывалось, открой приложение снова.");
    assert.equal(seen.playDisabled, true);
    await page.unroute("**/api/state");
    seen = await waitForPage(page, (s) => s.status === ready, "the launcher's answer");
    assert.equal(seen.nick, "Kestrel");
    assert.equal(seen.statusError, false);
    assert.equal(seen.playDisabled, false);
  });
});

describe("layout", () => {
  test("screenshots at 1000 and 600 pixels; one column with the picture hidden at 600", async () => {
    await open({ nick: "Kestrel", version: "2024.11.3", networkStatus: "Сервер: mc.brisval.test" });
    await waitForPage(page, (s) => s.version === "2024.11.3", "the document");
    await page.evaluate(() => document.fonts.ready);
    const layout = () => page.evaluate(() => ({
      columns: getComputedStyle(document.querySelector(".layout")).gridTemplateColumns.split(" ").length,
      picture: getComputedStyle(document.querySelector(".world")).display,
      label: getComputedStyle(document.querySelector(".brand-tag")).display,
      introBreak: getComputedStyle(document.querySelector(".intro-break")).display,
      scrollsSideways: document.documentElement.scrollWidth > window.innerWidth,
    }));
    await page.setViewportSize({ width: 1000, height: 700 });
    assert.deepEqual(await layout(), { columns: 2, picture: "block", label: "block", introBreak: "inline", scrollsSideways: false });
    await screenshot(page, "page-1000x700.png");
    await page.setViewportSize({ width: 760, height: 700 });
    assert.equal((await layout()).introBreak, "none");
    await page.setViewportSize({ width: 600, height: 700 });
    assert.deepEqual(await layout(), { columns: 1, picture: "none", label: "none", introBreak: "none", scrollsSideways: false });
    await screenshot(page, "page-600x700.png");
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.locator('[data-dialog="help"]').first().click();
    await screenshot(page, "dialog-help.png");
    await page.keyboard.press("Escape");
    await page.locator('[data-dialog="settings"]').click();
    await screenshot(page, "dialog-settings.png");
  });

  // A crash explained in full takes four lines or more; in the launcher's
  // 1000 × 700 window the page still fits with its footer in view, the
  // status shows the error's start and keeps the whole text for readers and
  // the tooltip, and the details dialog holds every word.
  test("a long error keeps the page within the window with the footer in view", async () => {
    const error = "Ошибка: Игра: Minecraft завершился с ошибкой (код 1): Не загрузился мод brokenmod (файл brokenmod-2.1.jar). " +
      "Нажми «Играть» ещё раз: лаунчер перепроверит сборку. Если ошибка повторится, сообщи администратору сервера. " +
      "Моду «Create: Steam 'n' Rails» не хватает мода «Create», или его версия не подходит. Нажми «Играть» ещё раз: " +
      "лаунчер перепроверит сборку. Игре не хватило памяти: ей выделено 4 ГБ, у компьютера 16 ГБ. Увеличь память в " +
      "настройках до 6 ГБ.";
    await open({ status: error, statusIsError: true, logs: [error] });
    await page.setViewportSize({ width: 1000, height: 700 });
    await waitForPage(page, (s) => s.statusError, "the error");
    const fits = () => page.evaluate(() => {
      const footer = document.querySelector(".footer").getBoundingClientRect();
      const status = document.getElementById("status");
      return {
        footerInView: footer.top >= 0 && footer.bottom <= window.innerHeight,
        scrolls: document.documentElement.scrollHeight > window.innerHeight,
        wholeText: status.textContent,
        tooltip: status.title,
      };
    });
    assert.deepEqual(await fits(), { footerInView: true, scrolls: false, wholeText: error, tooltip: error });
    await screenshot(page, "long-error-1000x700.png");
    await page.locator("#details").click();
    assert.equal(await page.locator("#log").textContent(), error);
    await page.keyboard.press("Escape");
    // A short line after it is shown without a tooltip of the old one.
    server.state = { ...server.state, status: "Готов к запуску", statusIsError: false };
    await waitForPage(page, (s) => !s.statusError, "the next status");
    assert.equal(await page.locator("#status").getAttribute("title"), null);
  });

  test("with reduced motion requested nothing animates", async () => {
    await open({ busy: true, task: "play", progress: 0 });
    await waitForPage(page, (s) => s.loading && !s.progressHidden, "the running task");
    const motion = () => page.evaluate(() => ({
      animations: document.getAnimations().filter((a) => a.playState === "running").length,
      icon: getComputedStyle(document.querySelector("#play .icon")).animationName,
      bar: getComputedStyle(document.getElementById("progress")).animationName,
      transitions: getComputedStyle(document.getElementById("play")).transitionDuration,
    }));
    const normal = await motion();
    assert.equal(normal.icon, "pulse");
    assert.equal(normal.bar, "indeterminate");
    assert.ok(normal.animations >= 2, JSON.stringify(normal));

    await page.emulateMedia({ reducedMotion: "reduce" });
    const reduced = await motion();
    assert.deepEqual(reduced, { animations: 0, icon: "none", bar: "none", transitions: "0s" });
    await screenshot(page, "reduced-motion.png");
    writeArtifact("reduced-motion.json", JSON.stringify({ normal, reduced }, null, 2) + "\n");
  });
});
