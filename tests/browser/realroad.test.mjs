// A first game with the real game tool, watched in Chromium: the launcher
// carrying the real tool (BRISVAL_LAUNCHER) on a fresh data folder, the demo
// stack (update server, game server) and the local mirror of the game's
// download servers whose Java is the stand-in. Runs inside
// scripts/in-mirror-ns, where the mirror's host names are this machine and
// the development CA is trusted. Screenshots of every stage go to the test
// artifacts (realroad-*.png).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { browserFixture, playAndWait, runScript, startLauncher, stopLauncher, writeArtifact } from "./support.mjs";

const closed = "Игра закрыта. Можно запустить снова.";
const gameOpen = "Игра открыта. Подключаюсь к серверу…";
const patching = "Собираю клиент NeoForge…";

let work;
let launcher;
const stopWith = [];

const fixture = browserFixture({
  async setUp() {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-realroad-"));
    const mirror = path.join(work, "mirror");
    runScript("make-mirror", [mirror, process.env.BRISVAL_STANDIN_JAVA]);
    // 150 KB/s: the runtime's Java takes a few seconds, so the bar shows a figure.
    runScript("game-mirror", ["start", path.join(work, "mirror-state"), mirror], { BRISVAL_MIRROR_RATE: "150k" });
    stopWith.push(["game-mirror", path.join(work, "mirror-state")]);
    runScript("demo-stack", ["start", path.join(work, "stack")]);
    stopWith.push(["demo-stack", path.join(work, "stack")]);
    // The installer's processor takes two seconds and the game stays four.
    fs.writeFileSync(path.join(work, "java-scenario"), `patch 2\nplay 4\ntrace ${path.join(work, "java-trace")}\n`);
    fs.mkdirSync(path.join(work, "tmp"));
    launcher = await startLauncher(path.join(work, "home"), {
      BRISVAL_STANDIN_JAVA_SCENARIO: path.join(work, "java-scenario"),
      TMPDIR: path.join(work, "tmp"),
    });
  },
  async tearDown() {
    if (launcher) await stopLauncher(launcher);
    for (const [name, state] of stopWith) runScript(name, ["stop", state]);
    fs.rmSync(work, { recursive: true, force: true });
  },
});

const describe = (frames) => frames.map((f) => `${f.playText} | ${f.status} | ${f.progressHidden ? "-" : f.progressValue}`).join("\n");

test("a first start with the real tool: downloads, NeoForge, the open game and its end, as the page shows them", async () => {
  const { seen, seconds, frames } = await playAndWait(fixture, launcher.address, {
    nick: "Kestrel",
    shots: "realroad",
    readyWhen: (s) => s.serverStatus !== null,
    stages: [
      { name: "downloading", until: (s) => s.progressValue > 0 && s.progressValue < 100 && /^Скачиваю Minecraft: \d+% · /.test(s.status),
        what: "a download figure from the real tool", timeout: 90000 },
      { name: "neoforge", until: (s) => s.status === patching, what: "the NeoForge installer's processor", timeout: 60000 },
      { name: "game-open", until: (s) => s.playText === "Игра открыта", what: "the open game", timeout: 60000 },
      { name: "closed", until: (s) => s.status === closed, what: "the closed game", timeout: 30000 },
    ],
  });
  assert.match(seen.ready.serverStatus, /^Сервер онлайн · 0 из 20 · \d+ мс$/, "the demo's game server answers the status ping");
  assert.equal(seen.downloading.playText, "Подготовка…");
  assert.equal(seen.downloading.progressHidden, false);

  const open = seen["game-open"];
  assert.equal(open.status, gameOpen);
  assert.equal(open.progressHidden, true);
  assert.equal(open.statusError, false);

  const end = seen.closed;
  assert.equal(end.statusError, false);
  assert.equal(end.playText, "Играть");
  assert.equal(end.playDisabled, false);

  // The stages in order, change by change.
  const trace = describe(frames);
  writeArtifact("realroad-frames.txt", `${trace}\npress to open game: ${seconds["game-open"]} s\n`);
  const first = (test) => frames.findIndex(test);
  const figure = first((f) => !f.progressHidden && f.progressValue > 0 && f.progressValue < 100);
  const neoforge = first((f) => f.status === patching);
  const opened = first((f) => f.status === gameOpen && f.playText === "Игра открыта");
  const closedAt = first((f) => f.status === closed);
  assert.ok(figure >= 0 && figure < neoforge && neoforge < opened && opened < closedAt, trace);
  assert.ok(frames.every((f) => !f.statusError), `no error on the way:\n${trace}`);
  assert.equal(fs.readFileSync(path.join(work, "java-trace"), "utf8"), "joined 127.0.0.1:25565\n");
  assert.match(fs.readFileSync(path.join(work, "stack", "game-server.log"), "utf8"), /^joined Kestrel$/m,
    "the game logged in on the demo's game server");
});
