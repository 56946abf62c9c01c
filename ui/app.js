// The launcher page's script. It keeps no logic of its own beyond drawing:
// once a second, while the page can be seen, it fetches the launcher's state
// document and draws what changed since the last one, and every action of
// the player becomes one POST command.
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
  let drawnText = "";          // the text of the document drawn last
  let selectedMode = "offline";
  let pending = false;         // a play or sign-in command is on its way
  let lastCode = "";           // the device code the code dialog last opened for by itself
  let dialogKind = "";
  let lastAccounts = "";       // JSON text of the account list last shown
  let opener = null;           // what had the focus before the dialog opened

  // The page changes only what differs from what it shows: a poll that
  // brings nothing new leaves the document alone, so the web view has no
  // style to recalculate, nothing to lay out and nothing to paint.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function setHidden(node, hidden) {
    if (node.hidden !== hidden) node.hidden = hidden;
  }

  function setDisabled(node, disabled) {
    if (node.disabled !== disabled) node.disabled = disabled;
  }

  // An attribute set to `value`, or removed when that is null.
  function setAttribute(node, name, value) {
    if (value === null) {
      if (node.hasAttribute(name)) node.removeAttribute(name);
    } else if (node.getAttribute(name) !== value) {
      node.setAttribute(name, value);
    }
  }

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
    setText(el.formError, text);
    setHidden(el.formError, !text);
  }

  function showStatus(text, isError) {
    el.status.classList.toggle("is-error", isError);
    if (el.status.textContent === text) return;
    el.status.textContent = text;
    // A line cut to the style's two lines carries the whole text as its
    // tooltip (measured once per new line, never on an unchanged poll).
    setAttribute(el.status, "title", el.status.scrollHeight > el.status.clientHeight ? text : null);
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
      const text = await response.text();
      // The same document as the one on the page: nothing to draw.
      if (state && text === drawnText) return;
      const doc = JSON.parse(text);
      if (doc === null || typeof doc !== "object") throw new Error("state is not an object");
      draw(doc);
      drawnText = text;
    } catch (_) {
      state = null;
      drawnText = "";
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

    setHidden(el.hasAccount, list.length === 0);
    setHidden(el.noAccount, list.length !== 0);
    setHidden(el.showCode, code === "");
    setHidden(el.login, code !== "");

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

    setText(el.networkStatus, textOf(doc.networkStatus) || primaryHost);
    setText(el.version, textOf(doc.version) || texts.noVersion);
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
    setHidden(el.serverStatus, line === "");
    setText(el.serverStatus, line);
    el.serverStatus.classList.toggle("is-online", online);
    setAttribute(el.serverStatus, "title", motd || null);
  }

  // The voice chat's line beside it, drawn the same way.
  function drawVoice(line) {
    setHidden(el.voiceStatus, line === "");
    setText(el.voiceStatus, line);
    el.voiceStatus.classList.toggle("is-online", line.startsWith(texts.voiceOnline));
  }

  // A newer launcher: the link shows its address, and a click asks the
  // launcher to open the address it checked in the player's browser.
  function drawUpdate(version, url) {
    const shown = version !== "" && url.startsWith("https://");
    setHidden(el.updateLink, !shown);
    if (!shown) return;
    setText(el.updateVersion, version);
    setAttribute(el.updateLink, "href", url);
  }

  function renderControls() {
    const busy = pending || Boolean(state && state.busy);
    const running = Boolean(state && state.gameRunning);
    const task = state ? textOf(state.task) : "";

    for (const control of [el.offlineMode, el.microsoftMode, el.nick, el.account, el.login, el.loginOther]) {
      setDisabled(control, busy);
    }
    setDisabled(el.play, !state || busy || (selectedMode === "microsoft" && accountsOf(state).length === 0));

    let label = "Играть";
    if (running) label = "Игра открыта";
    else if (busy) label = task === "login" ? "Ожидаем вход" : "Подготовка…";
    setText(el.playText, label);
    el.play.classList.toggle("is-loading", busy && !running);

    setHidden(el.progress, !(busy && task === "play" && !running));
    const progress = state ? Number(state.progress) : 0;
    // No figure: the moving bar.
    setAttribute(el.progress, "value", progress > 0 && progress < 100 ? String(progress) : null);

    if (dialogKind === "settings" && el.dialog.open) {
      const slider = byId("memory");
      const save = byId("saveSettings");
      const note = byId("settingsBusy");
      if (slider && save && note) {
        setDisabled(slider, busy);
        setDisabled(save, busy);
        setHidden(note, !busy);
      }
    }
  }

  function setMode(mode) {
    selectedMode = mode;
    const offline = mode === "offline";
    setAttribute(el.offlineMode, "aria-pressed", String(offline));
    setAttribute(el.microsoftMode, "aria-pressed", String(!offline));
    setHidden(el.offline, !offline);
    setHidden(el.microsoft, offline);
    if (el.nick.required !== offline) el.nick.required = offline;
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
    // The answer may leave the state document as it was, and then the
    // refresh draws nothing.
    renderControls();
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

  // The log box holds one text node a line, each but the first led by its
  // line feed, so that its text is the lines joined. A poll changes only the
  // lines that differ: those the launcher dropped from the top go, a last
  // line it rewrote (a download's figure) is rewritten, new ones are added.
  // The rest stay as they are, and so does a selection in them.
  function renderLogs() {
    const box = byId("log");
    if (dialogKind !== "details" || !box) return;
    const logs = state && Array.isArray(state.logs) ? state.logs.map(textOf) : [];
    const lines = logs.length ? logs : [texts.noLogs];
    const nodes = box.childNodes;
    const drawn = Array.from(nodes, (node, i) => (i === 0 ? node.data : node.data.slice(1)));
    let dropped = 0;
    while (dropped < drawn.length && !continuesWith(drawn, dropped, lines)) dropped++;
    for (let i = 0; i < dropped; i++) box.firstChild.remove();
    lines.forEach((line, i) => {
      const data = (i === 0 ? "" : "\n") + line;
      if (i >= nodes.length) box.append(document.createTextNode(data));
      else if (nodes[i].data !== data) nodes[i].data = data;
    });
    while (nodes.length > lines.length) box.lastChild.remove();
  }

  // Whether `lines` go on where the drawn lines from `start` leave off: the
  // same lines but the last drawn one, which may have been rewritten.
  function continuesWith(drawn, start, lines) {
    for (let i = 0; start + i < drawn.length - 1 && i < lines.length; i++) {
      if (drawn[start + i] !== lines[i]) return false;
    }
    return true;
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

  // One poll at a time: the next starts a second after the last one ended,
  // while the page can be seen. A hidden page (a minimised window, a
  // background tab) polls not at all, and its animations stand still; shown
  // again, it polls at once.
  let nextPoll = 0;
  let polling = false;

  const visible = () => document.visibilityState === "visible";

  async function poll() {
    nextPoll = 0;
    polling = true;
    await refresh();
    polling = false;
    if (visible()) nextPoll = setTimeout(poll, pollInterval);
  }

  function followVisibility() {
    document.documentElement.classList.toggle("is-hidden", !visible());
    if (!visible()) {
      clearTimeout(nextPoll);
      nextPoll = 0;
    } else if (!polling && nextPoll === 0) {
      poll();
    }
  }

  document.addEventListener("visibilitychange", followVisibility);
  followVisibility();
})();
