// Before and around the play button, with the real launcher: the server's
// status line against a game server from minecraft-protocol and against a
// server that never answers, the support report copied from the details
// dialog, and the notice of a newer launcher that an operator published
// (the demo stack's nginx serves that release).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { test } from "node:test";
import { startVoiceEcho } from "../serverstatus/voice-echo.mjs";
import { browserFixture, ready, screenshot, sourceDir, startLauncher, waitForPage } from "./support.mjs";

const fixture = browserFixture();

// The peer game server (tests/serverstatus/status-peer.mjs); resolves with
// its port once it listens.
async function startPeer(online, max, motd) {
  const child = spawn(process.execPath, [path.join(sourceDir, "tests/serverstatus/status-peer.mjs"), online, max, motd], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  fixture.cleanup(async () => { child.kill(); });
  const [line] = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once("line", (l) => resolve([l])));
  assert.match(line, /^listening \d+$/);
  return Number(line.split(" ")[1]);
}

// A game server that takes the connection and never says a word.
async function startSilentServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => { sockets.add(socket); socket.on("error", () => {}); });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  fixture.cleanup(() => new Promise((resolve) => { for (const s of sockets) s.destroy(); server.close(resolve); }));
  return server.address().port;
}

// A voice-chat server on UDP that answers the launcher's ping, or, when
// `silent`, never answers; resolves with its port.
async function startVoiceServer(silent) {
  const socket = await startVoiceEcho(0, { silent });
  fixture.cleanup(() => new Promise((resolve) => socket.close(resolve)));
  return socket.address().port;
}

// A launcher whose data folder remembers `address` as the last good server.
async function launcherRemembering(address, files = {}, env = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-home-"));
  fs.mkdirSync(path.join(home, "network"), { recursive: true });
  fs.writeFileSync(path.join(home, "network", "server-address"), address);
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, name)), { recursive: true });
    fs.writeFileSync(path.join(home, name), text);
  }
  const launcher = await startLauncher(home, env);
  fixture.cleanup(async () => {
    launcher.child.kill("SIGTERM");
    await launcher.exited;
    fs.rmSync(home, { recursive: true, force: true });
  });
  const page = await fixture.newPage();
  await page.goto(launcher.address);
  return { home, launcher, page };
}

// The server line once the launcher has pinged the server.
const pinged = (page) => waitForPage(page, (s) => s.serverStatus !== null, "the server line", 15000);

test("a server from another implementation shows as online with its players and ping", async () => {
  const port = await startPeer("3", "20", "§aBrisval| §lCraft");
  const { page } = await launcherRemembering(`127.0.0.1:${port}`);
  const seen = await pinged(page);
  assert.match(seen.serverStatus, /^Сервер онлайн · 3 из 20 · \d+ мс$/);
  assert.equal(seen.serverMotd, "Brisval Craft");
  await screenshot(page, "server-status-online.png");
});

test("a silent server shows as not answering after the limit, and the page never waits for it", async () => {
  const port = await startSilentServer();
  const { page } = await launcherRemembering(`127.0.0.1:${port}`);
  // Polls go on while the ping hangs: the form is filled and the line stays
  // empty until the 3-second limit is over.
  const first = await waitForPage(page, (s) => s.status === ready, "the first document");
  assert.equal(first.serverStatus, null, "nothing is shown while the status is unknown");
  const seen = await pinged(page);
  assert.equal(seen.serverStatus, "Сервер не отвечает");
  assert.equal(seen.serverMotd, "");
  await screenshot(page, "server-status-offline.png");
});

for (const { silent, line, shot } of [
  { silent: false, line: /^Голосовой чат · \d+ мс$/, shot: "voice-status-online.png" },
  { silent: true, line: /^Голосовой чат не отвечает$/, shot: "voice-status-offline.png" },
]) {
  test(`the voice chat's line beside the server's, ${silent ? "from a silent voice server" : "with its ping"}`, async () => {
    const port = await startPeer("3", "20", "Brisval Craft");
    const voice = await startVoiceServer(silent);
    const { page } = await launcherRemembering(`127.0.0.1:${port}`, { "network/voice-address": `127.0.0.1:${voice}` });
    const seen = await waitForPage(page, (s) => s.serverStatus !== null && s.voiceStatus !== null, "both lines", 15000);
    assert.match(seen.serverStatus, /^Сервер онлайн · 3 из 20 · \d+ мс$/);
    assert.match(seen.voiceStatus, line);
    await screenshot(page, shot);
  });
}

