// The one rule by which the page turns a rejection or exception into the text it shows.

/** `message` of an object that has one, as text; otherwise the value as text. */
export function errorText(error: unknown): string {
  const value = typeof error === "object" && error !== null && "message" in error ? error.message : error;
  try {
    return String(value);
  } catch {
    // An object without a text form (no prototype, a throwing toString) must not break the error display.
    return Object.prototype.toString.call(value);
  }
}
