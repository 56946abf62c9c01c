// An HTTP/2 server over TLS for the benchmarks, shaped like the fault
// server's link: a delay before each answer's head, a rate cap per answer
// and one for all answers together. nginx speaks HTTP/2 but cannot delay
// its answers; Node's own http2 module can.
//
//   node h2-server.mjs CERT KEY ROOT DELAY_MS RATE_PER_ANSWER TOTAL_RATE STATS
//
// Serves the files of ROOT (read once at start) on 127.0.0.1 at a free port,
// which it prints on the first line of its output. Rates are bytes per
// second, 0 for none. The file STATS always holds two numbers: the
// connections accepted so far and the most answers that were in progress
// at the same time, so a test can tell how the client used the server.
'use strict';

import fs from 'node:fs';
import http2 from 'node:http2';
import path from 'node:path';

const [cert, key, root, delayMs, perAnswerRate, totalRate, statsFile] = process.argv.slice(2);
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
let inProgress = 0;
let peak = 0;
const writeStats = () => fs.writeFileSync(statsFile, `${connections} ${peak}\n`);
writeStats();
let linkFree = 0; // when the shared cap lets the next bytes go, in ms

const now = () => performance.now();
const sleepUntil = (t) => new Promise((done) => setTimeout(done, Math.max(0, t - now())));
// Node's timers fire a millisecond late or more; a piece that is due sooner
// than this goes at once, and the time booked keeps the average rate.
const slack = 2;
const waitFor = (t) => (t - now() > slack ? sleepUntil(t) : undefined);

// Waits until the caps let `next` more bytes of an answer go after `sent`
// bytes of it since `started`.
async function pace(started, sent, next) {
  if (perAnswer > 0) await waitFor(started + (sent / perAnswer) * 1000);
  if (total > 0) {
    const slot = Math.max(now(), linkFree);
    linkFree = slot + (next / total) * 1000;
    await waitFor(slot);
  }
}

// Waits until the stream takes more bytes, or is gone.
function drained(stream) {
  return new Promise((done) => {
    const settle = () => {
      stream.off('drain', settle);
      stream.off('close', settle);
      done();
    };
    stream.on('drain', settle);
    stream.on('close', settle);
  });
}

async function answer(stream, headers) {
  await sleepUntil(now() + delay);
  if (stream.destroyed) return;
  const body = files.get(headers[':path']);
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
    if (!stream.write(body.subarray(sent, sent + n))) await drained(stream);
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
  writeStats();
});
server.on('stream', (stream, headers) => {
  stream.on('error', () => {});
  inProgress += 1;
  if (inProgress > peak) {
    peak = inProgress;
    writeStats();
  }
  answer(stream, headers)
    .catch(() => stream.destroy())
    .finally(() => {
      inProgress -= 1;
    });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
