// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { escapeHtml, renderMarkdown } from "./markdown";

describe("renderMarkdown", () => {
  it.each<[string, string, string]>([
    ["a raw script tag stays text", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    ["inline raw HTML stays text", 'a <b onclick="x()">b</b>', 'a &lt;b onclick="x()"&gt;b&lt;/b&gt;'],
    ["an image stays text", "![cat](https://example.com/cat.png)", "![cat](https://example.com/cat.png)"],
    ["a javascript link stays text", "[click](javascript:alert(1))", "[click](javascript:alert(1))"],
    ["a data link stays text", "[x](data:text/html,hi)", "[x](data:text/html,hi)"],
    ["a bare address is not linked", "see https://example.com now", "see https://example.com now"],
    ["quotes are not made typographic", '"quoted" -- text...', '"quoted" -- text...'],
  ])("%s", (_, note, text) => {
    const html = renderMarkdown(note);
    expect(html).toContain(text);
    expect(html).not.toMatch(/<(script|img|b )|href="(javascript|data)/i);
  });

  it.each([
    [
      "https://example.com/a?b=1&c=2",
      '<a href="https://example.com/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">docs</a>',
    ],
    ["MAILTO:ann@example.com", '<a href="MAILTO:ann@example.com" target="_blank" rel="noopener noreferrer">docs</a>'],
  ])("links %s into a new window", (target, html) => {
    expect(renderMarkdown(`[docs](${target})`)).toContain(html);
  });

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
