// The real page, script and assets served by the real launcher (--headless)
// on a fresh data folder, in Chromium.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  browserFixture, emulateVisibility, readPage, ready, renderingCounter, screenshot, startLauncher, stopLauncher, waitForPage,
} from "./support.mjs";

const primaryHost = process.env.BRISVAL_PRIMARY_HOST;

let home;
let launcher;
let proxy;
let page;

// A TCP relay in front of the launcher that can stop answering (its port then
// refuses connections) and come back on the same port. The launcher answers
// only requests that name its own address in "Host", so the relay puts the
// launcher's port into the Host line of each request it passes on.
async function startRelay(targetPort) {
  const sockets = new Set();
  let server;
  let port = 0;
  const listen = () => new Promise((resolve) => {
    server = net.createServer((client) => {
      const upstream = net.connect(targetPort, "127.0.0.1");
      for (const s of [client, upstream]) {
        sockets.add(s);
        s.on("close", () => sockets.delete(s));
        s.on("error", () => { client.destroy(); upstream.destroy(); });
      }
      const hostLine = /\r\nHost: 127\.0\.0\.1:\d+\r\n/gi;
      client.on("data", (chunk) => {
        upstream.write(Buffer.from(chunk.toString("latin1").replace(hostLine, `\r\nHost: 127.0.0.1:${targetPort}\r\n`), "latin1"));
      });
      client.on("end", () => upstream.end());
      upstream.pipe(client);
    });
    server.listen(port, "127.0.0.1", () => { port = server.address().port; resolve(); });
  });
  await listen();
  return {
    get port() { return port; },
    async stop() {
      await new Promise((resolve) => {
        server.close(resolve);
        for (const s of sockets) s.destroy();
      });
    },
    start: listen,
  };
}

const fixture = browserFixture({
  async setUp() {
    home = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-home-"));
    // Settings saved by an earlier run: the page must start from them.
    fs.writeFileSync(path.join(home, "config.json"), '{\n  "mode": "offline",\n  "nick": "Kestrel_7",\n  "memoryGB": 5\n}');
    // The game and voice servers a start reached, on a port where nothing
    // listens: the footer's lines say so after every ping, the same each
    // time (a demo server that another test starts would change its figure
    // at each ping).
    fs.mkdirSync(path.join(home, "network"));
    fs.writeFileSync(path.join(home, "network", "server-address"), "127.0.0.1:1");
    fs.writeFileSync(path.join(home, "network", "voice-address"), "127.0.0.1:1");
    launcher = await startLauncher(home);
    proxy = await startRelay(launcher.port);
  },
  async tearDown() {
    await proxy?.stop();
    if (launcher) await stopLauncher(launcher);
    fs.rmSync(home, { recursive: true, force: true });
  },
});

function pageAddress() {
  return `http://127.0.0.1:${proxy.port}/?token=${launcher.token}`;
}

async function openPage() {
  page = await fixture.newPage();
  await page.goto(pageAddress());
  return waitForPage(page, (s) => s.status === ready, "the first state document");
}

test("first paint, then the first state document fills the form from the saved settings", async () => {
  page = await fixture.newPage();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route("**/api/state", async (route) => { await held; await route.continue(); });
  await page.goto(pageAddress());
  const first = await readPage(page);
  assert.equal(first.status, "Подключаюсь к лаунчеру…");
  assert.equal(first.statusError, false);
  assert.equal(first.playDisabled, true);
  assert.equal(first.playText, "Играть");
  assert.equal(first.offlinePressed, "true");
  assert.equal(first.version, "—");
  assert.equal(first.networkStatus, process.env.BRISVAL_DIRECT_HOST);
  await screenshot(page, "launcher-first-paint.png");

  release();
  const seen = await waitForPage(page, (s) => s.status === ready, "the first state document");
  assert.equal(seen.playDisabled, false);
  assert.equal(seen.nick, "Kestrel_7");
  assert.equal(seen.offlinePressed, "true");
  assert.equal(seen.version, "не установлена");
  assert.equal(seen.networkStatus, primaryHost);
  assert.equal(await page.locator("#details").textContent(), "Лаунчер 1.1.8 · Сборка не установлена");
  assert.equal(await page.locator(".world img").evaluate((img) => img.complete && img.naturalWidth), 960);
  assert.equal(await page.locator("#play").evaluate((b) => getComputedStyle(b).backgroundColor), "rgb(100, 129, 84)");
});

test("screenshots of the real page at 1000 x 700 and 600 x 700", async () => {
  await openPage();
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, "launcher-1000x700.png");
  await page.setViewportSize({ width: 600, height: 700 });
  assert.equal(await page.locator(".world").isHidden(), true);
  assert.equal(await page.locator(".brand-tag").isHidden(), true);
  await screenshot(page, "launcher-600x700.png");
});

