// Reads pixels of the window as drawn: a WebDriver screenshot, decoded by the
// page itself (so no image library is needed here).
import type { QuarvelApp } from "./app";

/** A box in CSS pixels of the page, as getBoundingClientRect gives it. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One box's pixels: rows of [r, g, b], whole pixels inside the box. */
export type Pixels = [number, number, number][][];

/**
 * Takes one screenshot, once the page has drawn what it shows now (a change
 * made by a script is painted in a later frame), and returns the pixels
 * inside each box.
 */
export async function screenshotPixels(app: QuarvelApp, rects: Rect[]): Promise<Pixels[]> {
  await app.session.executeAsync(
    `const done = arguments[0];
     requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`,
  );
  const png = (await app.session.screenshot()).toString("base64");
  return app.session.executeAsync<Pixels[]>(
    `const [png, rects, done] = arguments;
     const image = new Image();
     image.onload = () => {
       const canvas = document.createElement("canvas");
       canvas.width = image.width;
       canvas.height = image.height;
       const g = canvas.getContext("2d", { willReadFrequently: true });
       g.drawImage(image, 0, 0);
       done(rects.map((r) => {
         const x = Math.ceil(r.x), y = Math.ceil(r.y);
         const w = Math.max(0, Math.floor(r.x + r.width) - x), h = Math.max(0, Math.floor(r.y + r.height) - y);
         if (w === 0 || h === 0) return [];
         const data = g.getImageData(x, y, w, h).data;
         const rows = [];
         for (let j = 0; j < h; j++) {
           const row = [];
           for (let i = 0; i < w; i++) {
             const k = (j * w + i) * 4;
             row.push([data[k], data[k + 1], data[k + 2]]);
           }
           rows.push(row);
         }
         return rows;
       }));
     };
     image.onerror = () => done([]);
     image.src = "data:image/png;base64," + png;`,
    png,
    rects,
  );
}

/** How far apart two colours are: the sum of their channels' differences. */
export function colourDistance(a: readonly number[], b: readonly number[]): number {
  return Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);
}

/** The colour most pixels of the box have: its background. */
export function backgroundOf(pixels: Pixels): [number, number, number] {
  const seen = new Map<string, number>();
  for (const row of pixels) for (const p of row) seen.set(p.join(), (seen.get(p.join()) ?? 0) + 1);
  const [top] = [...seen.entries()].sort((a, b) => b[1] - a[1])[0];
  return top.split(",").map(Number) as [number, number, number];
}

/**
 * The columns and rows of the box that hold ink: pixels that stand out from
 * the background by more than `threshold`. Empty when nothing is drawn.
 */
export function inkExtent(pixels: Pixels, threshold = 90): { columns: number; rows: number } {
  if (pixels.length === 0) return { columns: 0, rows: 0 };
  const background = backgroundOf(pixels);
  const columns = new Set<number>();
  const rows = new Set<number>();
  pixels.forEach((row, j) =>
    row.forEach((p, i) => {
      if (colourDistance(p, background) > threshold) {
        columns.add(i);
        rows.add(j);
      }
    }),
  );
  return { columns: columns.size, rows: rows.size };
}
