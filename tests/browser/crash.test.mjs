// A game that crashes, watched in Chromium: the real launcher (--headless),
// the local demo stack and the stand-in game tool, which launches the game
// and leaves a crash report of a mod that failed to load in the game folder
// before it reports the game's end with code 1. The page shows the error with
// the cause in plain Russian, the details name the crash report, and the
// support report carries it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { browserFixture, playAndWait, readPage, runScript, screenshot, startLauncher, stopLauncher, writeArtifact } from "./support.mjs";

const crashName = "crash-2026-12-17_12.00.05-client.txt";
// A crash report in the game's public layout, written for this test.
const crashReport = [
  "---- Minecraft Crash Report ----",
  "// Quite honestly, I wouldn't worry myself about that.",
  "",
  "Time: 2026-12-17 12:00:05",
  "Description: Mod loading failures have occurred; consult the issue messages for more details",
  "",
  "net.neoforged.neoforge.logging.CrashReportExtender$ModLoadingCrashException: Mod loading has failed",
  "",
  "-- Mod loading issue for: brokenmod --",
  "Details:",
  "\\tMod file: /somewhere/game/mods/brokenmod-2.1.jar",
  "\\tFailure message: Broken Mod (brokenmod) has failed to load correctly",
];
const failed =
  "Ошибка: Игра: Minecraft завершился с ошибкой (код 1): Не загрузился мод brokenmod (файл brokenmod-2.1.jar). " +
  "Нажми «Играть» ещё раз: лаунчер перепроверит сборку. Если ошибка повторится, сообщи администратору сервера.";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "brisval-crash-"));
const stack = path.join(work, "stack");
const scenario = path.join(work, "scenario");
let launcher;

// The demo stack, and a launcher whose game tool plays the crash.
const fixture = browserFixture({
  async setUp() {
    fs.writeFileSync(scenario, ["== start", "out launching", "out launched\t4242", "sleep 1",
      ...crashReport.map((line) => `file crash-reports/${crashName} ${line}`), "out terminated\t1", ""].join("\n"));
    runScript("demo-stack", ["start", stack]);
    launcher = await startLauncher(path.join(work, "home"), { BRISVAL_STANDIN_SCENARIO: scenario });
  },
  async tearDown() {
    try {
      if (launcher) await stopLauncher(launcher);
    } finally {
      runScript("demo-stack", ["stop", stack]);
      fs.rmSync(work, { recursive: true, force: true });
    }
  },
});

test("a mod that fails to load: the error names it, the details name the crash report, the report carries it", async () => {
  const { page, seen } = await playAndWait(fixture, launcher.address, {
    nick: "Kestrel",
    shots: "crash",
    stages: [{ name: "error", until: (s) => s.status.startsWith("Ошибка"), what: "the error", timeout: 60000 }],
  });
  assert.equal(seen.error.status, failed);
  assert.equal(seen.error.statusError, true);
  assert.equal(seen.error.playText, "Играть");

  await page.locator("#details").click();
  const log = (await page.locator("#log").textContent()).split("\n");
  for (const line of [`Отчёт о сбое: ${crashName}`,
    "Описание: Mod loading failures have occurred; consult the issue messages for more details", failed]) {
    assert.ok(log.includes(line), `no "${line}" in the details:\n${log.join("\n")}`);
  }
  // Without a clipboard the report is shown for copying by hand.
  await page.evaluate(() => { Object.defineProperty(navigator, "clipboard", { value: undefined }); });
  await page.locator("#copyReport").click();
  await page.locator("#reportText").waitFor({ state: "visible" });
  await screenshot(page, "crash-3-report.png");
  const report = await page.locator("#reportText").inputValue();
  writeArtifact("crash-report.txt", report);
  for (const wanted of ["\nПоследний диагноз: Не загрузился мод brokenmod (файл brokenmod-2.1.jar). ",
    `\n=== Отчёт о сбое ${crashName}: начало ===\n---- Minecraft Crash Report ----\n`,
    "\tMod file: /somewhere/game/mods/brokenmod-2.1.jar\n"]) {
    assert.ok(report.includes(wanted), `no "${wanted}" in:\n${report}`);
  }
  assert.ok(!report.includes(launcher.token), "the token is not in the report");
  assert.equal((await readPage(page)).dialogOpen, true);
});
