import { describe, expect, it } from "vitest";
import { errorText } from "./errorText";

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["a plain string", "boom", "boom"],
    ["the core's error object", { kind: "Io", message: "No such file" }, "No such file"],
    ["an exception", new Error("broken"), "broken"],
    ["a numeric message", { message: 42 }, "42"],
    ["a null message", { message: null }, "null"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["an object without message", { kind: "Io" }, "[object Object]"],
    ["an object without a text form", Object.create(null), "[object Object]"],
    [
      "a message that has no text form",
      {
        message: {
          toString: () => {
            throw new Error("no");
          },
        },
      },
      "[object Object]",
    ],
  ])("%s", (_name, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
