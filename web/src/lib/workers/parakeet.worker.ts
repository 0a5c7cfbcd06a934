// The speech worker: holds the on-device model and turns audio windows into
// text, off the window's event loop.
import wasmBinaryUrl from 'onnxruntime-web/ort-wasm-simd-threaded.wasm?url';
import { createParakeetHandler } from './parakeet.handler';
import { createParakeetRunner } from './parakeet.runner';
import type { WorkerReply } from './parakeet.protocol';

const scope = self as unknown as { postMessage(reply: WorkerReply): void; onmessage: ((event: MessageEvent) => void) | null };
const handle = createParakeetHandler(createParakeetRunner({ wasmBinaryUrl }), (reply) => scope.postMessage(reply));
scope.onmessage = (event) => void handle(event.data);
