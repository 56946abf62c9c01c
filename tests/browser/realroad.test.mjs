// A first game with the real game tool, watched in Chromium: the launcher
// carrying the real tool (BRISVAL_LAUNCHER) on a fresh data folder, the demo
// stack (update server, game server) and the local mirror of the game's
// download servers whose Java is the stand-in. Runs inside
// scripts/in-mirror-ns, where the mirror's host names are this machine and
// the development CA is trusted. Screenshots of every stage go to the test
// artifacts (realroad-*.png).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, recordPage, screenshot, sourceDir, startLauncher, stopLauncher, waitForPage, writeArtifact } from "./support.mjs";

const ready = "Обновления установятся автоматически.";
const closed = "Игра закрыта. Можно запустить снова.";
const gameOpen = "Игра открыта. Подключаюсь к серверу…";
const patching = "Собираю клиент NeoForge…";

let work;
let launcher;
let browser;
const stopWith = [];

function script(name, args, extraEnv = {}) {
  execFileSync(path.join(sourceDir, "scripts", name), args, {
    env: { ...process.env, ...extraEnv },  // BRISVAL_BUILD_DIR and BRISVAL_RELEASE_TOOL come from ctest
    stdio: ["ignore", "inherit", "inherit"],
  });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-realroad-"));
  const mirror = path.join(work, "mirror");
  script("make-mirror", [mirror, process.env.BRISVAL_STANDIN_JAVA]);
  // 150 KB/s: the runtime's Java takes a few seconds, so the bar shows a figure.
  script("game-mirror", ["start", path.join(work, "mirror-state"), mirror], { BRISVAL_MIRROR_RATE: "150k" });
  stopWith.push(["game-mirror", path.join(work, "mirror-state")]);
  script("demo-stack", ["start", path.join(work, "stack")]);
  stopWith.push(["demo-stack", path.join(work, "stack")]);
  // The installer's processor takes two seconds and the game stays four.
  fs.writeFileSync(path.join(work, "java-scenario"), `patch 2\nplay 4\ntrace ${path.join(work, "java-trace")}\n`);
  fs.mkdirSync(path.join(work, "tmp"));
  launcher = await startLauncher(path.join(work, "home"), {
    BRISVAL_STANDIN_JAVA_SCENARIO: path.join(work, "java-scenario"),
    TMPDIR: path.join(work, "tmp"),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (launcher) await stopLauncher(launcher);
  for (const [name, state] of stopWith) script(name, ["stop", state]);
  fs.rmSync(work, { recursive: true, force: true });
});

const describe = (frames) => frames.map((f) => `${f.playText} | ${f.status} | ${f.progressHidden ? "-" : f.progressValue}`).join("\n");

test("a first start with the real tool: downloads, NeoForge, the open game and its end, as the page shows them", async () => {
  const page = await browser.context.newPage();
  await page.goto(launcher.address);
  await waitForPage(page, (s) => s.status === ready, "the first state document");
  await page.evaluate(() => document.fonts.ready);
  await page.locator("#nick").fill("Kestrel");
  await screenshot(page, "realroad-1-ready.png");

  const recording = await recordPage(page);
  const pressed = Date.now();
  await page.locator("#play").click();

  const downloading = await waitForPage(page,
    (s) => s.progressValue > 0 && s.progressValue < 100 && /^Скачиваю Minecraft: \d+% · /.test(s.status),
    "a download figure from the real tool", 90000);
  assert.equal(downloading.playText, "Подготовка…");
  assert.equal(downloading.progressHidden, false);
  await screenshot(page, "realroad-2-downloading.png");

  await waitForPage(page, (s) => s.status === patching, "the NeoForge installer's processor", 60000);
  await screenshot(page, "realroad-3-neoforge.png");

  const open = await waitForPage(page, (s) => s.playText === "Игра открыта", "the open game", 60000);
  const firstStart = (Date.now() - pressed) / 1000;
  assert.equal(open.status, gameOpen);
  assert.equal(open.progressHidden, true);
  assert.equal(open.statusError, false);
  await screenshot(page, "realroad-4-game-open.png");

  const end = await waitForPage(page, (s) => s.status === closed, "the closed game", 30000);
  assert.equal(end.statusError, false);
  assert.equal(end.playText, "Играть");
  assert.equal(end.playDisabled, false);
  await screenshot(page, "realroad-5-closed.png");

  // The stages in order, change by change.
  const frames = (await recording.frames()).filter((f) => f.status !== ready);
  const trace = describe(frames);
  writeArtifact("realroad-frames.txt", `${trace}\npress to open game: ${firstStart} s\n`);
  const first = (test) => frames.findIndex(test);
  const figure = first((f) => !f.progressHidden && f.progressValue > 0 && f.progressValue < 100);
  const neoforge = first((f) => f.status === patching);
  const opened = first((f) => f.status === gameOpen && f.playText === "Игра открыта");
  const closedAt = first((f) => f.status === closed);
  assert.ok(figure >= 0 && figure < neoforge && neoforge < opened && opened < closedAt, trace);
  assert.ok(frames.every((f) => !f.statusError), `no error on the way:\n${trace}`);
  assert.equal(fs.readFileSync(path.join(work, "java-trace"), "utf8"), "joined 127.0.0.1:25565\n");
});
