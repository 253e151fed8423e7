// Names within a server's limit on their length.

/** The longest name a server keeps, in bytes of UTF-8 or in characters. */
export interface NameLimit {
  max: number;
  bytes: boolean;
}

function nameSize(text: string, bytes: boolean): number {
  return bytes ? new TextEncoder().encode(text).length : [...text].length;
}

/** The text's longest start within `size`, never splitting a character. */
function nameStart(text: string, size: number, bytes: boolean): string {
  let out = "";
  for (const ch of text) {
    if (nameSize(out + ch, bytes) > size) break;
    out += ch;
  }
  return out;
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
