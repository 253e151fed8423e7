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
      if (!linkTarget.test(token.href.trim())) return escapeHtml(token.raw);
      const title = token.title ? ` title="${escapeHtml(token.title)}"` : "";
      const label = this.parser.parseInline(token.tokens);
      return `<a href="${escapeHtml(token.href.trim())}"${title} target="_blank" rel="noopener noreferrer">${label}</a>`;
    },
  },
});

const purifyConfig = {
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
  ADD_ATTR: ["target"],
  FORBID_TAGS: ["img", "svg", "math", "style", "form", "input", "button", "iframe", "object", "embed"],
};

/** A note as sanitised HTML; without a document to sanitise in, as escaped text. */
export function renderMarkdown(note: string): string {
  const html = noteMarkdown.parse(note) as string;
  if (!DOMPurify.isSupported || typeof DOMPurify.sanitize !== "function") {
    return `<p>${escapeHtml(note)}</p>`;
  }
  return DOMPurify.sanitize(html, purifyConfig);
}
