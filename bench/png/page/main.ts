// The PNG export's stages on a page of their own, driven through `window.bench`:
// the 20-table picture rendered to PNG, timed stage by stage.

import { syntheticSchema } from "../../../ui/diagram/testSchema";
import { renderDiagramSvg } from "../../../ui/document/picture/svg";
import { renderPng } from "../../../ui/export/exportDocument";
import { PngStream } from "../../../ui/export/pngEncoder";
import { STRIP_OVERLAP, STRIP_ROWS } from "../../../ui/export/renderPng";

async function encodeWhole(pixels: ImageData): Promise<Uint8Array> {
  const stream = new PngStream(pixels.width, pixels.height);
  await stream.push(pixels.data);
  return stream.finish();
}

/** A 5 × 4 grid whose picture is 3,704 × 2,988, so 7,408 × 5,976 as PNG. */
function picture(): string {
  const schema = syntheticSchema(20);
  const rows = [0, 866, 1732, 2596];
  const tables = Object.fromEntries(
    schema.tables.map((t, i) => [t.name, [(i % 5) * 836, rows[Math.floor(i / 5)]] as [number, number]]),
  );
  return renderDiagramSvg(schema, tables, { theme: "light" });
}

/** Runs `work` and answers its time and the longest the page's thread did not answer meanwhile. */
async function watched<T>(work: () => Promise<T>): Promise<{ ms: number; stallMs: number; result: T }> {
  let last = performance.now();
  let stall = 0;
  const ticker = setInterval(() => {
    const now = performance.now();
    stall = Math.max(stall, now - last);
    last = now;
  }, 10);
  const at = performance.now();
  const result = await work();
  const ms = performance.now() - at;
  clearInterval(ticker);
  stall = Math.max(stall, performance.now() - last);
  return { ms, stallMs: stall, result };
}

/** A timer of consecutive stages, each recorded under its name. */
function laps() {
  const t: Record<string, number> = {};
  let at = performance.now();
  const lap = (name: string) => {
    const now = performance.now();
    t[name] = now - at;
    at = now;
  };
  return { t, lap };
}

/** The earlier way, stage by stage: the canvas's own PNG encoder on the page's thread. */
async function canvasEncoder(svg: string) {
  const { t, lap } = laps();
  const url = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
  const image = new Image();
  image.src = url;
  await image.decode();
  lap("decode");
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth * 2;
  canvas.height = image.naturalHeight * 2;
  const context = canvas.getContext("2d")!;
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  context.getImageData(0, 0, 1, 1);
  lap("draw");
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  const bytes = new Uint8Array(await blob!.arrayBuffer());
  lap("encode");
  URL.revokeObjectURL(url);
  return { t, canvas, context, bytes };
}

let before: Uint8Array | null = null;
let after: Uint8Array | null = null;

/** The earlier export, timed as a whole and by stage; then, outside that time, the request text the bridge sends. */
async function earlier() {
  const run = await watched(() => canvasEncoder(picture()));
  const { t, canvas, bytes } = run.result;
  before = bytes;
  const more = laps();
  const text = JSON.stringify({ id: 1, cmd: "write_bytes", args: { path: "/x", bytes: Array.from(bytes) } });
  more.lap("transfer");
  const { width, height } = canvas;
  // Its pixels are garbage now: let the web view drop them before the next run.
  canvas.width = canvas.height = 0;
  return {
    ms: run.ms,
    stallMs: run.stallMs,
    t: { ...t, ...more.t },
    width,
    height,
    size: bytes.length,
    requestChars: text.length,
  };
}

/** For comparison on the page's thread: the whole canvas read back at once, and encoded with PngStream. */
async function whole() {
  const { t, canvas, context } = await canvasEncoder(picture());
  const more = laps();
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  more.lap("read pixels");
  await encodeWhole(pixels);
  more.lap("PngStream encode");
  canvas.width = canvas.height = 0;
  return { draw: t.draw, ...more.t };
}

/** The export's strips on the page's thread, stage by stage: drawing, reading back, encoding. */
async function strips(willReadFrequently = false, overlap = STRIP_OVERLAP) {
  const run = await watched(async () => {
    const t: Record<string, number> = { decode: 0, draw: 0, read: 0, encode: 0, "longest strip": 0, "first strip": 0 };
    let at = performance.now();
    const url = URL.createObjectURL(new Blob([picture()], { type: "image/svg+xml" }));
    const image = new Image();
    image.src = url;
    await image.decode();
    t.decode = performance.now() - at;
    const width = image.naturalWidth * 2;
    const height = image.naturalHeight * 2;
    const stream = new PngStream(width, height);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = STRIP_ROWS + 2 * overlap;
    const context = canvas.getContext("2d", { willReadFrequently })!;
    for (let y = 0; y < height; y += STRIP_ROWS) {
      const start = (at = performance.now());
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.setTransform(1, 0, 0, 1, 0, overlap - y);
      context.drawImage(image, 0, 0, width, height);
      context.getImageData(0, 0, 1, 1);
      t.draw += performance.now() - at;
      at = performance.now();
      const rows = Math.min(STRIP_ROWS, height - y);
      const pixels = context.getImageData(0, overlap, width, rows).data;
      t.read += performance.now() - at;
      t["longest strip"] = Math.max(t["longest strip"]!, performance.now() - start);
      if (y === 0) t["first strip"] = performance.now() - start;
      at = performance.now();
      await stream.push(pixels);
      t.encode += performance.now() - at;
      await new Promise((r) => setTimeout(r, 0));
    }
    at = performance.now();
    const png = await stream.finish();
    t.encode += performance.now() - at;
    URL.revokeObjectURL(url);
    return { t, png };
  });
  after = run.result.png;
  return { ms: run.ms, stallMs: run.stallMs, t: run.result.t, size: run.result.png.length };
}

async function now() {
  const run = await watched(() =>
    renderPng(picture()).catch((error: Error) => {
      throw new Error(`renderPng failed: ${error.message} (${String(error.cause)})`);
    }),
  );
  after = run.result;
  return { ms: run.ms, stallMs: run.stallMs, size: run.result.length };
}

async function pixelsOf(png: Uint8Array): Promise<{ data: Uint8ClampedArray; width: number; height: number }> {
  const bitmap = await createImageBitmap(new Blob([png.slice()], { type: "image/png" }));
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext("2d")!;
  context.drawImage(bitmap, 0, 0);
  return { ...context.getImageData(0, 0, canvas.width, canvas.height), width: bitmap.width, height: bitmap.height };
}

/**
 * Whether the last two pictures, decoded again, have the same size and pixels;
 * where they differ, by how much at most and how many of the differing bytes
 * lie within 2 rows of a strip's edge.
 */
async function same() {
  const [a, b] = [await pixelsOf(before!), await pixelsOf(after!)];
  let differing = 0;
  let largest = 0;
  let nearEdge = 0;
  const stride = a.width * 4;
  for (let i = 0; i < a.data.length; i++) {
    if (a.data[i] === b.data[i]) continue;
    differing++;
    largest = Math.max(largest, Math.abs(a.data[i]! - b.data[i]!));
    const row = Math.floor(i / stride) % STRIP_ROWS;
    if (row < 2 || row >= STRIP_ROWS - 2) nearEdge++;
  }
  return { sameSize: a.width === b.width && a.height === b.height, differing, largest, nearEdge };
}

(window as unknown as { bench: unknown }).bench = { earlier, now, strips, same, whole };
