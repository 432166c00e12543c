// Serves the built site (build-web/site, which `make web` fills with the site's
// files and nothing else) on 127.0.0.1, with the two headers that make the page
// cross-origin isolated (without them the browser gives it no SharedArrayBuffer).
//   node web/serve.mjs [DIR] [--port=N] [--no-isolation]
// --port=0 takes a free port; the first line printed is the page's address.
// --no-isolation leaves the headers out (for the test of the page's refusal).
//
// Only the files of the site list below are served, read once at the start;
// any other path is 404, whatever else DIR holds. Bodies that shrink go out
// compressed (brotli or gzip, as the browser accepts); every answer carries an
// ETag and "no-cache", so a browser keeps the files and only asks whether they
// changed (304).
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

// The site's files and their types; the page's address "/" is index.html.
const SITE_TYPES = {
  'index.html': 'text/html; charset=utf-8',
  'page.css': 'text/css; charset=utf-8',
  'page.js': 'text/javascript; charset=utf-8',
  'worklet.js': 'text/javascript; charset=utf-8',
  'dulk.js': 'text/javascript; charset=utf-8',
  'dulk.worker.js': 'text/javascript; charset=utf-8',
  'dulk.wasm': 'application/wasm',
  'sw.js': 'text/javascript; charset=utf-8',
  'manifest.webmanifest': 'application/manifest+json',
  'dulk.svg': 'image/svg+xml',
  'dulk-source.tar.gz': 'application/gzip',
};

// A compressed body is kept only where it saves at least this share.
const WORTH = 0.9;

function loadSite(root) {
  const files = new Map();
  for (const [name, type] of Object.entries(SITE_TYPES)) {
    let body;
    try {
      body = readFileSync(join(root, name));
    } catch (e) {
      if (e.code === 'ENOENT') continue;
      throw e;
    }
    const file = { type, body, etag: `"${createHash('sha256').update(body).digest('base64url').slice(0, 22)}"` };
    const br = brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
    if (br.length < body.length * WORTH) {
      file.br = br;
      file.gzip = gzipSync(body, { level: 9 });
    }
    files.set('/' + name, file);
  }
  if (!files.has('/index.html')) throw new Error(`${root} holds no index.html: run make web`);
  files.set('/', files.get('/index.html'));
  return files;
}

// The encoding to send: brotli before gzip, as far as Accept-Encoding allows.
function chooseEncoding(file, accepted = '') {
  if (!file.br) return null;
  const offers = new Map(accepted.split(',').map((part) => {
    const [name, ...params] = part.trim().toLowerCase().split(';');
    const q = params.map((p) => p.trim()).find((p) => p.startsWith('q='));
    return [name, q ? Number(q.slice(2)) : 1];
  }));
  if ((offers.get('br') ?? 0) > 0) return 'br';
  if ((offers.get('gzip') ?? 0) > 0) return 'gzip';
  return null;
}

const args = process.argv.slice(2);
const root = resolve(args.find((a) => !a.startsWith('--')) ?? join('build-web', 'site'));
const portArg = args.find((a) => a.startsWith('--port='));
const port = portArg ? Number(portArg.slice('--port='.length)) : 8080;
const isolated = !args.includes('--no-isolation');
const site = loadSite(root);

const server = createServer((request, response) => {
  const headers = { 'Cache-Control': 'no-cache', 'X-Content-Type-Options': 'nosniff' };
  if (isolated) {
    headers['Cross-Origin-Opener-Policy'] = 'same-origin';
    headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
  }
  const file = site.get(new URL(request.url, 'http://localhost').pathname);
  if (!file || (request.method !== 'GET' && request.method !== 'HEAD')) {
    headers['Content-Type'] = 'text/plain; charset=utf-8';
    response.writeHead(file ? 405 : 404, headers).end(file ? 'not allowed\n' : 'not found\n');
    return;
  }
  headers['Content-Type'] = file.type;
  headers.ETag = file.etag;
  if (file.br) headers.Vary = 'Accept-Encoding';
  if (request.headers['if-none-match'] === file.etag) {
    response.writeHead(304, headers).end();
    return;
  }
  const encoding = chooseEncoding(file, request.headers['accept-encoding']);
  const body = encoding ? file[encoding] : file.body;
  if (encoding) headers['Content-Encoding'] = encoding;
  headers['Content-Length'] = body.length;
  response.writeHead(200, headers).end(request.method === 'HEAD' ? undefined : body);
});
server.listen(port, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
