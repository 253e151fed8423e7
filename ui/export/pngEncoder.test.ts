import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { PngStream } from "./pngEncoder";

function chunks(png: Uint8Array): { type: string; data: Buffer; crcOk: boolean }[] {
  const buffer = Buffer.from(png);
  const out = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString("latin1", at + 4, at + 8);
    const data = buffer.subarray(at + 8, at + 8 + length);
    const crc = buffer.readUInt32BE(at + 8 + length);
    out.push({ type, data, crcOk: crc === crc32(buffer.subarray(at + 4, at + 8 + length)) });
    at += 12 + length;
  }
  return out;
}

function crc32(bytes: Uint8Array): number {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return ~c >>> 0;
}

/** The pixels of an 8-bit RGBA PNG, undoing any of the five row filters. */
function decode(png: Uint8Array): { width: number; height: number; rgba: Uint8Array } {
  const parts = chunks(png);
  const header = parts.find((p) => p.type === "IHDR")!.data;
  const [width, height] = [header.readUInt32BE(0), header.readUInt32BE(4)];
  const raw = inflateSync(Buffer.concat(parts.filter((p) => p.type === "IDAT").map((p) => p.data)));
  const stride = width * 4;
  expect(raw.length).toBe(height * (stride + 1));
  const rgba = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]!;
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i]!;
      const a = i >= 4 ? rgba[y * stride + i - 4]! : 0;
      const b = y > 0 ? rgba[(y - 1) * stride + i]! : 0;
      const c = i >= 4 && y > 0 ? rgba[(y - 1) * stride + i - 4]! : 0;
      const p = a + b - c;
      const paeth =
        Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c)
          ? a
          : Math.abs(p - b) <= Math.abs(p - c)
            ? b
            : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter]!;
      rgba[y * stride + i] = (x + predicted) & 0xff;
    }
  }
  return { width, height, rgba };
}

describe("PngStream", () => {
  // Byte values that wrap when a row is taken from the one above.
  const picture = (width: number, height: number) =>
    new Uint8ClampedArray(width * height * 4).map((_, i) => (i * 37 + ((i / (width * 4)) | 0) * 101) % 256);

  it.each([
    { name: "all rows at once", width: 3, height: 5, pushes: [5] },
    { name: "one row at a time", width: 3, height: 5, pushes: [1, 1, 1, 1, 1] },
    { name: "uneven strips", width: 7, height: 300, pushes: [256, 40, 4] },
    { name: "a single pixel", width: 1, height: 1, pushes: [1] },
    { name: "strips not aligned to 32-bit words", width: 3, height: 4, pushes: [2, 2], misaligned: true },
  ])("gives back every pixel when rows come as $name", async ({ width, height, pushes, misaligned }) => {
    const rgba = picture(width, height);
    const stream = new PngStream(width, height);
    let row = 0;
    for (const rows of pushes) {
      // Each strip in its own buffer, as strips come from the page.
      const strip = rgba.slice(row * width * 4, (row + rows) * width * 4);
      if (misaligned) {
        const shifted = new Uint8Array(strip.length + 1);
        shifted.set(strip, 1);
        await stream.push(shifted.subarray(1));
      } else await stream.push(strip);
      row += rows;
    }
    const png = await stream.finish();
    expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const parts = chunks(png);
    expect(parts.map((p) => p.type)).toEqual(["IHDR", "IDAT", "IEND"]);
    expect(parts.every((p) => p.crcOk)).toBe(true);
    expect([...parts[0]!.data.subarray(8)]).toEqual([8, 6, 0, 0, 0]);
    const decoded = decode(png);
    expect([decoded.width, decoded.height]).toEqual([width, height]);
    expect(decoded.rgba).toEqual(new Uint8Array(rgba.buffer));
  });

  it("refuses rows that do not fit the picture, and a file with rows missing", async () => {
    const stream = new PngStream(2, 2);
    await expect(stream.push(new Uint8Array(12))).rejects.toThrow(/12 bytes of pixels do not fit rows of 2 pixels/);
    await expect(stream.push(new Uint8Array(24))).rejects.toThrow(/2 rows left/);
    await stream.push(new Uint8Array(8));
    await expect(stream.finish()).rejects.toThrow("1 of 2 rows were given");
    expect(() => new PngStream(0, 3)).toThrow("a PNG cannot be 0 × 3");
  });
});
