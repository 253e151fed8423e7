// @vitest-environment happy-dom
// The HTML design document in a real browser engine (Debian's Chromium,
// headless): hostile names, notes and pictures run no script and load
// nothing; the page's own script rebuilds pictures, filters the navigation
// and talks to the window that embeds it. Skipped without Chromium.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Frame, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parseDbml } from "../dbml";
import { defaultSidecar, idMap, type Sidecar } from "../dbml/sidecar";
import { buildDesignDoc } from "./designDoc";
import { designDocHtml, renderDesignDocHtml } from "./designDocHtml";
import { escapeHtml } from "../views/markdown";

const CHROMIUM = "/usr/bin/chromium";
const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];
/** Browser start and a few page loads on a slow machine. */
const BROWSER_TIMEOUT_MS = 60_000;

let server: Server;
const hits: string[] = [];
let origin = "";
let dir = "";
let context: BrowserContext;
let noScript: BrowserContext;
const requests: string[] = [];

async function browser(javaScriptEnabled: boolean): Promise<BrowserContext> {
  const ctx = await chromium.launchPersistentContext(mkdtempSync(join(dir, "profile-")), {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    javaScriptEnabled,
    viewport: { width: 1200, height: 700 },
  });
  ctx.on("request", (r) => {
    if (!/^(file|about|data):/.test(r.url())) requests.push(r.url());
  });
  return ctx;
}

function hostilePage(): string {
  const bait = `${origin}/bait`;
  const text = `
Table users [note: '<script>window.pwned = 1</script><img src="${bait}/img" onerror="window.pwned = 2">'] {
  id int [pk, note: '![x](${bait}/md-image) [y](javascript:window.pwned=3) <iframe src="${bait}/frame"></iframe>']
  email varchar(10) [note: 'Contact [site](https://example.com)']
}
Table "<svg onload=window.pwned=4>" [note: 'Second table about invoices'] {
  id int [pk]
  user_id int [ref: > users.id]
}
Table orphan {
  id int
}
TableGroup "<b onmouseover=window.pwned=5>g</b>" {
  users
  "<svg onload=window.pwned=4>"
}
`;
  const { schema } = parseDbml(text);
  const sidecar: Sidecar = {
    ...defaultSidecar(),
    tables: idMap([
      ["users", [0, 0]],
      ["orphan", [0, 400]],
    ]),
    doc: { title: `</title><script src="${bait}/title"></script>` },
  };
  const html = designDocHtml({
    lastGoodSchema: schema,
    sidecar,
    diagnostics: [{ code: "QVL001", severity: "warning", message: "<script>window.pwned=6</script>", table: "users" }],
  });
  // One more picture made by hand, full of what the copier must drop.
  const evil = [
    '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10">',
    `<style>@import url(${bait}/css);</style>`,
    "<style>.ok { fill: #123456 }</style>",
    '<defs><clipPath id="x"><rect width="5" height="5"/></clipPath></defs>',
    `<rect id="keep" clip-path="url(#x)" fill="url( #x)" stroke="url(${bait}/paint)" onclick="window.pwned=7"/>`,
    `<image href="${bait}/image" xlink:href="${bait}/ximage"/>`,
    `<foreignObject><img xmlns="http://www.w3.org/1999/xhtml" src="${bait}/fo"/></foreignObject>`,
    "<script>window.pwned = 8</script>",
    `<a href="javascript:window.pwned=9"><text>link</text></a>`,
    "<g><text>orphan</text><rect width='1' height='1'/></g>",
    "<!-- comment -->",
    "</svg>",
  ].join("");
  return html.replace(
    "</main>",
    `<div id="evil" class="diagram" data-svg="${escapeHtml(encodeURIComponent(evil))}"></div>\n<div id="broken" class="diagram" data-svg="%3Cnot-svg%2F%3E"></div>\n</main>`,
  );
}

function save(name: string, html: string): string {
  const file = join(dir, name);
  writeFileSync(file, html);
  return `file://${file}`;
}

async function pwned(target: Page | Frame): Promise<unknown> {
  return target.evaluate(() => (window as unknown as { pwned?: unknown }).pwned);
}

