#!/usr/bin/env node
// Puts the fake service behind HTTPS on loopback, with a plain HTTP control port beside it.
//
//   node tests/e2e/fake-service/server.js [--ca-dir DIR | --cert FILE --key FILE] [--port N]
//        [--control-port N] [--origin URL] [--log FILE] [--ready-file FILE]
//        [--demo [--demo-delay SECONDS]] [--update-dir DIR]
//
// The defaults suit the test build of scripts/test.sh: port 47443, origin https://localhost:47443,
// certificates from build-test/test-ca. Once both ports listen it prints one JSON line
// {"origin":...,"control":...} (and writes it to --ready-file). --demo scans and confirms every
// new binding code by itself, a few seconds apart. --update-dir also serves an update: DIR's
// latest.json at /desktop-pet/latest.json and its packages at /pkg/<file>. Importable too: startFakeService() gives the
// FakeService object and the two addresses.

import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CONTROL, FakeService, SPRITE_PATH } from './service.js';
import { petSheet } from './sprites.js';

const HERE = dirname(fileURLToPath(import.meta.url));
const MAKE_TEST_CA = join(HERE, '..', 'make-test-ca.sh');
const DEMO_DELAY_S = 4;
const DEFAULT_PORT = 47443;
const DEFAULT_CA_DIR = join(HERE, '..', '..', '..', 'build-test', 'test-ca');
// Names the test CA script may give the server's pair; the first pair found is used.
const SERVER_PAIRS = [
  ['server.crt', 'server.key'],
  ['server.pem', 'server-key.pem'],
  ['server-cert.pem', 'server-key.pem'],
];

function readBody(stream) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    stream.on('data', (chunk) => chunks.push(chunk));
    stream.on('end', () => resolve(Buffer.concat(chunks)));
    stream.on('error', reject);
  });
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

function pairs(flat) {
  const out = [];
  for (let i = 0; i + 1 < flat.length; i += 2) out.push([flat[i], flat[i + 1]]);
  return out;
}

/** Finds (or, with the CA script, makes) the server certificate in `dir`. */
export function serverCertificate(dir) {
  const find = () => SERVER_PAIRS.map(([c, k]) => [join(dir, c), join(dir, k)]).find(([c, k]) => existsSync(c) && existsSync(k));
  if (!find()) execFileSync('bash', [MAKE_TEST_CA, dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  const found = find();
  if (!found) throw new Error(`no server certificate in ${dir}`);
  return { cert: readFileSync(found[0]), key: readFileSync(found[1]) };
}

/**
 * Starts the service on `host` (loopback). Resolves with { service, origin, control, close() };
 * `origin` (https://localhost:<port> unless given) is what the QR links name, so it must match
 * the origin the program was built for.
 */
/** The update file a request names in updateDir, or null. */
function updateFile(updateDir, url) {
  if (!updateDir) return null;
  if (url === '/desktop-pet/latest.json') return join(updateDir, 'latest.json');
  const name = url.startsWith('/pkg/') ? url.slice('/pkg/'.length) : '';
  return name && basename(name) === name && existsSync(join(updateDir, name)) ? join(updateDir, name) : null;
}

export async function startFakeService({ cert, key, host = '127.0.0.1', port = 0, controlPort = 0, origin, demoDelayMs = 0, logFile, updateDir } = {}) {
  const service = new FakeService({ demoDelayMs });
  const server = https.createServer({ cert, key }, async (req, res) => {
    const file = updateFile(updateDir, req.url);
    if (file) {
      const bytes = readFileSync(file);
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
      res.end(bytes);
      return;
    }
    const bytes = await readBody(req);
    if (req.method === 'GET' && req.url.startsWith(SPRITE_PATH)) {
      sendPicture(service, req, res);
      return;
    }
    const reply = service.handle({
      method: req.method,
      path: req.url,
      headers: pairs(req.rawHeaders),
      body: bytes.length ? bytes.toString('utf8') : null,
    });
    if (logFile) appendFileSync(logFile, `${JSON.stringify(service.requests[service.requests.length - 1])}\n`);
    const send = () => {
      if (res.destroyed) return;
      res.writeHead(reply.status, { 'Content-Type': reply.contentType, 'Content-Length': reply.body.length });
      res.end(reply.body);
    };
    if (reply.delayMs > 0) setTimeout(send, reply.delayMs);
    else send();
  });
  const servicePort = await listen(server, port, host);
  service.origin = origin ?? `https://localhost:${servicePort}`;

  const control = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://control.invalid');
    const operation = CONTROL[`${req.method} ${url.pathname}`];
    let status = 200;
    let answer;
    try {
      if (!operation) throw new Error(`unknown control ${req.method} ${url.pathname}`);
      const text = (await readBody(req)).toString('utf8');
      const input = req.method === 'GET' ? Object.fromEntries(url.searchParams) : text ? JSON.parse(text) : {};
      answer = operation(service, input);
    } catch (error) {
      status = 400;
      answer = { error: String(error.message ?? error) };
    }
    const body = JSON.stringify(answer);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  });
  const controlAt = await listen(control, controlPort, host);

  return {
    service,
    origin: service.origin,
    control: `http://${host}:${controlAt}`,
    close() {
      service.clearTimers();
      server.closeAllConnections?.();
      control.closeAllConnections?.();
      return Promise.all([new Promise((r) => server.close(r)), new Promise((r) => control.close(r))]);
    },
  };
}

