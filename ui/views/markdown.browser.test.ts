// The notes' Markdown renderer in a real browser engine (Debian's Chromium,
// headless), where its sanitiser runs on a real DOM: hostile notes stay
// text, and what the renderer made (links into a new window, titles, code
// classes, table alignment) survives the sanitiser. Skipped without Chromium.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const CHROMIUM = "/usr/bin/chromium";
/** Bundling, browser start and a page on a slow machine. */
const BROWSER_TIMEOUT_MS = 90_000;

let dir = "";
let browser: Browser;
let page: Page;

const render = (note: string) =>
  page.evaluate(
    (text) => (window as unknown as { markdown: { renderMarkdown(t: string): string } }).markdown.renderMarkdown(text),
    note,
  );

describe.skipIf(!existsSync(CHROMIUM))("renderMarkdown in Chromium", { timeout: BROWSER_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "quarvel-markdown-"));
    // The module as the page bundles it, exposed as window.markdown.
    await build({
      configFile: false,
      logLevel: "warn",
      build: {
        outDir: dir,
        emptyOutDir: false,
        minify: false,
        lib: {
          entry: fileURLToPath(new URL("./markdown.ts", import.meta.url)),
          formats: ["iife"],
          name: "markdown",
          fileName: () => "markdown.js",
        },
      },
    });
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu"],
    });
    page = await browser.newPage();
    await page.setContent("<!doctype html><html><body></body></html>");
    await page.addScriptTag({ content: readFileSync(join(dir, "markdown.js"), "utf8") });
  }, BROWSER_TIMEOUT_MS);
  afterAll(async () => {
    await browser?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it.each<[string, string, string]>([
    ["a raw script tag stays text", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    ["inline raw HTML stays text", 'a <b onclick="x()">b</b>', 'a &lt;b onclick="x()"&gt;b&lt;/b&gt;'],
    ["an image stays text", "![cat](https://example.com/cat.png)", "![cat](https://example.com/cat.png)"],
    ["a javascript link stays text", "[click](javascript:alert(1))", "[click](javascript:alert(1))"],
    ["a data link stays text", "[x](data:text/html,hi)", "[x](data:text/html,hi)"],
    ["a relative link stays text", "[x](settings/keys)", "[x](settings/keys)"],
    ["a bare address is not linked", "see https://example.com now", "see https://example.com now"],
    ["quotes are not made typographic", '"quoted" -- text...', '"quoted" -- text...'],
  ])("%s", async (_, note, text) => {
    const html = await render(note);
    expect(html).toContain(text);
    expect(html).not.toMatch(/<(script|img|b )|href=/i);
  });

  it.each<[string, string]>([
    [
      '[docs](https://example.com/a?b=1&c=2 "The docs")',
      '<a href="https://example.com/a?b=1&amp;c=2" title="The docs" target="_blank" rel="noopener noreferrer">docs</a>',
    ],
    [
      "[mail](MAILTO:ann@example.com)",
      '<a href="MAILTO:ann@example.com" target="_blank" rel="noopener noreferrer">mail</a>',
    ],
    ["<https://example.com/x>", '<a href="https://example.com/x" target="_blank" rel="noopener noreferrer">'],
  ])("links %s into a new window", async (note, html) => {
    expect(await render(note)).toContain(html);
  });

  it("keeps the renderer's own attributes that are no addresses", async () => {
    const html = await render("```sql\nselect 1\n```\n\n| a | b |\n|:-:|--:|\n| 1 | 2 |");
    expect(html).toContain('<code class="language-sql">select 1');
    expect(html).toMatch(/<th align="center">a<\/th>\s*<th align="right">b<\/th>/);
  });
});
