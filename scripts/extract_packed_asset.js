// Copies one file out of a packed asset bundle: the loader script beside the
// bundle lists every file's byte range as {"filename", "start", "end"}.
// Usage: node extract_packed_asset.js <package dir> <file name> <output>
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, wanted, out] = process.argv.slice(2);
if (!dir || !wanted || !out) {
  console.error('usage: extract_packed_asset.js <package dir> <file name> <output>');
  process.exit(2);
}
const loader = fs.readdirSync(dir).find((f) => f.endsWith('_packed_assets_loader.js'));
if (!loader) {
  console.error(`no packed asset loader in ${dir}`);
  process.exit(1);
}
const text = fs.readFileSync(path.join(dir, loader), 'utf8');
const re = /\{"filename": "([^"]+)", "start": (\d+), "end": (\d+)\}/g;
let m;
while ((m = re.exec(text)) !== null) {
  if (path.basename(m[1]) === wanted) {
    const data = fs.readFileSync(path.join(dir, loader.replace('_loader.js', '.data')));
    const start = Number(m[2]);
    const end = Number(m[3]);
    if (end > data.length || start > end) {
      console.error(`range of ${wanted} lies outside the bundle`);
      process.exit(1);
    }
    fs.writeFileSync(out, data.subarray(start, end));
    process.exit(0);
  }
}
console.error(`${wanted} is not listed in ${loader}`);
process.exit(1);
