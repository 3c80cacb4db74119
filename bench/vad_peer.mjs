// The peer of bench_vad: runs the same Silero v5 model with npm onnxruntime-node on the same
// samples (raw 32-bit float, 16 kHz mono), frames of 1536 samples as three 512-sample runs
// that carry the recurrent state, the frame's probability the mean of the three, and cuts the
// segments by the voice-call settings. Prints one JSON object: frame probabilities, segments
// (first frame, end frame) and the milliseconds the inference took on one thread.
//   node bench/vad_peer.mjs <model.onnx> <samples.f32> [node_modules]
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const [model, samplesFile, modules] = process.argv.slice(2);
if (!model || !samplesFile) {
  console.error("usage: node vad_peer.mjs <model.onnx> <samples.f32> [node_modules]");
  process.exit(2);
}
const require = createRequire(path.join(modules || process.cwd(), "noop.js"));
const ort = require("onnxruntime-node");

const settings = { frameSize: 1536, minSpeechFrameCount: 3, preSpeechPadFrameCount: 1, redemptionFrameCount: 8,
  positiveSpeechThreshold: 0.8, negativeSpeechThreshold: 0.8 };
const window = 512;

const bytes = fs.readFileSync(samplesFile);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 1, interOpNumThreads: 1,
  executionMode: "sequential" });
const sr = new ort.Tensor("int64", BigInt64Array.from([16000n]), []);
let state = new ort.Tensor("float32", new Float32Array(2 * 128), [2, 1, 128]);

const probabilities = [];
const started = process.hrtime.bigint();
const frames = Math.floor(samples.length / settings.frameSize);
for (let f = 0; f < frames; f++) {
  let sum = 0;
  for (let w = 0; w < settings.frameSize / window; w++) {
    const at = f * settings.frameSize + w * window;
    const input = new ort.Tensor("float32", samples.slice(at, at + window), [1, window]);
    const out = await session.run({ input, state, sr });
    state = out.stateN;
    sum += out.output.data[0];
  }
  probabilities.push(sum / (settings.frameSize / window));
}
const ms = Number(process.hrtime.bigint() - started) / 1e6;

// The segments, by the same rules as the application's frame machine.
const segments = [];
let speaking = false, silent = 0, speech = 0, first = 0, padded = 0;
probabilities.forEach((p, i) => {
  const isSpeech = p >= settings.positiveSpeechThreshold;
  if (!speaking) {
    if (!isSpeech) { padded = Math.min(padded + 1, settings.preSpeechPadFrameCount); return; }
    speaking = true; silent = 0; speech = 0; first = i - padded;
  }
  if (isSpeech) { speech++; silent = 0; }
  else if (p < settings.negativeSpeechThreshold && ++silent >= settings.redemptionFrameCount) {
    if (speech >= settings.minSpeechFrameCount) segments.push([first, i + 1]);
    speaking = false; padded = 0;
  }
});
console.log(JSON.stringify({ runtime: ort.env.versions?.node ?? "", frames, ms, probabilities, segments }));
