// A small stand-in for the launcher's control server: it serves the real page
// template and the real files of ui/, answers /api/state with whatever
// document the test set, and records every command with an answer the test
// chose. It lets the page meet states the real launcher cannot easily reach.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { sourceDir } from "./support.mjs";

export const token = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a6978";
export const hosts = { direct: "direct.brisval.test", primary: "primary.brisval.test" };

// The state document of a launcher that just started.
export function freshState(changes = {}) {
  return {
    status: "Готов к запуску", logs: [], busy: false, progress: 0, version: "", accounts: [],
    msaCode: "", msaURL: "", mode: "offline", nick: "", memoryGB: 4, task: "", gameRunning: false,
    networkStatus: "", ...changes,
  };
}

const assetTypes = {
  "ui/app.js": "text/javascript; charset=utf-8",
  "ui/style.css": "text/css; charset=utf-8",
  "ui/world.webp": "image/webp",
};

function pageHtml() {
  const values = { __TOKEN__: token, __VERSION__: "1.1.8", __DIRECT_HOST__: hosts.direct, __PRIMARY_HOST__: hosts.primary };
  const template = fs.readFileSync(path.join(sourceDir, "src/ui/page.html"), "utf8");
  return template.replace(/__(TOKEN|VERSION|DIRECT_HOST|PRIMARY_HOST)__/g, (placeholder) => values[placeholder]);
}

// A new page of `fixture` (browserFixture) on the scripted launcher `server`
// with the state `state`, after its first state document; `initScript` runs
// in the page before its own script.
export async function openScripted(fixture, server, state = {}, { initScript } = {}) {
  server.reset();
  server.state = freshState(state);
  const page = await fixture.newPage();
  if (initScript) await page.addInitScript(initScript);
  await page.goto(server.address);
  await server.polls(1);
  return page;
}

export async function startScriptedServer() {
  const server = {
    state: freshState(),
    commands: [],          // {path, body, headers} of every POST to /api/
    answers: {},           // path -> {status, text, holdUntil: Promise}
    statePolls: 0,         // state answers sent
    inFlight: 0,           // state requests being answered now
    maxInFlight: 0,
    stateDelay: 0,         // ms before a state answer
    pollWaiters: [],
  };

  const send = (res, status, type, body) => {
    res.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store" });
    res.end(body);
  };

  const handle = async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const name = url.pathname.slice(1);
    if (url.pathname.startsWith("/api/")) {
      if (req.headers["x-brisvalen-token"] !== token) return send(res, 403, "text/plain; charset=utf-8", "forbidden\n");
      if (url.pathname === "/api/state") {
        server.inFlight += 1;
        server.maxInFlight = Math.max(server.maxInFlight, server.inFlight);
        if (server.stateDelay) await new Promise((resolve) => setTimeout(resolve, server.stateDelay));
        server.inFlight -= 1;
        send(res, 200, "application/json", JSON.stringify(server.state) + "\n");
        server.statePolls += 1;
        server.pollWaiters = server.pollWaiters.filter((w) => (server.statePolls >= w.count ? (w.resolve(), false) : true));
        return;
      }
      let body = "";
      for await (const chunk of req) body += chunk;
      server.commands.push({ path: url.pathname, body, contentType: req.headers["content-type"] });
      const answer = server.answers[url.pathname] || {};
      if (answer.holdUntil) await answer.holdUntil;
      const status = answer.status || (url.pathname === "/api/play" || url.pathname === "/api/login" ? 202 : 204);
      res.writeHead(status, { "Content-Type": "text/plain; charset=utf-8" });
      return res.end(answer.text || "");
    }
    if (url.searchParams.get("token") !== token) return send(res, 404, "text/plain; charset=utf-8", "404 page not found\n");
    if (url.pathname === "/") return send(res, 200, "text/html; charset=utf-8", pageHtml());
    if (assetTypes[name]) return send(res, 200, assetTypes[name], fs.readFileSync(path.join(sourceDir, name)));
    if (url.pathname === "/licenses/all") return send(res, 200, "text/plain; charset=utf-8", "notices\n");
    send(res, 404, "text/plain; charset=utf-8", "404 page not found\n");
  };

  const httpServer = http.createServer((req, res) => {
    handle(req, res).catch((error) => { res.destroy(error); });
  });
  await new Promise((resolve) => httpServer.listen(0, "127.0.0.1", resolve));
  const { port } = httpServer.address();

  server.address = `http://127.0.0.1:${port}/?token=${token}`;
  // Resolves once `count` more state documents have been answered.
  server.polls = (count = 1) => new Promise((resolve) => {
    server.pollWaiters.push({ count: server.statePolls + count, resolve });
  });
  server.set = (changes) => { server.state = { ...server.state, ...changes }; };
  server.reset = () => {
    server.state = freshState();
    server.commands = [];
    server.answers = {};
    server.stateDelay = 0;
    server.maxInFlight = 0;
  };
  server.close = () => new Promise((resolve) => {
    httpServer.closeAllConnections();
    httpServer.close(resolve);
  });
  return server;
}