test("the support report is copied from the details dialog, without the token or the home path", async () => {
  const { home, launcher, page } = await launcherRemembering("mc.brisval.test:25565", {
    "config.json": '{"mode":"offline","nick":"Kestrel_7","memoryGB":6}',
    "runtime/portablemc_msa.json": '{"refresh_token":"PLANTED-REFRESH"}',
    "game/mods/a.jar": "x".repeat(2048),
  });
  await fixture.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(launcher.address).origin });
  await waitForPage(page, (s) => s.status !== "Подключаюсь к лаунчеру…", "the first document");
  await page.locator("#details").click();
  await page.locator("#copyReport").click();
  await page.locator("#reportStatus").filter({ hasText: "Отчёт скопирован" }).waitFor();
  await screenshot(page, "report-button.png");
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  for (const wanted of ["Лаунчер: 1.1.8", "Настройки: вход offline, ник Kestrel_7, память 6 ГБ", "Сервер: mc.brisval.test:25565",
    `Папка данных: ${path.basename(home)}`, "Папка игры: 0.0 МБ, файлов: 1"]) {
    assert.ok(copied.includes(wanted), `no "${wanted}" in:\n${copied}`);
  }
  for (const secret of [launcher.token, "PLANTED", path.dirname(home)]) {
    assert.ok(!copied.includes(secret), `"${secret}" in:\n${copied}`);
  }
  assert.equal(await page.locator("#reportText").isHidden(), true, "the report box stays hidden when copying worked");
});

test("a newer launcher in the release manifest shows a notice whose link opens the checked address", async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-update-"));
  const release = path.join(work, "release");
  const stack = path.join(work, "stack");
  const run = (file, args, env = {}) => execFileSync(file, args, { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "inherit"] });
  run(path.join(sourceDir, "scripts/make-demo-release"), [release]);
  const page = "https://mc.brisval.test:8443/launcher/";
  // Signed with the development key, as the development launcher requires.
  run(process.env.BRISVAL_RELEASE_TOOL, ["publish", path.join(release, "packs/brisval-demo-1.mrpack"), "--root", release,
    "--launcher-version", "1.2.0", "--launcher-url", page,
    "--sign", path.join(process.env.BRISVAL_BUILD_DIR, "dev-keys/release.key")]);
  run(path.join(sourceDir, "scripts/demo-stack"), ["start", stack, release], { BRISVAL_DEMO_NO_GAME_SERVER: "1" });
  fixture.cleanup(() => {
    run(path.join(sourceDir, "scripts/demo-stack"), ["stop", stack]);
    fs.rmSync(work, { recursive: true, force: true });
  });

  // The system's opener is replaced by one that writes down what it got.
  const bin = path.join(work, "bin");
  const opened = path.join(work, "opened.txt");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const { page: tab } = await launcherRemembering("127.0.0.1:1", {}, { PATH: `${bin}:${process.env.PATH}` });

  const link = tab.locator("#updateLink");
  await link.waitFor({ state: "visible", timeout: 15000 });
  assert.equal(await link.textContent(), "Доступна новая версия лаунчера 1.2.0");
  assert.equal(await link.getAttribute("href"), page);
  await tab.waitForTimeout(300);  // let the button fade in from its disabled look
  await screenshot(tab, "launcher-update-notice.png");
  await link.click();
  for (const deadline = Date.now() + 10000; !fs.existsSync(opened) && Date.now() < deadline;) await tab.waitForTimeout(100);
  assert.equal(fs.readFileSync(opened, "utf8"), page + "\n");
  assert.equal(tab.url().startsWith("http://127.0.0.1:"), true, "the page itself stays where it is");
});
