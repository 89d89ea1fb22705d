// The JavaScript that the popup surface loads before its first paint inside
// the shell (the entry, the bridge chunks and the popup's view chunks), raw
// and compressed: node scripts/measure-initial-js.mjs [dist folder]
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, gzipSync } from "node:zlib";

const dist = process.argv[2] ?? "dist";
const html = readFileSync(join(dist, "index.html"), "utf8");
const entry = /<script type="module" crossorigin src="\/assets\/([^"]+)"/.exec(html)[1];
const chunks = new Set([entry]);
const pending = [entry];
const wanted = /^(Popup|SurfaceShell|shell-bridge|host-error|close-window-hotkey|context-menu)-/;
for (const name of readdirSync(join(dist, "assets"))) if (name.endsWith(".js") && wanted.test(name)) pending.push(name);
// Follow the static imports of every chunk taken.
while (pending.length > 0) {
  const name = pending.pop();
  chunks.add(name);
  const text = readFileSync(join(dist, "assets", name), "utf8");
  for (const m of text.matchAll(/(?:^|[;\n}])\s*import\s*(?:[^"'()]*?from\s*)?["']\.\/([^"']+\.js)["']/g)) {
    if (!chunks.has(m[1])) pending.push(m[1]);
  }
}
let raw = 0;
let gzip = 0;
let brotli = 0;
for (const name of [...chunks].sort()) {
  const bytes = readFileSync(join(dist, "assets", name));
  raw += bytes.length;
  gzip += gzipSync(bytes, { level: 9 }).length;
  brotli += brotliCompressSync(bytes).length;
  console.log(`  ${name} ${bytes.length} B`);
}
console.log(`popup initial JS: ${chunks.size} files, ${raw} B raw, ${gzip} B gzip, ${brotli} B brotli`);
