// PNG encoding of canvas pixels with the web view's own zlib (CompressionStream),
// fed row strips as they are drawn, so a large picture is never held twice and
// the encoding can run in a worker while the page draws the next strip.

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
/** Row filter "Up": each byte less the one above it, which turns the picture's flat areas into zeros. */
const FILTER_UP = 2;

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(parts: Uint8Array[]): number {
  let c = 0xffffffff;
  for (const part of parts) for (let i = 0; i < part.length; i++) c = crcTable[(c ^ part[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  const name = new Uint8Array([...type].map((ch) => ch.charCodeAt(0)));
  out.set(name, 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32([name, data]));
  return out;
}

/**
 * A PNG (8-bit RGBA, no interlace) of unpremultiplied RGBA pixels, as a canvas
 * gives them, written top to bottom: `push` takes whole rows in any grouping,
 * `finish` answers the file once every row has come.
 */
export class PngStream {
  readonly #stride: number;
  readonly #compressor = new CompressionStream("deflate");
  readonly #writer: WritableStreamDefaultWriter<BufferSource>;
  readonly #compressed: Promise<ArrayBuffer>;
  #previous: Uint32Array;
  #rows = 0;

  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1)
      throw new Error(`a PNG cannot be ${width} × ${height}`);
    this.#stride = width * 4;
    // The row above the first is taken as zeros.
    this.#previous = new Uint32Array(width);
    this.#writer = this.#compressor.writable.getWriter();
    this.#compressed = new Response(this.#compressor.readable).arrayBuffer();
    // A failed stream rejects here too; `finish` reports it.
    this.#compressed.catch(() => undefined);
  }

  /** Rows `rgba` (a whole number of them) after those pushed before. */
  async push(pixels: Uint8Array | Uint8ClampedArray): Promise<void> {
    const stride = this.#stride;
    const rows = pixels.length / stride;
    if (!Number.isInteger(rows) || this.#rows + rows > this.height)
      throw new Error(
        `${pixels.length} bytes of pixels do not fit rows of ${this.width} pixels, ${this.height - this.#rows} rows left`,
      );
    // Read as 32-bit words; a strip not aligned to them is copied first.
    const aligned = pixels.byteOffset % 4 === 0 ? pixels : pixels.slice();
    const words = new Uint32Array(aligned.buffer, aligned.byteOffset, aligned.length / 4);
    const out = new Uint8Array(rows * (stride + 1));
    const filtered = new Uint32Array(stride / 4);
    const filteredBytes = new Uint8Array(filtered.buffer);
    let above = this.#previous;
    for (let r = 0; r < rows; r++) {
      const row = words.subarray((r * stride) / 4, ((r + 1) * stride) / 4);
      // Four bytes at a time, each less the byte above it modulo 256, no borrow crossing bytes.
      for (let i = 0; i < row.length; i++) {
        const a = row[i]!;
        const b = above[i]!;
        filtered[i] = ((a | 0x80808080) - (b & 0x7f7f7f7f)) ^ ((a ^ ~b) & 0x80808080);
      }
      const at = r * (stride + 1);
      out[at] = FILTER_UP;
      out.set(filteredBytes, at + 1);
      above = row;
    }
    // The caller may reuse its buffer.
    this.#previous = above.slice();
    this.#rows += rows;
    await this.#writer.write(out);
  }

  async finish(): Promise<Uint8Array> {
    if (this.#rows !== this.height) throw new Error(`${this.#rows} of ${this.height} rows were given`);
    await this.#writer.close();
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, this.width);
    view.setUint32(4, this.height);
    header.set([8, 6, 0, 0, 0], 8);
    const parts = [
      new Uint8Array(SIGNATURE),
      chunk("IHDR", header),
      chunk("IDAT", new Uint8Array(await this.#compressed)),
      chunk("IEND", new Uint8Array()),
    ];
    const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
    let at = 0;
    for (const part of parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }

  /** Gives up: the compressor is dropped without a file. */
  abort(reason: unknown): void {
    this.#writer.abort(reason).catch(() => undefined);
  }
}
