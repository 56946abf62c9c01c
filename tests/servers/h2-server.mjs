// An HTTP/2 server over TLS for the benchmarks, shaped like the fault
// server's link: a delay before each answer's head, a rate cap per answer
// and one for all answers together. nginx speaks HTTP/2 but cannot delay
// its answers; Node's own http2 module can.
//
//   node h2-server.mjs CERT KEY ROOT DELAY_MS RATE_PER_ANSWER TOTAL_RATE
//
// Serves the files of ROOT (read once at start) on 127.0.0.1 at a free port,
// which it prints on the first line of its output. Rates are bytes per
// second, 0 for none. GET /.connections answers with the number of
// connections accepted so far, so a benchmark can tell how many the client
// opened.
'use strict';

import fs from 'node:fs';
import http2 from 'node:http2';
import path from 'node:path';

const [cert, key, root, delayMs, perAnswerRate, totalRate] = process.argv.slice(2);
const delay = Number(delayMs);
const perAnswer = Number(perAnswerRate);
const total = Number(totalRate);
const piece = 16384;

const files = new Map();
for (const name of fs.readdirSync(root, { recursive: true })) {
  const full = path.join(root, name);
  if (fs.statSync(full).isFile()) files.set('/' + name.split(path.sep).join('/'), fs.readFileSync(full));
}

let connections = 0;
let linkFree = 0; // when the shared cap lets the next bytes go, in ms

const now = () => performance.now();
const sleepUntil = (t) => new Promise((done) => setTimeout(done, Math.max(0, t - now())));

// Waits until the caps let `next` more bytes of an answer go after `sent`
// bytes of it since `started`.
async function pace(started, sent, next) {
  if (perAnswer > 0) await sleepUntil(started + (sent / perAnswer) * 1000);
  if (total > 0) {
    const slot = Math.max(now(), linkFree);
    linkFree = slot + (next / total) * 1000;
    await sleepUntil(slot);
  }
}

async function answer(stream, headers) {
  const wanted = headers[':path'];
  await sleepUntil(now() + delay);
  if (stream.destroyed) return;
  if (wanted === '/.connections') {
    stream.respond({ ':status': 200, 'content-type': 'text/plain' });
    stream.end(String(connections));
    return;
  }
  const body = files.get(wanted);
  if (!body) {
    stream.respond({ ':status': 404 });
    stream.end();
    return;
  }
  stream.respond({ ':status': 200, 'content-length': body.length, 'content-type': 'application/octet-stream' });
  const started = now();
  for (let sent = 0; sent < body.length && !stream.destroyed; ) {
    const n = Math.min(piece, body.length - sent);
    await pace(started, sent, n);
    if (!stream.write(body.subarray(sent, sent + n))) {
      await new Promise((done) => {
        stream.once('drain', done);
        stream.once('close', done);
      });
    }
    sent += n;
  }
  if (!stream.destroyed) stream.end();
}

const server = http2.createSecureServer({
  cert: fs.readFileSync(cert),
  key: fs.readFileSync(key),
  allowHTTP1: false,
});
server.on('session', () => {
  connections += 1;
});
server.on('stream', (stream, headers) => {
  stream.on('error', () => {});
  answer(stream, headers).catch(() => stream.destroy());
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
