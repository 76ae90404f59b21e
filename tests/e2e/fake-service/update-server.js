// The update endpoint and its download host on loopback HTTPS: serves the manifest at
// /desktop-pet/latest.json and packages under /pkg/, both set by the test, and records every
// request. Port: MV_E2E_UPDATE_PORT, else a free one. Packages can be made to crawl.
import https from 'node:https';

export async function startUpdateServer({ cert, key, host = '127.0.0.1', port = Number(process.env.MV_E2E_UPDATE_PORT || 0) }) {
  const state = { manifest: null, files: new Map(), requests: [], crawl: 0 };
  const server = https.createServer({ cert, key }, (req, res) => {
    state.requests.push({ method: req.method, path: req.url, at: Date.now() });
    let body = null;
    if (req.url === '/desktop-pet/latest.json' && state.manifest !== null) {
      body = Buffer.from(typeof state.manifest === 'string' ? state.manifest : JSON.stringify(state.manifest));
    } else if (state.files.has(req.url)) {
      body = state.files.get(req.url);
    }
    if (body === null) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    if (!state.crawl || !state.files.has(req.url)) {
      res.end(body);
      return;
    }
    let sent = 0;
    const tick = setInterval(() => {
      res.write(body.subarray(sent, sent + state.crawl));
      sent += state.crawl;
      if (sent < body.length) return;
      clearInterval(tick);
      res.end();
    }, 1000);
    res.on('close', () => clearInterval(tick));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const origin = `https://localhost:${server.address().port}`;
  return {
    origin,
    endpoint: `${origin}/desktop-pet/latest.json`,
    requests: state.requests,
    /** The manifest to serve: an object (sent as JSON) or raw text. */
    setManifest(manifest) { state.manifest = manifest; },
    /** Packages from now on go out at this many bytes a second; 0: at once. */
    setCrawl(bytesPerSecond) { state.crawl = bytesPerSecond; },
    /** Serves bytes at /pkg/<name>; returns the https URL. */
    put(name, bytes) { state.files.set(`/pkg/${name}`, Buffer.from(bytes)); return `${origin}/pkg/${name}`; },
    close() {
      server.closeAllConnections?.();
      return new Promise((r) => server.close(r));
    },
  };
}
