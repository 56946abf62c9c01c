// The page for everyone: an axe-core audit of every state and dialog with no
// violation, the whole road done with the keyboard alone, focus that is seen
// and that goes back to its opener, and the contrast of the status line in
// its normal and its error colour.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { describe, test } from "node:test";
import { browserFixture, readPage, screenshot, waitForPage, writeArtifact } from "./support.mjs";
import { openScripted, startScriptedServer } from "./scripted-server.mjs";

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let server;
let page;

const fixture = browserFixture({
  async setUp() {
    server = await startScriptedServer();
  },
  tearDown: () => server?.close(),
});

async function open(state = {}) {
  page = await openScripted(fixture, server, state);
  return page;
}

// Every rule axe runs by default (WCAG 2.x A and AA and its best practices).
async function audit(name) {
  await page.evaluate(axeSource);
  // Transitions must have ended, or colours are measured half-way.
  await page.waitForTimeout(250);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  const found = result.violations.map((v) => ({
    rule: v.id,
    impact: v.impact,
    help: v.help,
    nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`),
  }));
  if (found.length) writeArtifact(`axe-${name}.json`, JSON.stringify(found, null, 2));
  assert.deepEqual(found, [], `${name}: ${JSON.stringify(found, null, 2)}`);
}

const focusedId = () => page.evaluate(() => {
  const active = document.activeElement;
  return active ? active.id || active.getAttribute("data-dialog") || active.tagName : "";
});

const logs = ["Проверяю актуальную сборку", "Скачиваю сборку: 50% · 5.0 / 10.0 МБ · 2.5 МБ/с", "Игра закрыта. Можно запустить снова."];

describe("axe finds nothing", () => {
  const states = [
    ["fresh", {}],
    ["server-online", { serverStatus: "Сервер онлайн · 3 из 20 · 24 мс", serverOnline: true, serverMotd: "Brisval Craft", voiceStatus: "Голосовой чат · 12 мс" }],
    ["server-offline", { serverStatus: "Сервер не отвечает", voiceStatus: "Голосовой чат не отвечает" }],
    ["update", { launcherUpdate: "1.2.0", launcherUpdateURL: "https://mc.brisval.test/launcher" }],
    ["error", { status: "Ошибка: не удалось проверить обновления: время ожидания истекло", statusIsError: true }],
    ["play-progress", { busy: true, task: "play", progress: 37, status: "Скачиваю сборку: 37% · 3.7 / 10.0 МБ" }],
    ["game-running", { busy: true, task: "play", gameRunning: true, networkStatus: "Прямое соединение · 4 мс" }],
    ["microsoft-no-account", { mode: "microsoft" }],
    ["microsoft-accounts", { mode: "microsoft", nick: "Kestrel", accounts: ["Kestrel", "Steve_1"] }],
  ];
  for (const [name, state] of states) {
    test(name, async () => {
      await open(state);
      await audit(name);
    });
  }

  test("nickname refused", async () => {
    await open();
    await page.locator("#nick").fill("ab");
    await page.locator("#play").click();
    await waitForPage(page, (s) => s.formError !== null, "the refusal");
    await audit("nick-refused");
  });

  test("connection lost", async () => {
    await open();
    await server.close();
    try {
      await waitForPage(page, (s) => s.statusError, "the lost connection", 10000);
      await audit("connection-lost");
    } finally {
      server = await startScriptedServer();
    }
  });

  const dialogs = [
    ["help", {}],
    ["settings", {}],
    ["settings-busy", { busy: true, task: "play" }],
    ["details", { logs }],
    ["details-empty", {}],
  ];
  for (const [name, state] of dialogs) {
    test(`dialog ${name}`, async () => {
      await open(state);
      await page.evaluate((kind) => document.querySelector(`[data-dialog="${kind}"]`).click(), name.split("-")[0]);
      await waitForPage(page, (s) => s.dialogOpen, "the dialog");
      await audit(`dialog-${name}`);
    });
  }

  test("dialog settings refused", async () => {
    await open();
    server.answers["/api/settings"] = { status: 409, text: "Настройки можно менять после закрытия игры или завершения входа" };
    await page.locator('[data-dialog="settings"]').click();
    await page.locator("#saveSettings").click();
    await page.locator("#settingsError").waitFor({ state: "visible" });
    await audit("dialog-settings-refused");
  });

  test("dialog msa and its copy fallback", async () => {
    await open({ mode: "microsoft", busy: true, task: "login", msaCode: "ABCD-1234", msaURL: "https://www.microsoft.com/link" });
    await waitForPage(page, (s) => s.dialogKind === "msa", "the code dialog");
    await audit("dialog-msa");
    await page.evaluate(() => { Object.defineProperty(navigator, "clipboard", { value: undefined }); });
    await page.locator("#copyCode").click();
    await audit("dialog-msa-copy-by-hand");
  });

  test("dialog details with the report shown for copying by hand", async () => {
    await open({ logs });
    server.answers["/api/report"] = { status: 200, text: "Brisval Craft 1.1.8\n" };
    await page.evaluate(() => { Object.defineProperty(navigator, "clipboard", { value: undefined }); });
    await page.locator("#details").click();
    await page.locator("#copyReport").click();
    await page.locator("#reportText").waitFor({ state: "visible" });
    await audit("dialog-details-report");
  });
});

describe("keyboard alone", () => {
  test("nickname, dialogs, settings and play without a pointer; focus returns to each opener", async () => {
    await open({ nick: "" });
    // The page returns the focus from the dialog's "close" event, a task that
    // runs after the dialog is already shown closed; a key pressed before it
    // would be undone by it. This waits for a listener added after the page's.
    const closeHandled = () =>
      page.evaluate(() => {
        const dialog = document.getElementById("dialog");
        window.closeHandled = new Promise((done) =>
          dialog.addEventListener("close", () => setTimeout(done, 0), { once: true }));
      });
    const afterClose = () => page.evaluate(() => window.closeHandled);
    const tabTo = async (id, limit = 30) => {
      for (let i = 0; i < limit; i++) {
        if ((await focusedId()) === id) return;
        await page.keyboard.press("Tab");
      }
      assert.fail(`Tab never reached ${id}; focus is on ${await focusedId()}`);
    };

    // Help: opened with Enter, closed with Escape, focus back on its button.
    await tabTo("help");
    await page.keyboard.press("Enter");
    let seen = await waitForPage(page, (s) => s.dialogOpen, "the help dialog");
    assert.equal(seen.dialogKind, "help");
    await closeHandled();
    await page.keyboard.press("Escape");
    await waitForPage(page, (s) => !s.dialogOpen, "the help dialog closed");
    await afterClose();
    assert.equal(await focusedId(), "help");

    // Settings: the slider moves with the arrow keys, Enter saves, and the
    // focus goes back to the gear.
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedId(), "settings");
    await page.keyboard.press("Enter");
    await waitForPage(page, (s) => s.dialogKind === "settings" && s.dialogOpen, "the settings dialog");
    await tabTo("memory");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await tabTo("saveSettings");
    await closeHandled();
    await page.keyboard.press("Enter");
    await waitForPage(page, (s) => !s.dialogOpen, "the settings saved");
    await afterClose();
    assert.deepEqual(JSON.parse(server.commands.at(-1).body), { memoryGB: 6 });
    assert.equal(await focusedId(), "settings");

    // Details: opened from the footer, closed with its own close button.
    await tabTo("details", 40);
    await page.keyboard.press("Enter");
    await waitForPage(page, (s) => s.dialogKind === "details" && s.dialogOpen, "the details dialog");
    await tabTo("closeDialog");
    await screenshot(page, "keyboard-focus-close.png");
    await closeHandled();
    await page.keyboard.press("Space");
    await waitForPage(page, (s) => !s.dialogOpen, "the details dialog closed");
    await afterClose();
    assert.equal(await focusedId(), "details");

    // The mode switch and back, then the nickname and Enter to play.
    await tabTo("microsoftMode", 40);
    await page.keyboard.press("Space");
    assert.equal((await readPage(page)).microsoftPressed, "true");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedId(), "offlineMode");
    await page.keyboard.press("Enter");
    assert.equal((await readPage(page)).offlinePressed, "true");
    await tabTo("nick");
    await page.keyboard.type("Kestrel_7");
    await tabTo("play");
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(ring, "none", "the focused play button shows a focus ring");
    await page.keyboard.press("Enter");
    await waitForPage(page, () => server.commands.some((c) => c.path === "/api/play"), "the play command");
    const played = server.commands.find((c) => c.path === "/api/play");
    assert.deepEqual(JSON.parse(played.body), { mode: "offline", nick: "Kestrel_7" });
  });

  test("every control shows a focus ring when reached by Tab", async () => {
    await open({ launcherUpdate: "1.2.0", launcherUpdateURL: "https://mc.brisval.test/launcher" });
    const seen = new Map();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press("Tab");
      if (await page.evaluate(() => document.activeElement === document.body)) continue;  // past the last control
      const ring = await page.evaluate(() => {
        const a = document.activeElement;
        const style = getComputedStyle(a);
        const visible = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
        return { id: a.id || a.getAttribute("data-dialog") || a.tagName, visible };
      });
      seen.set(ring.id, ring.visible);
    }
    for (const [id, visible] of seen) assert.ok(visible, `${id} has no visible focus`);
    assert.ok(seen.has("updateLink"), "the update link is reachable by Tab");
  });
});

describe("the status line", () => {
  // WCAG relative luminance contrast of the text against the page.
  function contrastOf(foreground, background) {
    const channel = (c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    const [a, b] = [luminance(foreground), luminance(background)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  }

  test("is a polite live region and reads at AA contrast in its normal and error colours", async () => {
    await open({ serverStatus: "Сервер онлайн · 3 из 20 · 24 мс", serverOnline: true });
    const live = await page.locator("#status").getAttribute("aria-live");
    assert.equal(live, "polite");
    const colours = async (id) => page.evaluate((which) => {
      const rgb = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
      return { fg: rgb(getComputedStyle(document.getElementById(which)).color), bg: rgb(getComputedStyle(document.body).backgroundColor) };
    }, id);
    await screenshot(page, "status-normal.png");
    for (const id of ["status", "serverStatus"]) {
      const { fg, bg } = await colours(id);
      assert.ok(contrastOf(fg, bg) >= 4.5, `${id}: ${contrastOf(fg, bg).toFixed(2)}`);
    }
    server.set({ status: "Ошибка: сервер 127.0.0.1:25565 недоступен", statusIsError: true });
    await waitForPage(page, (s) => s.statusError, "the error colour");
    await page.waitForTimeout(250);
    const { fg, bg } = await colours("status");
    assert.ok(contrastOf(fg, bg) >= 4.5, `error: ${contrastOf(fg, bg).toFixed(2)}`);
  });
});
