// Names within a server's limit on their length.

/** The longest name a server keeps, in bytes of UTF-8 or in characters. */
export interface NameLimit {
  max: number;
  bytes: boolean;
}

/** Whether the character at unit i takes two units. */
function isPair(text: string, i: number): boolean {
  const c = text.charCodeAt(i);
  const next = text.charCodeAt(i + 1);
  return c >= 0xd800 && c < 0xdc00 && next >= 0xdc00 && next < 0xe000;
}

/** The size of the character at unit i: in UTF-8 bytes (a lone surrogate as U+FFFD's three, as an encoder writes it) or 1. */
function charSize(text: string, i: number, bytes: boolean): number {
  if (!bytes) return 1;
  const c = text.charCodeAt(i);
  return c < 0x80 ? 1 : c < 0x800 ? 2 : isPair(text, i) ? 4 : 3;
}

// Counted in place, without an encoder or a copy: names are made for every key of a schema.
function nameSize(text: string, bytes: boolean): number {
  let size = 0;
  for (let i = 0; i < text.length; i += isPair(text, i) ? 2 : 1) size += charSize(text, i, bytes);
  return size;
}

/** The text's longest start within `size`, never splitting a character. */
function nameStart(text: string, size: number, bytes: boolean): string {
  let used = 0;
  let i = 0;
  while (i < text.length) {
    used += charSize(text, i, bytes);
    if (used > size) break;
    i += isPair(text, i) ? 2 : 1;
  }
  return i === text.length ? text : text.slice(0, i);
}

/**
 * A name made of a table's name and a suffix ("users" and "email_key"),
 * within the limit: the table's part is cut short first, as PostgreSQL cuts
 * it when it names a key itself, so that a generated name is the one the
 * server gives.
 */
export function fitName(table: string, suffix: string, limit: NameLimit | undefined): string {
  const whole = `${table}_${suffix}`;
  if (!limit || nameSize(whole, limit.bytes) <= limit.max) return whole;
  const room = limit.max - nameSize(suffix, limit.bytes) - 1;
  return room > 0 ? `${nameStart(table, room, limit.bytes)}_${suffix}` : nameStart(whole, limit.max, limit.bytes);
}

/**
 * The name PostgreSQL makes for a key, exclusion or reference it names
 * itself: the table's name, the columns' names joined by "_" (those that
 * start within 64 bytes), and the label, the longer of the first two cut a
 * byte at a time until the whole fits, each then at a character's end. Past
 * the table's part its columns are cut too, which `fitName` never does.
 */
export function serverObjectName(table: string, columns: readonly string[], label: string, limit: NameLimit): string {
  const size = (text: string) => nameSize(text, limit.bytes);
  // The server keeps no name longer than its limit, the table's included.
  const name1 = nameStart(table, limit.max, limit.bytes);
  let name2: string | undefined;
  for (const column of columns) {
    name2 = name2 === undefined ? "" : `${name2}_`;
    name2 += nameStart(column, limit.max, limit.bytes);
    if (size(name2) > limit.max) break;
  }
  const room = limit.max - (name2 !== undefined ? 1 : 0) - size(label) - 1;
  let n1 = size(name1);
  let n2 = name2 !== undefined ? size(name2) : 0;
  while (n1 + n2 > room) {
    if (n1 > n2) n1--;
    else n2--;
  }
  const parts = [nameStart(name1, n1, limit.bytes)];
  if (name2 !== undefined) parts.push(nameStart(name2, n2, limit.bytes));
  return [...parts, label].join("_");
}
