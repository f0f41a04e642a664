// Runs a TF.js layers model of the super-resolution family on raw tiles with TF.js's own
// pure-JavaScript CPU backend, to check the ONNX conversion against the original.
//
//   node tfjs_reference.js TF_JS_BUNDLE MODEL_DIR VALUE_RANGE TILE IN.f32 OUT.f32
//
// IN.f32 holds N tiles of TILE x TILE x 3 float32 RGB in 0..255 (row-major, HWC); OUT.f32
// receives the N enlarged tiles in the same layout and range. VALUE_RANGE is the range the
// network was trained on (255 or 1), as for the converter.
'use strict';
const fs = require('fs');
const path = require('path');

const [bundle, modelDir, rangeText, tileText, inFile, outFile] = process.argv.slice(2);
if (!outFile) {
  console.error('usage: node tfjs_reference.js TF_JS_BUNDLE MODEL_DIR VALUE_RANGE TILE IN.f32 OUT.f32');
  process.exit(2);
}
const tf = require(path.resolve(bundle));

// The custom layers of the deeper networks: a constant residual scale, and the pixel shuffle.
class MultiplyBeta extends tf.layers.Layer {
  constructor(config) {
    super(config);
    this.beta = config.beta === undefined ? 0.2 : config.beta;
  }
  call(inputs) {
    return tf.mul(Array.isArray(inputs) ? inputs[0] : inputs, this.beta);
  }
  getConfig() {
    return Object.assign(super.getConfig(), {beta: this.beta});
  }
  static get className() {
    return 'MultiplyBeta';
  }
}
function pixelShuffle(scale) {
  return class extends tf.layers.Layer {
    computeOutputShape(s) {
      return [s[0], s[1] && s[1] * scale, s[2] && s[2] * scale, s[3] / (scale * scale)];
    }
    call(inputs) {
      return tf.depthToSpace(Array.isArray(inputs) ? inputs[0] : inputs, scale, 'NHWC');
    }
    static get className() {
      return `PixelShuffle${scale}x`;
    }
  };
}

async function main() {
  await tf.setBackend('cpu');
  tf.serialization.registerClass(MultiplyBeta);
  for (const s of [2, 3, 4, 8]) tf.serialization.registerClass(pixelShuffle(s));

  const model = JSON.parse(fs.readFileSync(path.join(modelDir, 'model.json'), 'utf8'));
  const specs = [];
  const shards = [];
  for (const group of model.weightsManifest) {
    specs.push(...group.weights);
    for (const p of group.paths) shards.push(fs.readFileSync(path.join(modelDir, p)));
  }
  const all = Buffer.concat(shards);
  const weightData = all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength);
  const net = await tf.loadLayersModel(
      tf.io.fromMemory({modelTopology: model.modelTopology, weightSpecs: specs, weightData}));

  const range = Number(rangeText);
  const tile = Number(tileText);
  const raw = fs.readFileSync(inFile);
  const input = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const count = input.length / (tile * tile * 3);
  if (!Number.isInteger(count) || count < 1) throw new Error(`${inFile} does not hold whole tiles`);
  const outputs = [];
  for (let i = 0; i < count; ++i) {
    const data = input.subarray(i * tile * tile * 3, (i + 1) * tile * tile * 3);
    const y = tf.tidy(() => {
      const x = tf.tensor4d(data, [1, tile, tile, 3]).mul(range / 255);
      return net.predict(x).mul(255 / range);
    });
    outputs.push(Buffer.from((await y.data()).buffer));
    y.dispose();
  }
  fs.writeFileSync(outFile, Buffer.concat(outputs));
}

main().catch((e) => {
  console.error(`tfjs_reference.js: ${e.stack || e}`);
  process.exit(1);
});
