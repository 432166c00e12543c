// Writes the site's service worker (DIR/sw.js) from web/page/sw.js: the list
// of the site's files in DIR that the page itself loads (not the source
// tarball, a download of its own) and a version that is a digest of them.
//   node web/write-service-worker.mjs DIR
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node web/write-service-worker.mjs DIR');
  process.exit(2);
}
const files = readdirSync(dir, { withFileTypes: true })
  .filter((e) => e.isFile() && e.name !== 'sw.js' && e.name !== 'dulk-source.tar.gz').map((e) => e.name).sort();
const digest = createHash('sha256');
for (const f of files) digest.update(f).update('\0').update(readFileSync(join(dir, f)));
const template = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'page', 'sw.js'), 'utf8');
writeFileSync(join(dir, 'sw.js'), template.replace('@VERSION@', digest.digest('hex').slice(0, 16))
  .replace('@FILES@', JSON.stringify(files)));
