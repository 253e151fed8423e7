import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { docPageScript } from "./docPageScript";

describe("the design document's script and the app's content-security policy", () => {
  it("admits exactly this script by its hash besides the app's own files", () => {
    const source = readFileSync(join(__dirname, "../../src/platform/webview_host.cpp"), "utf8");
    const policy = /kPagePolicy =\s*((?:"[^"]*"\s*)+);/.exec(source)![1]!.replace(/"\s*"/g, "").replace(/"/g, "");
    const scripts = /script-src ([^;]*);/.exec(policy)![1]!.split(" ");
    const hash = createHash("sha256").update(docPageScript, "utf8").digest("base64");
    expect(scripts).toEqual(["'self'", `'sha256-${hash}'`]);
  });

  it("holds no address and nothing that would end its script element", () => {
    expect(docPageScript).not.toMatch(/https?:\/\/|<\/script/i);
  });
});
