// A player's first game, watched in Chromium: the real launcher (--headless)
// on a fresh data folder, the local demo stack (nginx serving the demo
// release, a game server from minecraft-protocol that answers the status
// ping and takes the game's login) and the stand-in game tool, from the
// server shown online and a nickname typed, through «Играть», to the closed
// game and the details dialog.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { browserFixture, playAndWait, readPage, runScript, screenshot, startLauncher, stopLauncher } from "./support.mjs";

const primaryHost = process.env.BRISVAL_PRIMARY_HOST;
const closed = "Игра закрыта. Можно запустить снова.";
const gameOpen = "Игра открыта. Подключаюсь к серверу…";
const directConnection = /^Прямое соединение · \d+ мс$/;
const demoServerOnline = /^Сервер онлайн · 0 из 20 · \d+ мс$/;

let work;
let home;
let stackStarted = false;
let launcher;

const fixture = browserFixture({
  async setUp() {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-play-"));
    home = path.join(work, "home");
    runScript("demo-stack", ["start", path.join(work, "stack")]);
    stackStarted = true;
    // The stand-in tool without a scenario: a few seconds of downloads, the
    // launch lines, then a game that stays open for three seconds.
    launcher = await startLauncher(home, { BRISVAL_STANDIN_PLAY_SECONDS: "3" });
  },
  // The stack goes whatever the launcher's end: a test after this one may
  // need its ports.
  async tearDown() {
    try {
      if (launcher) await stopLauncher(launcher);
    } finally {
      if (stackStarted) runScript("demo-stack", ["stop", path.join(work, "stack")]);
      fs.rmSync(work, { recursive: true, force: true });
    }
  },
});

// The texts a frame of the road shows, for failure messages.
const describe = (frames) => frames.map((f) => `${f.playText} | ${f.status} | ${f.networkStatus} | ${f.version}`).join("\n");

