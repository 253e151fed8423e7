// Notes written in the DBML, rendered as Markdown for the design document,
// the update dialog and the AI panel. Raw HTML, images and links other than
// web and mail addresses stay text, and the output is sanitised again before
// it is used anywhere.

import DOMPurify from "dompurify";
import { Marked, type Tokens } from "marked";

const htmlEscapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text with lone surrogates (which no file encoding can hold) replaced by U+FFFD. */
export function wellFormed(text: string): string {
  return text.replace(loneSurrogate, "\uFFFD");
}

/** Text as HTML text. */
export function escapeHtml(text: string): string {
  return wellFormed(text).replace(/[&<>"']/g, (c) => htmlEscapes[c]!);
}

const linkTarget = /^(?:https?:|mailto:)/i;

/** Whether a link may lead there: web and mail addresses only. */
export function isLinkTarget(href: string): boolean {
  return linkTarget.test(href.trim());
}

/** The one configured Markdown renderer of the notes. */
export const noteMarkdown = new Marked({
  async: false,
  gfm: true,
  breaks: true,
  tokenizer: {
    // No linking of bare addresses; <https://…> still links.
    url: () => undefined,
  },
  renderer: {
    html(token: Tokens.HTML | Tokens.Tag): string {
      const text = escapeHtml(token.text);
      return "block" in token && token.block ? `<p>${text}</p>\n` : text;
    },
    image(token: Tokens.Image): string {
      return escapeHtml(token.raw);
    },
    link(token: Tokens.Link): string {
      if (!isLinkTarget(token.href)) return escapeHtml(token.raw);
      const title = token.title ? ` title="${escapeHtml(token.title)}"` : "";
      const label = this.parser.parseInline(token.tokens);
      return `<a href="${escapeHtml(token.href.trim())}"${title} target="_blank" rel="noopener noreferrer">${label}</a>`;
    },
  },
});

const purifyConfig = {
  // DOMPurify tests every attribute's value against this, not only addresses:
  // besides web and mail addresses it must pass values that name no scheme,
  // such as a link's target and rel, a title or a code block's class.
  ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
  ADD_ATTR: ["target"],
  FORBID_TAGS: ["img", "svg", "math", "style", "form", "input", "button", "iframe", "object", "embed"],
};

let purifier: ReturnType<typeof DOMPurify> | null = null;

/** A sanitiser of its own, so that its rule for link addresses stays here. */
function sanitizer(): ReturnType<typeof DOMPurify> | null {
  if (purifier) return purifier;
  if (!DOMPurify.isSupported || typeof window === "undefined") return null;
  purifier = DOMPurify(window);
  purifier.addHook("uponSanitizeAttribute", (_node, data) => {
    // A link leads only to a web or mail address, as the renderer made it.
    if (data.attrName === "href" && !isLinkTarget(data.attrValue)) data.keepAttr = false;
  });
  return purifier;
}

/** A note as sanitised HTML; without a document to sanitise in, as escaped text. */
export function renderMarkdown(note: string): string {
  const html = noteMarkdown.parse(note) as string;
  const purify = sanitizer();
  if (!purify) return `<p>${escapeHtml(note)}</p>`;
  return purify.sanitize(html, purifyConfig);
}
