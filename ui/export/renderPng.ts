// The diagram's SVG picture as a PNG twice its size. The web view draws it in
// strips of rows and a worker encodes each strip as it comes: drawing and
// encoding the whole canvas at once held the page's thread for seconds on a
// large picture, with nothing to show how far it had got.
import type { PngEncodeReply, PngEncodeRequest } from "./pngEncode.worker";

export const PNG_FAILED = "PNG を生成できませんでした";
export const PNG_TOO_LARGE = "PNG を生成できませんでした（画像サイズを確認してください）";
/** Longest the web view may take to decode, draw and encode one picture. */
export const PNG_TIMEOUT_MS = 30_000;
/** The largest canvas area the web views draw (16,384 × 16,384); beyond it the picture is refused as too large. */
export const MAX_PNG_PIXELS = 16_384 * 16_384;
/** The widest or tallest canvas the web views allow. */
export const MAX_PNG_SIDE = 32_767;
/** Rows drawn and handed to the encoder at a time: short enough that the page answers between strips. */
export const STRIP_ROWS = 256;
/**
 * Rows drawn above and below each strip and then dropped: Chromium smooths
 * shapes cut by the canvas's edge differently from the same shapes drawn whole.
 */
export const STRIP_OVERLAP = 16;
/** Strips sent to the encoder and not yet encoded, at most; bounds the memory they hold. */
const MAX_QUEUED_STRIPS = 4;

/** The encoder worker: strips go in, the PNG comes out; rejects when the worker fails. */
class EncoderWorker {
  readonly #worker = new Worker(new URL("./pngEncode.worker.ts", import.meta.url), { type: "module" });
  readonly #waiting: ((failure?: Error) => void)[] = [];
  readonly result: Promise<Uint8Array>;
  #fail: (cause: Error) => void = () => undefined;
  sent = 0;
  encoded = 0;

  constructor(width: number, height: number) {
    this.result = new Promise<Uint8Array>((resolve, reject) => {
      // The encoder yielding nothing is taken as the picture being too large for it.
      const failed = (cause: Error) => {
        const error = new Error(PNG_TOO_LARGE, { cause });
        reject(error);
        for (const wake of this.#waiting.splice(0)) wake(error);
      };
      this.#fail = failed;
      this.#worker.onmessage = (event: MessageEvent<PngEncodeReply>) => {
        const reply = event.data;
        if (!reply.ok) failed(new Error(reply.error));
        else if ("png" in reply) resolve(reply.png);
        else {
          this.encoded++;
          this.#waiting.shift()?.();
        }
      };
      this.#worker.onerror = (event) => failed(new Error(event.message || "the PNG encoder stopped"));
    });
    this.result.catch(() => undefined);
    this.#post({ kind: "start", width, height });
  }

  #post(request: PngEncodeRequest, transfer: Transferable[] = []): void {
    this.#worker.postMessage(request, transfer);
  }

  /** Sends one strip; waits while too many are still being encoded. */
  async rows(pixels: Uint8ClampedArray): Promise<void> {
    this.#post({ kind: "rows", pixels }, [pixels.buffer]);
    this.sent++;
    while (this.sent - this.encoded > MAX_QUEUED_STRIPS) {
      const failure = await new Promise<Error | undefined>((wake) => this.#waiting.push(wake));
      if (failure) throw failure;
    }
  }

  finish(): Promise<Uint8Array> {
    this.#post({ kind: "finish" });
    return this.result;
  }

  stop(): void {
    this.#worker.terminate();
    this.#fail(new Error("the PNG encoder was stopped"));
  }
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Renders the picture; `onProgress` hears the share of rows done (0 to 1)
 * after each strip. Nothing is kept of a failed or timed-out rendering.
 */
export async function renderPng(svg: string, onProgress?: (done: number) => void): Promise<Uint8Array> {
  const url = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let encoder: EncoderWorker | null = null;
  const work = async () => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const width = image.naturalWidth * 2;
    const height = image.naturalHeight * 2;
    if (width < 1 || height < 1) throw new Error(PNG_FAILED);
    if (width > MAX_PNG_SIDE || height > MAX_PNG_SIDE || width * height > MAX_PNG_PIXELS)
      throw new Error(PNG_TOO_LARGE);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = Math.min(height, STRIP_ROWS) + 2 * STRIP_OVERLAP;
    // Not marked for frequent reading: WebKitGTK then draws with another
    // rasteriser, whose smoothing differs visibly from the one-piece picture.
    const context = canvas.getContext("2d");
    if (!context) throw new Error(PNG_FAILED);
    encoder = new EncoderWorker(width, height);
    for (let y = 0; y < height && !timedOut; y += STRIP_ROWS) {
      const rows = Math.min(STRIP_ROWS, height - y);
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.setTransform(1, 0, 0, 1, 0, STRIP_OVERLAP - y);
      context.drawImage(image, 0, 0, width, height);
      let pixels: ImageData;
      try {
        pixels = context.getImageData(0, STRIP_OVERLAP, width, rows);
      } catch (error) {
        throw new Error(PNG_TOO_LARGE, { cause: error });
      }
      await encoder.rows(pixels.data);
      onProgress?.((y + rows) / height);
      // Lets the page answer input and paint the progress between strips.
      await nextTask();
    }
    return await encoder.finish();
  };
  try {
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        timedOut = true;
        reject(new Error(PNG_FAILED));
      }, PNG_TIMEOUT_MS);
    });
    return await Promise.race([work(), deadline]);
  } finally {
    clearTimeout(timer);
    (encoder as EncoderWorker | null)?.stop();
    URL.revokeObjectURL(url);
  }
}