const available = existsSync(CHROMIUM);

describe.skipIf(!available)("the design document in Chromium", { timeout: BROWSER_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "quarvel-doc-"));
    server = createServer((req, res) => {
      hits.push(req.url ?? "");
      res.end("bait");
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    context = await browser(true);
    noScript = await browser(false);
  }, BROWSER_TIMEOUT_MS);

  afterAll(async () => {
    await context?.close();
    await noScript?.close();
    await new Promise((resolve) => server?.close(resolve));
    if (dir) rmSync(dir, { recursive: true, force: true });
    expect(hits).toEqual([]);
    expect(requests).toEqual([]);
  });

  it("loads a hostile document without running injected script or loading anything", async () => {
    const page = await context.newPage();
    const dialogs: string[] = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await page.goto(save("hostile.html", hostilePage()));
    await page.waitForFunction(() => document.querySelectorAll("[data-svg]").length === 0);
    for (const selector of ["nav li a", "section.table-definition h2 a"]) {
      for (const element of await page.locator(selector).all()) await element.hover();
    }
    expect(await pwned(page)).toBeUndefined();
    expect(dialogs).toEqual([]);
    expect(await page.title()).toContain("</title><script");
    expect(await page.locator("a[target=_blank]").getAttribute("href")).toBe("https://example.com");
    expect(hits).toEqual([]);
    expect(requests).toEqual([]);
    await page.close();
  });

  it("rebuilds pictures through the allow-list, with ids of their own", async () => {
    const page = await context.newPage();
    await page.goto(save("pictures.html", hostilePage()));
    await page.waitForFunction(() => document.querySelectorAll("[data-svg]").length === 0);
    const evil = await page.evaluate(() => {
      const root = document.querySelector("#evil svg")!;
      const pictures = [...document.querySelectorAll(".diagram")];
      const rect = root.querySelector("rect[id]")!;
      return {
        picture: pictures.indexOf(document.querySelector("#evil")!) + 1,
        tags: [...root.querySelectorAll("*")].map((e) => e.localName),
        styles: [...root.querySelectorAll("style")].map((s) => s.textContent),
        rect: Object.fromEntries([...rect.attributes].map((a) => [a.name, a.value])),
        clip: root.querySelector("clipPath")!.id,
        orphan: root.querySelector("g")!.getAttribute("data-table"),
        broken: document.querySelector("#broken")!.childNodes.length,
      };
    });
    const n = evil.picture;
    expect(evil.tags).toEqual(["style", "defs", "clipPath", "rect", "rect", "a", "text", "g", "text", "rect"]);
    expect(evil.styles).toEqual([".ok { fill: #123456 }"]);
    expect(evil.rect).toEqual({ id: `er-${n}-keep`, "clip-path": `url(#er-${n}-x)`, fill: `url(#er-${n}-x)` });
    expect(evil.clip).toBe(`er-${n}-x`);
    expect(evil.orphan).toBe("orphan");
    expect(evil.broken).toBe(0);
    // The generated pictures keep their markers, each picture its own.
    const markers = await page.evaluate(() =>
      [...document.querySelectorAll(".diagram path[marker-end]")].map((p) => p.getAttribute("marker-end")),
    );
    expect(markers).toEqual(["url(#er-1-crow-zero-one)", "url(#er-2-crow-zero-one)"]);
    await page.close();
  });

  it("filters the navigation by table id and description", async () => {
    const page = await context.newPage();
    await page.goto(save("search.html", hostilePage()));
    const visible = () =>
      page.evaluate(() => ({
        items: [...document.querySelectorAll("nav li[data-search]")]
          .filter((li) => !(li as HTMLElement).hidden)
          .map((li) => li.textContent),
        groups: [...document.querySelectorAll("nav [data-nav-group]")]
          .filter((g) => !(g as HTMLElement).hidden)
          .map((g) => g.querySelector("h3")!.textContent),
      }));
    await page.fill("#search", "INVOICES");
    expect(await visible()).toEqual({
      items: ["<svg onload=window.pwned=4>"],
      groups: ["<b onmouseover=window.pwned=5>g</b>"],
    });
    await page.fill("#search", "orph");
    expect(await visible()).toEqual({ items: ["orphan"], groups: ["未分類"] });
    await page.fill("#search", "");
    expect((await visible()).items).toHaveLength(3);
    await page.close();
  });

  it("reaches a table with a blank and non-ASCII characters by a plain fragment link without script", async () => {
    const { schema } = parseDbml(
      `Table "売上 明細" {\n  id int\n}\n${Array.from({ length: 30 }, (_, i) => `Table t${i} {\n  id int\n}`).join("\n")}`,
    );
    const html = renderDesignDocHtml(buildDesignDoc(schema, defaultSidecar(), { generatedAt: "2024-01-01T00:00:00Z" }));
    const page = await noScript.newPage();
    await page.goto(save("fragment.html", html));
    await page.locator("#tables a[data-table='売上 明細']").click();
    expect(await page.evaluate(() => document.querySelector(":target")?.id)).toBe(
      "table-%E5%A3%B2%E4%B8%8A%20%E6%98%8E%E7%B4%B0",
    );
    await page.close();
  });

  describe("inside a sandboxed frame", () => {
    async function framed(): Promise<{ page: Page; frame: Frame }> {
      const page = await context.newPage();
      const other =
        '<script>addEventListener("message", (e) => { if (e.data === "forge") parent.frames[0].postMessage({ type: "quarvel:reveal", table: "orphan" }, "*"); });</script>';
      await page.goto(
        save(
          "parent.html",
          `<!doctype html><body><script>window.got = []; addEventListener("message", (e) => got.push(e.data));</script>` +
            `<iframe id="doc" sandbox="allow-scripts" style="width:1000px;height:500px" srcdoc="${escapeHtml(hostilePage())}"></iframe>` +
            `<iframe id="other" sandbox="allow-scripts" srcdoc="${escapeHtml(other)}"></iframe></body>`,
        ),
      );
      const frame = (await (await page.$("#doc"))!.contentFrame())!;
      await frame.waitForFunction(() => document.querySelectorAll("[data-svg]").length === 0);
      return { page, frame };
    }

    const scrollOf = (frame: Frame) => frame.evaluate(() => window.scrollY);
    const sectionTop = (frame: Frame, id: string) =>
      frame.evaluate(
        (t) => document.querySelector(`section[id="table-${encodeURIComponent(t)}"]`)!.getBoundingClientRect().top,
        id,
      );

    it("selects a table in the parent on a click of its link or its card, and stays put otherwise", async () => {
      const { page, frame } = await framed();
      const pages = page.context().pages().length;
      await frame.locator("#tables a[data-table=orphan]").click();
      await frame.locator(".diagram g[data-table=users]").first().click();
      await frame.locator("nav a[href='#relations']").click();
      await frame.locator("a[target=_blank]").click();
      expect(await page.evaluate(() => (window as unknown as { got: unknown[] }).got)).toEqual([
        { type: "quarvel:select", table: "orphan" },
        { type: "quarvel:select", table: "users" },
      ]);
      expect(frame.url()).toBe("about:srcdoc");
      expect(page.context().pages()).toHaveLength(pages);
      expect(await pwned(frame)).toBeUndefined();
      await page.close();
    });

    it("obeys a reveal from its parent only", async () => {
      const { page, frame } = await framed();
      const other = (await (await page.$("#other"))!.contentFrame())!;
      await other.evaluate(() => window.postMessage("forge", "*"));
      await page.evaluate(() =>
        (document.getElementById("doc") as HTMLIFrameElement).contentWindow!.postMessage(
          { type: "quarvel:reveal", table: 7 },
          "*",
        ),
      );
      await page.waitForTimeout(200);
      expect(await scrollOf(frame)).toBe(0);
      await page.evaluate(() =>
        (document.getElementById("doc") as HTMLIFrameElement).contentWindow!.postMessage(
          { type: "quarvel:reveal", table: "orphan" },
          "*",
        ),
      );
      await frame.waitForFunction(() => window.scrollY > 0);
      expect(Math.abs(await sectionTop(frame, "orphan"))).toBeLessThan(30);
      await page.close();
    });
  });
});
