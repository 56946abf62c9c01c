// The launcher page's script. It keeps no logic of its own beyond drawing:
// once a second it fetches the launcher's state document and redraws the
// page from it, and every action of the player becomes one POST command.
"use strict";

(function () {
  const byId = (id) => document.getElementById(id);
  const el = {};
  for (const id of [
    "offlineMode", "microsoftMode", "launchForm", "offline", "microsoft", "nick", "noAccount", "login",
    "hasAccount", "account", "loginOther", "showCode", "formError", "play", "playText", "progress", "status",
    "networkStatus", "version", "dialog", "closeDialog", "dialogBody", "serverStatus", "voiceStatus", "updateLink",
    "updateVersion",
  ]) {
    el[id] = byId(id);
  }

  const pollInterval = 1000;
  const nickPattern = /^[A-Za-z0-9_]{3,16}$/;
  const primaryHost = el.networkStatus.dataset.primaryHost || "";
  const texts = {
    ready: "Готов к запуску",
    readyShown: "Обновления установятся автоматически.",
    lost: "Нет связи с лаунчером. Если окно закрывалось, открой приложение снова.",
    actionFailed: "Не удалось выполнить действие",
    badNick: "Ник: от 3 до 16 латинских букв, цифр или _.",
    noVersion: "не установлена",
    noLogs: "Игра ещё не запускалась.",
    defaultNick: "ТвойНик",
    copied: "Код скопирован. Вставь его на странице Microsoft.",
    copiedButton: "Скопировано",
    copyByHand: "Код выделен. Нажми ⌘C на Mac или Ctrl+C на Windows.",
    reportCopied: "Отчёт скопирован. Отправь его тому, кто помогает с сервером.",
    reportByHand: "Отчёт выделен. Нажми ⌘C на Mac или Ctrl+C на Windows.",
    voiceOnline: "Голосовой чат ·",
  };

  let state = null;            // the last state document, null before the first and after a failed poll
  let selectedMode = "offline";
  let pending = false;         // a play or sign-in command is on its way
  let lastCode = "";           // the device code the code dialog last opened for by itself
  let dialogKind = "";
  let lastAccounts = "";       // JSON text of the account list last shown
  let opener = null;           // what had the focus before the dialog opened

  function tokenHeaders(extra) {
    return Object.assign({ "X-Brisvalen-Token": window.launcherToken }, extra);
  }

  // Every command: JSON body, token header. A refusal carries the launcher's
  // own message, which is shown as it is.
  async function api(path, body) {
    let response;
    try {
      response = await fetch(path, {
        method: "POST",
        headers: tokenHeaders({ "Content-Type": "application/json" }),
        body: JSON.stringify(body === undefined ? {} : body),
        cache: "no-store",
      });
    } catch (_) {
      throw new Error(texts.actionFailed);
    }
    if (!response.ok) {
      const text = (await response.text().catch(() => "")).trim();
      throw new Error(text || texts.actionFailed);
    }
  }

  function currentNick() {
    return selectedMode === "offline" ? el.nick.value.trim() : el.account.value;
  }

  function error(text) {
    el.formError.textContent = text;
    el.formError.hidden = !text;
  }

  function showStatus(text, isError) {
    el.status.textContent = text;
    el.status.classList.toggle("is-error", isError);
    // A line cut to the style's two lines carries the whole text as its
    // tooltip.
    if (el.status.scrollHeight > el.status.clientHeight) el.status.title = text;
    else el.status.removeAttribute("title");
  }

  function accountsOf(doc) {
    return doc && Array.isArray(doc.accounts) ? doc.accounts : [];
  }

  function textOf(value) {
    return typeof value === "string" ? value : "";
  }

  async function refresh() {
    try {
      const response = await fetch("/api/state", { headers: tokenHeaders(), cache: "no-store" });
      if (!response.ok) throw new Error("state " + response.status);
      const doc = await response.json();
      if (doc === null || typeof doc !== "object") throw new Error("state is not an object");
      draw(doc);
    } catch (_) {
      state = null;
      showStatus(texts.lost, true);
      renderControls();
    }
  }

  function draw(doc) {
    const previous = state;
    state = doc;
    const list = accountsOf(doc);
    const nick = textOf(doc.nick);
    const code = textOf(doc.msaCode);

    // Rebuilt only when the list changed, so an open drop-down and the
    // player's choice survive the polling.
    const listText = JSON.stringify(list);
    if (listText !== lastAccounts) {
      const selected = el.account.value;
      el.account.replaceChildren(...list.map((name) => new Option(name, name)));
      if (list.includes(selected)) el.account.value = selected;
      else if (list.includes(nick)) el.account.value = nick;
      lastAccounts = listText;
    }

    el.hasAccount.hidden = list.length === 0;
    el.noAccount.hidden = list.length !== 0;
    el.showCode.hidden = code === "";
    el.login.hidden = code !== "";

    // The first document after loading or after a lost connection fills the
    // form from the saved settings.
    if (!previous) {
      el.nick.value = doc.mode === "offline" ? nick : "";
      if (list.includes(nick)) el.account.value = nick;
      setMode(doc.mode === "microsoft" ? "microsoft" : "offline");
    }

    // A sign-in that just ended with an account: show it.
    if (previous && previous.task === "login" && !doc.busy && doc.mode === "microsoft" && list.includes(nick)) {
      setMode("microsoft");
      el.account.value = nick;
      if (dialogKind === "msa") closeDialog();
    }

    el.networkStatus.textContent = textOf(doc.networkStatus) || primaryHost;
    el.version.textContent = textOf(doc.version) || texts.noVersion;
    drawServer(textOf(doc.serverStatus), textOf(doc.serverMotd), doc.serverOnline === true);
    drawVoice(textOf(doc.voiceStatus));
    drawUpdate(textOf(doc.launcherUpdate), textOf(doc.launcherUpdateURL));

    const status = textOf(doc.status);
    // Whether a line is an error or the server online is the launcher's word,
    // never read from the line's text.
    showStatus(status === texts.ready ? texts.readyShown : status, doc.statusIsError === true);

    renderControls();
    renderLogs();

    if (code !== "" && code !== lastCode) {
      lastCode = code;
      openDialog("msa");
    }
    if (code === "") {
      lastCode = "";
      if (dialogKind === "msa") closeDialog();
    }
  }

  // The server's quiet line: nothing while unknown; its message of the day,
  // plain text, as the line's tooltip; the online dot when it answered.
  function drawServer(line, motd, online) {
    el.serverStatus.hidden = line === "";
    if (el.serverStatus.textContent !== line) el.serverStatus.textContent = line;
    el.serverStatus.classList.toggle("is-online", online);
    if (motd) el.serverStatus.title = motd;
    else el.serverStatus.removeAttribute("title");
  }

  // The voice chat's line beside it, drawn the same way.
  function drawVoice(line) {
    el.voiceStatus.hidden = line === "";
    if (el.voiceStatus.textContent !== line) el.voiceStatus.textContent = line;
    el.voiceStatus.classList.toggle("is-online", line.startsWith(texts.voiceOnline));
  }

  // A newer launcher: the link shows its address, and a click asks the
  // launcher to open the address it checked in the player's browser.
  function drawUpdate(version, url) {
    const shown = version !== "" && url.startsWith("https://");
    el.updateLink.hidden = !shown;
    if (!shown) return;
    el.updateVersion.textContent = version;
    if (el.updateLink.getAttribute("href") !== url) el.updateLink.setAttribute("href", url);
  }

  function renderControls() {
    const busy = pending || Boolean(state && state.busy);
    const running = Boolean(state && state.gameRunning);
    const task = state ? textOf(state.task) : "";

    for (const control of [el.offlineMode, el.microsoftMode, el.nick, el.account, el.login, el.loginOther]) {
      control.disabled = busy;
    }
    el.play.disabled = !state || busy || (selectedMode === "microsoft" && accountsOf(state).length === 0);

    let label = "Играть";
    if (running) label = "Игра открыта";
    else if (busy) label = task === "login" ? "Ожидаем вход" : "Подготовка…";
    el.playText.textContent = label;
    el.play.classList.toggle("is-loading", busy && !running);

    el.progress.hidden = !(busy && task === "play" && !running);
    const progress = state ? Number(state.progress) : 0;
    if (progress > 0 && progress < 100) el.progress.value = progress;
    else el.progress.removeAttribute("value");  // no figure: the moving bar

    if (dialogKind === "settings" && el.dialog.open) {
      const slider = byId("memory");
      const save = byId("saveSettings");
      const note = byId("settingsBusy");
      if (slider && save && note) {
        slider.disabled = busy;
        save.disabled = busy;
        note.hidden = !busy;
      }
    }
  }

  function setMode(mode) {
    selectedMode = mode;
    const offline = mode === "offline";
    el.offlineMode.setAttribute("aria-pressed", String(offline));
    el.microsoftMode.setAttribute("aria-pressed", String(!offline));
    el.offline.hidden = !offline;
    el.microsoft.hidden = offline;
    el.nick.required = offline;
    error("");
    renderControls();
  }

  async function play(event) {
    event.preventDefault();
    error("");
    const nick = currentNick();
    if (selectedMode === "offline" && !nickPattern.test(nick)) {
      error(texts.badNick);
      el.nick.focus();
      return;
    }
    await command("/api/play", { mode: selectedMode, nick: nick });
  }

  async function startLogin() {
    error("");
    await command("/api/login", {});
  }

  // A play or sign-in command: the controls stay locked until it is answered.
  async function command(path, body) {
    pending = true;
    renderControls();
    try {
      await api(path, body);
    } catch (failure) {
      error(failure.message);
    }
    pending = false;
    refresh();
  }

  function openDialog(kind) {
    const template = byId(kind + "Template");
    if (!template) return;
    dialogKind = kind;
    el.dialog.dataset.kind = kind;
    el.dialogBody.replaceChildren(template.content.cloneNode(true));
    if (kind === "help") {
      const name = currentNick() || texts.defaultNick;
      for (const node of el.dialogBody.querySelectorAll(".inviteNick")) node.textContent = name;
    } else if (kind === "settings") {
      setUpSettings();
    } else if (kind === "msa") {
      setUpCode();
    } else if (kind === "details") {
      setUpDetails();
      renderLogs();
    } else if (kind === "licenses") {
      showLicenses();
    }
    if (!el.dialog.open) {
      opener = document.activeElement;
      el.dialog.showModal();
    }
    renderControls();
  }

  function closeDialog() {
    if (el.dialog.open) el.dialog.close();
  }

  // However the dialog closed (a button, the backdrop, Escape, a finished
  // sign-in), the focus goes back to where it was.
  function returnFocus() {
    const target = opener;
    opener = null;
    if (target instanceof HTMLElement && target.isConnected && !target.disabled && target !== document.body) {
      target.focus();
    }
  }

  function setUpSettings() {
    const form = byId("settingsForm");
    const slider = byId("memory");
    const shown = byId("memoryValue");
    const save = byId("saveSettings");
    const failure = byId("settingsError");
    slider.value = String(state && state.memoryGB ? state.memoryGB : 4);
    const show = () => { shown.textContent = slider.value + " ГБ"; };
    show();
    slider.addEventListener("input", show);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      save.disabled = true;
      try {
        await api("/api/settings", { memoryGB: Number(slider.value) });
      } catch (refused) {
        failure.textContent = refused.message;
        failure.hidden = false;
        renderControls();
        return;
      }
      if (el.dialogBody.contains(form)) closeDialog();
      refresh();
    });
  }

  function setUpCode() {
    const field = byId("deviceCode");
    const copyStatus = byId("copyStatus");
    field.value = state ? textOf(state.msaCode) : "";
    field.addEventListener("click", () => field.select());
    byId("copyCode").addEventListener("click", copyCode);
    byId("openMicrosoft").addEventListener("click", async () => {
      try {
        await api("/api/open-microsoft", {});
      } catch (failure) {
        copyStatus.textContent = failure.message;
      }
    });
  }

  // The one copy path: the window's own copy function first, then the
  // browser's clipboard; when both fail the text is selected in `field` for
  // the player to copy by hand. True when the text was copied.
  async function copyThrough(nativeCopy, text, field) {
    try {
      if (typeof nativeCopy === "function") await nativeCopy(text);
      else await navigator.clipboard.writeText(text);
      return true;
    } catch (_) {
      field.hidden = false;
      field.focus();
      field.select();
      return false;
    }
  }

  async function copyCode() {
    const field = byId("deviceCode");
    const copyStatus = byId("copyStatus");
    if (await copyThrough(window.copyDeviceCode, field.value, field)) {
      copyStatus.textContent = texts.copied;
      byId("copyCode").textContent = texts.copiedButton;
    } else {
      copyStatus.textContent = texts.copyByHand;
    }
  }

  function setUpDetails() {
    byId("copyReport").addEventListener("click", copyReport);
    // The launcher's own window opens no second window, so there the
    // notices are shown in the dialog instead (its copy function tells the
    // window from a browser).
    byId("dialogBody").querySelector(".details-links a").addEventListener("click", (event) => {
      if (typeof window.copyDeviceCode !== "function") return;
      event.preventDefault();
      openDialog("licenses");
    });
  }

  async function showLicenses() {
    const box = byId("licenseText");
    let text = texts.actionFailed;
    try {
      const response = await fetch("/licenses/all?token=" + encodeURIComponent(window.launcherToken), { cache: "no-store" });
      if (response.ok) text = await response.text();
    } catch (_) {
      // the general failure text stays
    }
    if (el.dialogBody.contains(box)) box.textContent = text;
  }

  // The support report is made by the launcher, which leaves out every
  // secret; the window's copy function copies the launcher's own report.
  async function copyReport() {
    const field = byId("reportText");
    const reportStatus = byId("reportStatus");
    let report = null;
    let refusal = texts.actionFailed;
    try {
      const response = await fetch("/api/report", { headers: tokenHeaders(), cache: "no-store" });
      const text = await response.text();
      if (response.ok) report = text;
      else refusal = text.trim() || texts.actionFailed;
    } catch (_) {
      // refused below with the general text
    }
    if (!el.dialogBody.contains(field)) return;
    if (report === null) {
      reportStatus.textContent = refusal;
      return;
    }
    field.value = report;
    const copied = await copyThrough(window.copySupportReport, report, field);
    reportStatus.textContent = copied ? texts.reportCopied : texts.reportByHand;
  }

  function renderLogs() {
    const box = byId("log");
    if (dialogKind !== "details" || !box) return;
    const logs = state && Array.isArray(state.logs) ? state.logs : [];
    const text = logs.length ? logs.join("\n") : texts.noLogs;
    // Unchanged text is left alone so a selection in the box survives polls.
    if (box.textContent !== text) box.textContent = text;
  }

  el.launchForm.addEventListener("submit", play);
  el.login.addEventListener("click", startLogin);
  el.loginOther.addEventListener("click", startLogin);
  el.nick.addEventListener("input", () => error(""));
  el.account.addEventListener("change", () => error(""));
  el.showCode.addEventListener("click", () => openDialog("msa"));
  el.closeDialog.addEventListener("click", closeDialog);
  el.dialog.addEventListener("close", returnFocus);
  el.updateLink.addEventListener("click", async (event) => {
    event.preventDefault();
    try {
      await api("/api/open-update", {});
    } catch (_) {
      // Best effort: the address stays visible in the link.
    }
  });

  document.addEventListener("click", (event) => {
    const target = event.target;
    if (target === el.dialog) {
      // A click on the dialog element itself outside its box is on the backdrop.
      const box = el.dialog.getBoundingClientRect();
      const inside = event.clientX >= box.left && event.clientX <= box.right &&
        event.clientY >= box.top && event.clientY <= box.bottom;
      if (!inside) closeDialog();
      return;
    }
    const button = target instanceof Element ? target.closest("button") : null;
    if (!button) return;
    if (button.dataset.mode) setMode(button.dataset.mode);
    if (button.dataset.dialog) openDialog(button.dataset.dialog);
    if (button.hasAttribute("data-close")) closeDialog();
  });

  // One poll at a time: the next starts a second after the last one ended.
  async function poll() {
    await refresh();
    setTimeout(poll, pollInterval);
  }
  poll();
})();
