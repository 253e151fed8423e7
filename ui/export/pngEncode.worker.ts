// Encodes one picture to PNG off the page's thread, strip by strip as the page
// draws them: a "start" with the size, "rows" in order, then "finish".
// Once failed it answers nothing more.
import { PngStream } from "./pngEncoder";

export type PngEncodeRequest =
  { kind: "start"; width: number; height: number } | { kind: "rows"; pixels: Uint8ClampedArray } | { kind: "finish" };

/** After each strip its rows' count, at the end the file; a failure ends the conversation. */
export type PngEncodeReply = { ok: true; rows: number } | { ok: true; png: Uint8Array } | { ok: false; error: string };

let stream: PngStream | null = null;
// Rows arrive faster than they are compressed: each waits for the one before.
let queue: Promise<void> = Promise.resolve();

function fail(error: unknown): void {
  stream?.abort(error);
  stream = null;
  self.postMessage({
    ok: false,
    error: String(error instanceof Error ? error.message : error),
  } satisfies PngEncodeReply);
}

self.onmessage = (event: MessageEvent<PngEncodeRequest>) => {
  const request = event.data;
  queue = queue
    .then(async () => {
      if (request.kind === "start") {
        stream = new PngStream(request.width, request.height);
        return;
      }
      if (!stream) return;
      if (request.kind === "rows") {
        await stream.push(request.pixels);
        self.postMessage({ ok: true, rows: request.pixels.length / 4 / stream.width } satisfies PngEncodeReply);
        return;
      }
      const png = await stream.finish();
      stream = null;
      self.postMessage({ ok: true, png } satisfies PngEncodeReply, { transfer: [png.buffer] });
    })
    .catch(fail);
};
