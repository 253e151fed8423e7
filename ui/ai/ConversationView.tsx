// The conversation as the panel shows it. Model output is Markdown rendered
// without raw HTML and sanitised; nothing in it loads by itself, and a link
// opens only in the system browser.
import { useMemo, type MouseEvent } from "react";
import { isLinkTarget, renderMarkdown } from "../views/markdown";
import type { ConversationTurn } from "./conversation";
import type { AssistantEvent } from "./session";

/**
 * A click may only open a web or mail link in a new window, which the app
 * hands to the system browser; any other way would take the page itself
 * somewhere else, so it is suppressed.
 */
function guardLinks(event: MouseEvent<HTMLElement>): void {
  const link = (event.target as Element).closest("a");
  if (link && !(link.target === "_blank" && isLinkTarget(link.getAttribute("href") ?? ""))) event.preventDefault();
}

export function MarkdownBlock({ text, className }: { text: string; className: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return (
    <div
      className={className}
      onClick={guardLinks}
      onAuxClick={guardLinks}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

function EventView({ event }: { event: AssistantEvent }) {
  switch (event.type) {
    case "tool-start":
      return <div className="ai-tool">実行: {event.name}</div>;
    case "tool-result":
      return (
        <details className="ai-tool">
          <summary>
            {event.name}: {event.ok ? "完了" : "エラー"}
          </summary>
          <pre>{event.content}</pre>
        </details>
      );
    case "thinking":
      return (
        <details className="ai-thinking-block">
          <summary>Thinking 要約</summary>
          <MarkdownBlock className="ai-text ai-thinking" text={event.text} />
        </details>
      );
    case "text":
    case "notice":
    case "error":
      return <MarkdownBlock className={`ai-text ai-${event.type}`} text={event.text} />;
    default:
      return null;
  }
}

export function Conversation({ turns, api }: { turns: readonly ConversationTurn[]; api: boolean }) {
  return (
    <div className="ai-conversation" aria-live="polite">
      {turns.length === 0 ? (
        <p className="ai-empty">
          スキーマの改善や追加を指示してください。変更は承認するまで本体に反映されません。
          {api && "画像も貼り付けできます。"}
        </p>
      ) : (
        turns.map((turn) => (
          <div className="ai-turn" key={turn.id}>
            <div className="ai-user">{turn.text}</div>
            {turn.images.map((image) => (
              <img
                key={image.id}
                className="ai-attachment"
                alt="送信した画像"
                src={`data:${image.mediaType};base64,${image.data}`}
              />
            ))}
            {turn.events.map((event, i) => (
              <EventView key={i} event={event} />
            ))}
          </div>
        ))
      )}
    </div>
  );
}