// The pet's sheets, the fake being its own picture host; `/picture-fails` makes the next loads fail.
function sendPicture(service, req, res) {
  service.pictureRequests.push(req.url);
  const name = req.url.slice(SPRITE_PATH.length).replace(/\.png$/, '');
  if (service.failPictures > 0 || !/^[\w-]+$/.test(name)) {
    service.failPictures = Math.max(0, service.failPictures - 1);
    res.writeHead(404, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
    res.end('no picture');
    return;
  }
  const png = petSheet(name);
  res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length, 'Cache-Control': 'no-store' });
  res.end(png);
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
      return argv[++i];
    };
    switch (name) {
      case '--cert': options.certFile = value(); break;
      case '--key': options.keyFile = value(); break;
      case '--ca-dir': options.caDir = value(); break;
      case '--host': options.host = value(); break;
      case '--port': options.port = Number(value()); break;
      case '--control-port': options.controlPort = Number(value()); break;
      case '--origin': options.origin = value(); break;
      case '--log': options.logFile = value(); break;
      case '--ready-file': options.readyFile = value(); break;
      case '--demo': options.demo = true; break;
      case '--demo-delay': options.demoDelayS = Number(value()); break;
      case '--update-dir': options.updateDir = value(); break;
      default: throw new Error(`unknown option ${name}`);
    }
  }
  return options;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  let pair;
  if (options.certFile && options.keyFile) pair = { cert: readFileSync(options.certFile), key: readFileSync(options.keyFile) };
  else pair = serverCertificate(options.caDir ?? DEFAULT_CA_DIR);
  const running = await startFakeService({
    ...pair,
    host: options.host,
    port: options.port ?? DEFAULT_PORT,
    controlPort: options.controlPort,
    origin: options.origin,
    logFile: options.logFile,
    updateDir: options.updateDir,
    demoDelayMs: options.demo ? (options.demoDelayS ?? DEMO_DELAY_S) * 1000 : 0,
  });
  const ready = JSON.stringify({ origin: running.origin, control: running.control });
  if (options.readyFile) writeFileSync(options.readyFile, `${ready}\n`);
  process.stdout.write(`${ready}\n`);
  const stop = () => running.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  main().catch((error) => {
    process.stderr.write(`fake service: ${error.message ?? error}\n`);
    process.exit(2);
  });
}
