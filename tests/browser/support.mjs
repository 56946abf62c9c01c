// Shared pieces of the browser tests: Debian's Chromium through
// playwright-core, a fresh profile per run, the set-up and tear-down of a
// test file, the real launcher, the artifacts folder, small waiting and
// recording helpers, and a player's press of «Играть» watched to its end.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, afterEach, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// The status of a launcher that is ready to play.
export const ready = "Обновления установятся автоматически.";

export const artifactsDir = process.env.BRISVAL_TEST_ARTIFACTS || path.join(os.tmpdir(), "brisval-test-artifacts");

// Chromium reaches for its update and metrics servers whatever the flags say,
// so it only ever runs inside the private network namespace (scripts/in-netns),
// as the namespace itself tells: loopback is its only interface.
export function requireNetworkNamespace() {
  const interfaces = fs.readFileSync("/proc/net/dev", "utf8").split("\n").slice(2)
    .map((line) => line.split(":")[0].trim()).filter((name) => name !== "");
  assert.deepEqual(interfaces, ["lo"],
    "browser tests run only inside scripts/in-netns (a network namespace with loopback alone)");
}

// Runs scripts/NAME with `args`; the environment (BRISVAL_BUILD_DIR and
// BRISVAL_RELEASE_TOOL come from ctest) plus `extraEnv`.
export function runScript(name, args, extraEnv = {}) {
  execFileSync(path.join(sourceDir, "scripts", name), args, {
    env: { ...process.env, ...extraEnv },
    stdio: ["ignore", "inherit", "inherit"],
  });
}

// The real launcher (--headless) on the data folder `home`; resolves once it
// has printed its page address.
export async function startLauncher(home, extraEnv = {}) {
  const binary = process.env.BRISVAL_LAUNCHER;
  assert.ok(binary, "BRISVAL_LAUNCHER names the launcher binary");
  const child = spawn(binary, ["--headless"], {
    env: { ...process.env, BRISVALEN_HOME: home, ...extraEnv },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout });
  const [address] = await Promise.race([
    new Promise((resolve) => lines.once("line", (line) => resolve([line]))),
    exited.then((end) => { throw new Error(`the launcher ended before printing its address: ${JSON.stringify(end)}`); }),
  ]);
  const url = new URL(address);
  return { child, exited, address, port: Number(url.port), token: url.searchParams.get("token") };
}

// SIGTERM to a launcher from startLauncher, which must then end cleanly.
export async function stopLauncher(launcher) {
  launcher.child.kill("SIGTERM");
  assert.deepEqual(await launcher.exited, { code: 0, signal: null }, "the launcher ends cleanly on SIGTERM");
}

export async function launchBrowser() {
  requireNetworkNamespace();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1000, height: 700 },
    locale: "ru-RU",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The set-up and tear-down of a test file: `setUp` (the servers and the
// launcher the file needs) runs before the first test, then one Chromium
// starts for all of them. After each test the pages it opened with
// `newPage()` close, then what it handed to `cleanup()` runs, the last first.
// After the last test the browser closes and `tearDown` runs, even when a
// step before it failed.
export function browserFixture({ setUp, tearDown } = {}) {
  const pages = [];
  const cleanups = [];
  const fixture = {
    browser: undefined,
    async newPage() {
      const page = await fixture.browser.context.newPage();
      pages.push(page);
      return page;
    },
    cleanup(step) {
      cleanups.push(step);
    },
  };
  before(async () => {
    await setUp?.();
    fixture.browser = await launchBrowser();
  });
  afterEach(async () => {
    while (pages.length) await pages.pop().close();
    while (cleanups.length) await cleanups.pop()();
  });
  after(async () => {
    try {
      await fixture.browser?.close();
    } finally {
      await tearDown?.();
    }
  });
  return fixture;
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  await page.screenshot({ path: file });
  return file;
}

export function writeArtifact(name, text) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  fs.writeFileSync(path.join(artifactsDir, name), text);
}

