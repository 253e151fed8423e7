// Pairing items by key: an index of a list's keys (each key's first place and
// the next place of each), kept with its list as lists never change, and the
// walk that pairs a new list's keys through a kept index.

interface KeyLookup {
  get(key: string): number | undefined;
  has(key: string): boolean;
  readonly size: number;
}

/** The first place of each key, and after each place the next of its key (-1 for none). */
export interface KeyIndex {
  first: KeyLookup;
  next: Int32Array;
  /** Whether no key is given twice. */
  unique: boolean;
}

export function keyIndex(keys: readonly string[]): KeyIndex {
  const first = new Map<string, number>();
  const next = new Int32Array(keys.length);
  let unique = true;
  for (let j = keys.length - 1; j >= 0; j--) {
    const later = first.get(keys[j]);
    next[j] = later ?? -1;
    if (later !== undefined) unique = false;
    first.set(keys[j], j);
  }
  return { first, next, unique };
}

/**
 * The index of `keys`, which differ from `baseKeys` (indexed by `base`) only at the places
 * `changed`: only the chains of the keys those places leave or take are made
 * again, so a few moved references cost no index of them all.
 */
export function patchedKeyIndex(
  base: KeyIndex,
  baseKeys: readonly string[],
  keys: readonly string[],
  changed: readonly number[],
): KeyIndex {
  const moved = new Set(changed);
  const affected = new Set<string>();
  for (const k of changed) affected.add(baseKeys[k]).add(keys[k]);
  const next = base.next.slice();
  /** The first place of each affected key, -1 for none left. */
  const heads = new Map<string, number>();
  let size = base.first.size;
  for (const key of affected) {
    const places: number[] = [];
    for (let p = base.first.get(key) ?? -1; p >= 0; p = base.next[p]) if (!moved.has(p)) places.push(p);
    for (const p of changed) if (keys[p] === key) places.push(p);
    places.sort((x, y) => x - y);
    for (let i = 0; i < places.length; i++) next[places[i]] = i + 1 < places.length ? places[i + 1] : -1;
    heads.set(key, places.length > 0 ? places[0] : -1);
    if (base.first.has(key)) size--;
    if (places.length > 0) size++;
  }
  const get = (key: string) => {
    const head = heads.get(key);
    return head === undefined ? base.first.get(key) : head < 0 ? undefined : head;
  };
  const first: KeyLookup = { get, has: (key) => get(key) !== undefined, size };
  return { first, next, unique: size === keys.length };
}

export const NO_INDEX: KeyIndex = { first: new Map(), next: new Int32Array(0), unique: true };

/**
 * Each before item's partner (one more than its place, else 0), found by
 * walking the after keys through the before list's kept index: the n-th
 * after item of a key takes the n-th before item of that key, or of the key
 * a decision renames to it. These are the pairs a walk of the before items
 * through an index of the after keys makes.
 */
export function partnersByAfterWalk(
  beforeKeys: readonly string[],
  afterKeys: readonly string[],
  targets: ReadonlyMap<string, string>,
): Int32Array {
  const { first, next, unique } = keptKeyIndex(beforeKeys);
  const sources = new Map<string, string>();
  for (const [from, to] of targets) sources.set(to, from);
  // At each key's first place, the next of its before items to take: -1 the first, -2 none left.
  const cursor = new Int32Array(beforeKeys.length).fill(-1);
  const partner = new Int32Array(beforeKeys.length);
  // Most items keep their order: with each key given once, the place after the last partner is
  // tried before the index, which would hash each of the new list's keys.
  const guess = unique && targets.size === 0;
  let place = 0;
  for (let j = 0; j < afterKeys.length; j++) {
    if (guess && place < beforeKeys.length && cursor[place] === -1 && beforeKeys[place] === afterKeys[j]) {
      cursor[place] = -2;
      partner[place++] = j + 1;
      continue;
    }
    let source = afterKeys[j];
    if (targets.size > 0) {
      const from = sources.get(source);
      if (from !== undefined) source = from;
      // The before items of this key are renamed to another.
      else if (targets.has(source)) continue;
    }
    const head = first.get(source);
    if (head === undefined) continue;
    const i = cursor[head] === -1 ? head : cursor[head];
    if (i < 0) continue;
    cursor[head] = next[i] < 0 ? -2 : next[i];
    partner[i] = j + 1;
    place = i + 1;
  }
  return partner;
}

/** The index of a list of keys kept with its list (the tables' ids, the references' keys), made once. */
export function keptKeyIndex(keys: readonly string[]): KeyIndex {
  let index = keyIndexes.get(keys);
  if (!index) keyIndexes.set(keys, (index = keyIndex(keys)));
  return index;
}

const keyIndexes = new WeakMap<readonly string[], KeyIndex>();

/** Whether the index of a list of keys is kept already. */
export function hasKeptIndex(keys: readonly string[]): boolean {
  return keyIndexes.has(keys);
}

/** Keeps an index made otherwise (patched from another list's) with its list of keys. */
export function keepKeyIndex(keys: readonly string[], index: KeyIndex): void {
  keyIndexes.set(keys, index);
}
