// Counts a text file with the npm package tiktoken (cl100k_base, special tokens as plain
// text), for comparison with bench_tokens. The package is not part of this repository:
//   mkdir -p /tmp/tk && (cd /tmp/tk && npm install tiktoken@1.0.22)
//   NODE_PATH=/tmp/tk/node_modules node bench/tiktoken_count.js /tmp/kivel_token_corpus.txt
const fs = require("fs");
const { get_encoding } = require("tiktoken");

const file = process.argv[2];
const iterations = Number(process.argv[3] || 20);
if (!file) {
  console.error("usage: node tiktoken_count.js <file> [iterations]");
  process.exit(2);
}
const text = fs.readFileSync(file, "utf8");
const bytes = Buffer.byteLength(text, "utf8");
const enc = get_encoding("cl100k_base");
let tokens = enc.encode_ordinary(text).length; // warm-up
const start = process.hrtime.bigint();
for (let i = 0; i < iterations; i++) tokens = enc.encode_ordinary(text).length;
const ms = Number(process.hrtime.bigint() - start) / 1e6 / iterations;
// The token ids themselves, as little-endian 32-bit numbers, for the benchmark to compare with its own.
const ids = enc.encode_ordinary(text);
const digest = require("crypto").createHash("sha1").update(Buffer.from(new Uint32Array(ids).buffer)).digest("hex");
console.log(`tiktoken: ${bytes} bytes, ${tokens} tokens, ${ms.toFixed(2)} ms per count, ${(bytes / 1048576 / (ms / 1000)).toFixed(2)} MiB/s, ids ${digest}`);
enc.free();
