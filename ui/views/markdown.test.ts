// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { escapeHtml, renderMarkdown } from "./markdown";

// What the sanitiser keeps and drops is tested in a real browser engine
// (markdown.browser.test.ts): the DOM stand-in here sanitises differently.
describe("renderMarkdown", () => {
  it("renders tables, strikethrough and single line breaks", () => {
    const html = renderMarkdown("one\ntwo ~~gone~~\n\n| a | b |\n|---|---|\n| 1 | 2 |");
    expect(html).toContain("one<br>two <del>gone</del>");
    expect(html).toMatch(/<table>[\s\S]*<td>1<\/td>[\s\S]*<\/table>/);
  });
});

describe("escapeHtml", () => {
  it("escapes the five characters and replaces lone surrogates", () => {
    expect(escapeHtml(`<a href="x">'&'</a>\ud800`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;\ufffd");
  });
});