test("from a nickname and «Играть» to the closed game, as the page shows it", async () => {
  const { page, seen, frames } = await playAndWait(fixture, launcher.address, {
    nick: "Kestrel",
    shots: "play",
    readyWhen: (s) => s.serverStatus !== null,
    stages: [
      // The tool's downloads run for a few seconds with a figure on the bar.
      { name: "downloading", until: (s) => s.progressValue > 0 && s.progressValue < 100 && s.status.startsWith("Скачиваю Minecraft: "),
        what: "the game download with a figure on the bar", timeout: 60000 },
      { name: "game-open", until: (s) => s.playText === "Игра открыта", what: "the open game", timeout: 30000 },
      { name: "closed", until: (s) => s.status === closed, what: "the closed game", timeout: 30000 },
    ],
  });
  const fresh = seen.ready;
  assert.equal(fresh.nick, "", "a fresh data folder knows no nickname");
  assert.equal(fresh.version, "не установлена");
  assert.equal(fresh.networkStatus, primaryHost);
  assert.match(fresh.serverStatus, demoServerOnline, "the demo's game server answers the status ping");
  assert.equal(fresh.serverMotd, "Brisval Craft · демо-сервер");

  const downloading = seen.downloading;
  assert.equal(downloading.playText, "Подготовка…");
  assert.equal(downloading.loading, true);
  assert.equal(downloading.playDisabled, true);
  assert.equal(downloading.nickDisabled, true);
  assert.equal(downloading.progressHidden, false);
  assert.match(downloading.status, /^Скачиваю Minecraft: \d+% · /);

  const open = seen["game-open"];
  assert.equal(open.status, gameOpen);
  assert.equal(open.playDisabled, true);
  assert.equal(open.loading, false, "the button does not pulse while the game is open");
  assert.equal(open.progressHidden, true);
  assert.match(open.networkStatus, directConnection);
  assert.equal(open.version, "demo-1");
  assert.equal(open.statusError, false);

  const end = seen.closed;
  assert.equal(end.statusError, false);
  assert.equal(end.playText, "Играть");
  assert.equal(end.playDisabled, false);
  assert.equal(end.loading, false);
  assert.equal(end.progressHidden, true);
  assert.equal(end.nickDisabled, false);
  assert.equal(end.nick, "Kestrel");
  assert.equal(end.networkStatus, primaryHost, "the footer is back to its default");
  assert.equal(end.version, "demo-1", "the installed pack stays in the footer");
  assert.equal(end.formError, null);
  assert.match(fs.readFileSync(path.join(work, "stack", "game-server.log"), "utf8"), /^joined Kestrel$/m,
    "the game logged in on the demo's game server");

  // Everything the page showed on the way, change by change.
  const trace = describe(frames);
  assert.ok(frames.length > 0, "the page never changed after the press");
  assert.equal(frames[0].playText, "Подготовка…", trace);
  assert.equal(frames[0].loading, true, trace);
  for (const f of frames) {
    assert.equal(f.statusError, false, `no error on the way:\n${trace}`);
    assert.equal(f.formError, null, trace);
    if (f.playText === "Подготовка…") {
      assert.ok(f.loading && f.playDisabled, `preparing means a pulsing, disabled button:\n${trace}`);
    }
    if (f.playText === "Игра открыта") {
      assert.ok(!f.loading && f.playDisabled && f.progressHidden, `an open game stops the pulse and the bar:\n${trace}`);
    }
    if (!f.progressHidden) {
      assert.equal(f.playText, "Подготовка…", `the bar shows only while preparing:\n${trace}`);
    }
    if (directConnection.test(f.networkStatus)) {
      assert.equal(f.version, "demo-1", `the connection is chosen after the pack is in place:\n${trace}`);
    }
  }
  const shown = (test) => frames.some(test);
  assert.ok(shown((f) => f.status.startsWith("Скачиваю Minecraft: ") && !f.progressHidden), trace);
  assert.ok(shown((f) => f.status === gameOpen && f.playText === "Игра открыта" && directConnection.test(f.networkStatus)), trace);
  // The game was open before it was closed, and closing it was the last change of the road.
  const openAt = frames.findIndex((f) => f.playText === "Игра открыта");
  const closedAt = frames.findIndex((f) => f.status === closed);
  assert.ok(openAt >= 0 && openAt < closedAt, trace);
  assert.ok(frames.slice(closedAt).every((f) => f.playText === "Играть" && !f.playDisabled), trace);

  // The details dialog lists the whole road in order; every status the page
  // showed on the way is one of its lines, in the same order.
  await page.locator("#details").click();
  const details = await readPage(page);
  assert.equal(details.dialogTitle, "Подробности запуска");
  const log = (await page.locator("#log").textContent()).split("\n");
  const road = [
    "Проверяю актуальную сборку",
    /^Скачиваю сборку/,
    "Скачиваю мод 5 из 5: voice-chat-1.0.jar",
    "Доступ к микрофону разрешён",
    "Проверяю прямое соединение…",
    "Устанавливаю Minecraft, NeoForge и Java при необходимости",
    "Устанавливаю NeoForge…",
    /^Скачиваю Minecraft: \d+% · /,
    "Файлы скачаны. Подготавливаю Minecraft…",
    "Собираю клиент NeoForge…",
    "NeoForge установлен.",
    "Проверяю Java 21…",
    "Запускаю Minecraft…",
    gameOpen,
    closed,
  ];
  let at = 0;
  for (const line of road) {
    const matches = (text) => (typeof line === "string" ? text === line : line.test(text));
    while (at < log.length && !matches(log[at])) at++;
    assert.ok(at < log.length, `missing or out of order in the details: ${line}\n${log.join("\n")}`);
    at++;
  }
  let logAt = 0;
  // A download's progress lines share one line of the log, so only the stages
  // the page showed must all be there.
  const progressLine = /^Скачиваю (сборку|мод |Minecraft|файлы Minecraft)/;
  const statuses = frames.map((f) => f.status)
    .filter((s, i, all) => (i === 0 || s !== all[i - 1]) && !progressLine.test(s));
  for (const status of statuses) {
    while (logAt < log.length && log[logAt] !== status) logAt++;
    assert.ok(logAt < log.length, `the page showed "${status}" out of the road's order:\n${log.join("\n")}`);
  }
  await screenshot(page, "play-5-details.png");

  // The nickname the player typed is what the launcher kept.
  const config = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
  assert.deepEqual(config, { mode: "offline", nick: "Kestrel", memoryGB: 4 });
});