// The visible page state that most checks look at, read in one go. It runs
// inside the page, so it uses nothing from this module.
function visibleState() {
  const byId = (id) => document.getElementById(id);
  const progress = byId("progress");
  return {
    status: byId("status").textContent,
    statusError: byId("status").classList.contains("is-error"),
    playText: byId("playText").textContent,
    playDisabled: byId("play").disabled,
    loading: byId("play").classList.contains("is-loading"),
    progressHidden: progress.hidden,
    progressValue: progress.hasAttribute("value") ? progress.value : null,
    offlinePressed: byId("offlineMode").getAttribute("aria-pressed"),
    microsoftPressed: byId("microsoftMode").getAttribute("aria-pressed"),
    offlineHidden: byId("offline").hidden,
    microsoftHidden: byId("microsoft").hidden,
    nick: byId("nick").value,
    nickDisabled: byId("nick").disabled,
    account: byId("account").value,
    accounts: [...byId("account").options].map((o) => o.value),
    formError: byId("formError").hidden ? null : byId("formError").textContent,
    networkStatus: byId("networkStatus").textContent,
    serverStatus: byId("serverStatus").hidden ? null : byId("serverStatus").textContent,
    serverMotd: byId("serverStatus").title,
    voiceStatus: byId("voiceStatus").hidden ? null : byId("voiceStatus").textContent,
    version: byId("version").textContent,
    dialogOpen: byId("dialog").open,
    dialogKind: byId("dialog").dataset.kind || "",
    dialogTitle: byId("dialog").open && byId("dialogTitle") ? byId("dialogTitle").textContent : null,
  };
}

export function readPage(page) {
  return page.evaluate(visibleState);
}

// Keeps, inside the page, every distinct visible state from now on: a
// mutation observer takes one after each change of the document, so states
// that last less than a test's polling step are kept too. `frames()` gives
// them in order.
export async function recordPage(page) {
  await page.evaluate(`(${startRecording})(${visibleState})`);
  return { frames: () => page.evaluate(() => window.brisvalFrames) };
}

function startRecording(view) {
  const frames = (window.brisvalFrames = []);
  let last = "";
  const take = () => {
    const now = view();
    const text = JSON.stringify(now);
    if (text !== last) frames.push(now);
    last = text;
  };
  new MutationObserver(take).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  take();
}

// Chromium keeps every page visible, headless or not (a minimised window, a
// tab behind another), so a page's visibility is emulated inside it:
// document.visibilityState and document.hidden answer `state`, and a
// visibilitychange event goes out, as when the window is minimised or shown.
export function emulateVisibility(page, state) {
  return page.evaluate((state) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => state !== "visible" });
    document.dispatchEvent(new Event("visibilitychange"));
  }, state);
}

// Chromium's own counts of the style recalculations and layouts a page has
// done (the DevTools protocol's Performance domain), read by `read()`.
export async function renderingCounter(page) {
  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  return {
    async read() {
      const { metrics } = await session.send("Performance.getMetrics");
      const count = (name) => metrics.find((m) => m.name === name).value;
      return { layouts: count("LayoutCount"), styleRecalculations: count("RecalcStyleCount") };
    },
  };
}

// Waits until `check(readPage())` holds; fails with the last state seen.
export async function waitForPage(page, check, what, timeout = 8000) {
  const deadline = Date.now() + timeout;
  let seen;
  for (;;) {
    seen = await readPage(page);
    if (check(seen)) return seen;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}; page: ${JSON.stringify(seen)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A player's first game on the launcher at `address`: a new page of
// `fixture`, the first state document (and what `readyWhen` waits for
// besides), the nickname typed, «Играть» pressed, then each of `stages`
// ({ name, until, what, timeout }) waited for in turn. The ready page and
// each stage are kept as `${shots}-N-NAME.png`. Gives the page, the state
// seen first (`ready`) and at each stage by name, the seconds from the press
// to each stage, and every visible state after the press (recordPage) but
// the ready one.
export async function playAndWait(fixture, address, { nick, shots, stages, readyWhen = () => true }) {
  const page = await fixture.newPage();
  await page.goto(address);
  const seen = { ready: await waitForPage(page, (s) => s.status === ready && readyWhen(s), "the first state document") };
  const seconds = {};
  await page.evaluate(() => document.fonts.ready);
  await page.locator("#nick").fill(nick);
  await screenshot(page, `${shots}-1-ready.png`);

  const recording = await recordPage(page);
  const pressed = Date.now();
  await page.locator("#play").click();
  for (const [i, stage] of stages.entries()) {
    seen[stage.name] = await waitForPage(page, stage.until, stage.what, stage.timeout);
    seconds[stage.name] = (Date.now() - pressed) / 1000;
    await screenshot(page, `${shots}-${i + 2}-${stage.name}.png`);
  }
  const frames = (await recording.frames()).filter((f) => f.status !== ready);
  return { page, seen, seconds, frames };
}
