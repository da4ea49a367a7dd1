#!/usr/bin/env node
// Reads a frame-data recording (CBOR: a header item, then an indefinite
// array of frame items closed by a break code) and prints how many frames it
// holds; fails, naming where, when the file does not read to its end.
// Usage: node recording_frames.js <file>
'use strict';

const fs = require('fs');

const name = process.argv[2];
const bytes = fs.readFileSync(name);
let at = 0;

function fail(why) {
  console.error(`${name}: ${why} at byte ${at} of ${bytes.length}`);
  process.exit(1);
}

function need(count) {
  if (at + count > bytes.length) fail('cut short');
}

// The number that follows an item's first byte.
function argument(info) {
  if (info < 24) return info;
  const size = { 24: 1, 25: 2, 26: 4, 27: 8 }[info];
  if (size === undefined) fail('a length that is not one');
  need(size);
  let value = 0;
  for (let i = 0; i < size; i++) value = value * 256 + bytes[at++];
  return value;
}

// Passes over one whole item; false at a break code.
function item() {
  need(1);
  const head = bytes[at++];
  if (head === 0xff) return false;
  const major = head >> 5;
  const info = head & 31;
  if (info === 31) {
    if (major === 2 || major === 3 || major === 4) {
      while (item()) {}
      return true;
    }
    if (major === 5) {
      while (item()) {
        if (!item()) fail('a key without a value');
      }
      return true;
    }
    fail('an indefinite item of no such kind');
  }
  const count = argument(info);
  if (major === 2 || major === 3) {
    need(count);
    at += count;
  } else if (major === 4 || major === 5) {
    for (let i = 0; i < (major === 5 ? 2 * count : count); i++) {
      if (!item()) fail('a break code inside a definite item');
    }
  } else if (major === 6) {
    if (!item()) fail('a tag without its item');
  }
  return true;
}

if (!item()) fail('no header');
need(1);
if (bytes[at++] !== 0x9f) fail('no frame array');
let frames = 0;
while (item()) frames++;
if (at !== bytes.length) fail('bytes after the frame array');
console.log(frames);
