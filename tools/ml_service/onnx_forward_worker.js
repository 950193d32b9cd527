// The forward worker of the local ML service's ONNX Runtime backend
// (tools/ml_service/onnx_worker.h describes the frames):
//
//     node onnx_forward_worker.js RUNTIME_DIR MODEL THREADS
//
// RUNTIME_DIR holds node_modules/onnxruntime-node (and its
// onnxruntime-common), as scripts/fetch-onnxruntime.sh unpacks them. The
// network is loaded once with THREADS intra-op threads; then every tensor
// frame on standard input is run through it and answered on standard output
// with the first output's tensor, or with an error frame. Standard output
// carries frames only: anything the libraries print goes to standard error.
// The worker ends when its input closes.
'use strict';

const path = require('path');

// Nothing but frames on standard output.
console.log = console.error;
console.info = console.error;
console.warn = console.error;
console.debug = console.error;

const MAX_RANK = 8;
const MAX_TEXT = 64 * 1024;
// 4 x 3 x 4096 x 4096: the largest input the service sends (edge 4096).
const MAX_INPUT_BYTES = 4 * 3 * 4096 * 4096;

function writeFrame(buffer) {
  // Writes to a pipe are synchronous on Linux.
  process.stdout.write(buffer);
}

function textFrame(magic, text) {
  let body = Buffer.from(String(text), 'utf8');
  if (body.length > MAX_TEXT) {
    body = body.subarray(0, MAX_TEXT);
  }
  const header = Buffer.alloc(8);
  header.write(magic, 0, 'latin1');
  header.writeUInt32LE(body.length, 4);
  return Buffer.concat([header, body]);
}

// A tensor frame, written as its header and then the values as they are.
function writeTensorFrame(dims, data) {
  const header = Buffer.alloc(8 + 4 * dims.length + 8);
  header.write('SVT1', 0, 'latin1');
  header.writeUInt32LE(dims.length, 4);
  dims.forEach((d, i) => header.writeUInt32LE(Number(d), 8 + 4 * i));
  header.writeBigUInt64LE(BigInt(data.byteLength), 8 + 4 * dims.length);
  writeFrame(header);
  writeFrame(Buffer.from(data.buffer, data.byteOffset, data.byteLength));
}

function fail(message) {
  writeFrame(textFrame('SVE1', message));
  process.exit(1);
}

async function main() {
  const [runtimeDir, model, threadsText] = process.argv.slice(2);
  if (!runtimeDir || !model || !threadsText) {
    fail('usage: node onnx_forward_worker.js RUNTIME_DIR MODEL THREADS');
  }
  const threads = Number.parseInt(threadsText, 10);
  if (!(threads >= 1 && threads <= 1024)) {
    fail('THREADS must be a count from 1 to 1024');
  }
  let ort;
  try {
    ort = require(path.join(path.resolve(runtimeDir), 'node_modules', 'onnxruntime-node'));
  } catch (e) {
    fail('cannot load onnxruntime-node from ' + runtimeDir + ': ' + e.message);
  }
  let session;
  try {
    session = await ort.InferenceSession.create(model, {
      intraOpNumThreads: threads,
      interOpNumThreads: 1,
      executionMode: 'sequential',
      graphOptimizationLevel: 'all',
    });
  } catch (e) {
    fail('ONNX Runtime cannot load ' + model + ': ' + e.message);
  }
  const inputName = session.inputNames[0];
  const outputName = session.outputNames[0];
  let version = '';
  try {
    version = require(path.join(path.resolve(runtimeDir), 'node_modules', 'onnxruntime-node', 'package.json')).version;
  } catch (e) {
    version = '?';
  }
  writeFrame(textFrame('SVR1', 'ONNX Runtime ' + version + ' (Node.js ' + process.version + ')'));

  // Frames arrive in chunks: the header is gathered, then the values are
  // copied straight into the input tensor's memory. Whole frames wait in
  // `whole`; one request is computed at a time.
  let head = Buffer.alloc(0);
  let frame = null;
  const whole = [];
  let busy = false;
  // The values of a computed frame, kept for the next frame of the same
  // size: a new array of tens of megabytes costs thousands of page faults
  // on every request.
  let spare = null;

  function feed(chunk) {
    let at = 0;
    while (at < chunk.length) {
      if (frame === null) {
        let need = 8;
        if (head.length >= 8) {
          need = 8 + 4 * head.readUInt32LE(4) + 8;
        }
        const k = Math.min(need - head.length, chunk.length - at);
        head = Buffer.concat([head, chunk.subarray(at, at + k)]);
        at += k;
        if (head.length === 8) {
          if (head.toString('latin1', 0, 4) !== 'SVT1') {
            fail('the request is not a tensor frame');
          }
          const rank = head.readUInt32LE(4);
          if (rank < 1 || rank > MAX_RANK) {
            fail('a tensor of rank ' + rank);
          }
          continue;
        }
        if (head.length < need) {
          continue;
        }
        const rank = head.readUInt32LE(4);
        const dims = [];
        let count = 1;
        for (let i = 0; i < rank; ++i) {
          const d = head.readUInt32LE(8 + 4 * i);
          if (d < 1) {
            fail('a tensor with a zero size');
          }
          dims.push(d);
          count *= d;
        }
        const bytes = head.readBigUInt64LE(8 + 4 * rank);
        if (count * 4 > MAX_INPUT_BYTES || bytes !== BigInt(count * 4)) {
          fail('a tensor frame of ' + bytes + ' bytes for ' + count + ' values');
        }
        let values = null;
        if (spare !== null && spare.length === count) {
          values = spare;
          spare = null;
        } else {
          values = new Float32Array(count);
        }
        frame = { dims, values, bytes: new Uint8Array(values.buffer), filled: 0 };
        head = Buffer.alloc(0);
      } else {
        const k = Math.min(frame.bytes.length - frame.filled, chunk.length - at);
        frame.bytes.set(chunk.subarray(at, at + k), frame.filled);
        frame.filled += k;
        at += k;
        if (frame.filled === frame.bytes.length) {
          whole.push({ dims: frame.dims, values: frame.values });
          frame = null;
        }
      }
    }
  }

  function nextFrame() {
    return whole.length ? whole.shift() : null;
  }

  async function pump() {
    if (busy) {
      return;
    }
    busy = true;
    try {
      for (let frame = nextFrame(); frame !== null; frame = nextFrame()) {
        try {
          const input = new ort.Tensor('float32', frame.values, frame.dims);
          const results = await session.run({ [inputName]: input });
          const output = results[outputName];
          if (output.type !== 'float32') {
            writeFrame(textFrame('SVE1', 'the output "' + outputName + '" is ' + output.type + ', not float32'));
            continue;
          }
          writeTensorFrame(output.dims, output.data);
        } catch (e) {
          writeFrame(textFrame('SVE1', e.message));
        }
        spare = frame.values;
      }
    } finally {
      busy = false;
    }
  }

  process.stdin.on('data', (chunk) => {
    feed(chunk);
    pump();
  });
  process.stdin.on('end', () => process.exit(0));
}

main().catch((e) => fail(e.message));