test("the settings dialog saves the memory to config.json", async () => {
  await openPage();
  await page.locator('[data-dialog="settings"]').click();
  assert.equal(await page.locator("#memory").inputValue(), "5");
  assert.equal(await page.locator("#memoryValue").textContent(), "5 ГБ");
  await page.locator("#memory").fill("8");
  assert.equal(await page.locator("#memoryValue").textContent(), "8 ГБ");
  await page.locator("#saveSettings").click();
  await waitForPage(page, (s) => !s.dialogOpen, "the dialog to close");
  const saved = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
  assert.deepEqual(saved, { mode: "offline", nick: "Kestrel_7", memoryGB: 8 });

  await page.locator('[data-dialog="settings"]').click();
  await page.waitForFunction(() => document.getElementById("memory").value === "8");
});

test("the help and details dialogs, and the licence link", async () => {
  await openPage();
  await page.locator(".help-row").click();
  let seen = await readPage(page);
  assert.equal(seen.dialogTitle, "Первый вход на сервер");
  assert.deepEqual(await page.locator(".inviteNick").allTextContents(), ["Kestrel_7", "Kestrel_7"]);
  await page.getByRole("button", { name: "Понятно" }).click();
  assert.equal((await readPage(page)).dialogOpen, false);

  await page.locator("#details").click();
  seen = await readPage(page);
  assert.equal(seen.dialogTitle, "Подробности запуска");
  assert.equal(await page.locator("#log").textContent(), "Игра ещё не запускалась.");
  assert.match(await page.locator("#dialogBody").textContent(), /Лаунчер 1\.1\.8 · Minecraft 1\.21\.1/);

  const [licences] = await Promise.all([
    fixture.browser.context.waitForEvent("page"),
    page.getByRole("link", { name: "Лицензии компонентов" }).click(),
  ]);
  await licences.waitForLoadState();
  assert.equal(new URL(licences.url()).pathname, "/licenses/all");
  assert.match(await licences.locator("body").textContent(), /^Third-party software notices for Brisval Craft/);
  assert.equal(await licences.evaluate(() => window.opener), null);
  await licences.close();
});

test("a two-letter nickname is refused by the page without a request", async () => {
  await openPage();
  const commands = [];
  page.on("request", (request) => { if (request.method() === "POST") commands.push(request.url()); });
  await page.locator("#nick").fill("ab");
  await page.locator("#play").click();
  const seen = await waitForPage(page, (s) => s.formError !== null, "the refusal");
  assert.equal(seen.formError, "Ник: от 3 до 16 латинских букв, цифр или _.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "nick");
  assert.deepEqual(commands, []);
});

test("when the launcher stops answering the page says so, and refills the form when it is back", async () => {
  await openPage();
  await page.locator("#nick").fill("Someone_else");
  await proxy.stop();
  let seen = await waitForPage(page, (s) => s.statusError, "the connection-lost text");
  assert.equal(seen.status, "Нет связи с лаунчером. Если окно закрывалось, открой приложение снова.");
  assert.equal(seen.playDisabled, true);
  await screenshot(page, "launcher-connection-lost.png");

  await proxy.start();
  seen = await waitForPage(page, (s) => s.status === ready, "the launcher to answer again");
  assert.equal(seen.statusError, false);
  assert.equal(seen.playDisabled, false);
  assert.equal(seen.nick, "Kestrel_7");
});

// The page's state document polls, as a list of the requests seen so far.
function watchPolls(page) {
  const polls = [];
  page.on("request", (request) => {
    if (new URL(request.url()).pathname === "/api/state") polls.push(request);
  });
  return polls;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("an idle page polls for ten seconds without recalculating a style or laying out", async () => {
  await openPage();
  const seen = await waitForPage(page, (s) => s.serverStatus !== null && s.voiceStatus !== null, "the first pings");
  assert.equal(seen.serverStatus, "Сервер не отвечает");
  assert.equal(seen.voiceStatus, "Голосовой чат не отвечает");
  // Counting starts once the page is at rest: Chromium finishes a freshly
  // loaded page within its first second or so (one more layout), so the
  // page is at rest once a whole poll has passed without any rendering.
  const counter = await renderingCounter(page);
  const isPoll = (response) => new URL(response.url()).pathname === "/api/state";
  let before = await counter.read();
  for (let i = 0; i < 10; i++) {
    await page.waitForResponse(isPoll);
    const now = await counter.read();
    if (now.layouts === before.layouts && now.styleRecalculations === before.styleRecalculations) break;
    before = now;
  }
  const polls = watchPolls(page);
  await sleep(10000);
  const after = await counter.read();
  assert.ok(polls.length > 0, "the page kept polling");
  assert.deepEqual(after, before, `an unchanged state document redrew the page (${polls.length} polls)`);
  assert.deepEqual(await page.evaluate(() => document.getAnimations().length), 0, "nothing moves on an idle page");
});

test("a hidden page does not poll, and polls at once when shown again", async () => {
  await openPage();
  const polls = watchPolls(page);
  await emulateVisibility(page, "hidden");
  // A poll under way when the page hid is answered, and no other follows.
  const whenHidden = polls.length;
  await sleep(3000);
  assert.equal(polls.length, whenHidden, "a hidden page polled");

  // The page's own handler of the event starts the poll: the request goes
  // out before the emulation call returns.
  await emulateVisibility(page, "visible");
  assert.equal(polls.length, whenHidden + 1, "the shown page did not poll at once");
  await waitForPage(page, (s) => s.status === ready, "the state after the page was shown");
});
