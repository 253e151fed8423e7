// Where the user writes the next instruction and pastes images.
import type { ClipboardEvent, KeyboardEvent, RefObject } from "react";
import type { ImageAttachment } from "./session";

const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const WRONG_IMAGE = "PNG・JPEG・GIF・WebP の画像を貼り付けてください";
const UNREADABLE_IMAGE = "画像を読み取れませんでした";

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

interface Props {
  text: string;
  onText: (text: string) => void;
  images: ImageAttachment[];
  onImages: (update: (images: ImageAttachment[]) => ImageAttachment[]) => void;
  onError: (text: string) => void;
  selectedTable: string | null;
  cli: boolean;
  running: boolean;
  canSend: boolean;
  onSend: () => void;
  onAbort: () => void;
  field: RefObject<HTMLTextAreaElement | null>;
}

export function Composer(props: Props) {
  const { images, cli, running } = props;

  const paste = async (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...event.clipboardData.items]
      .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
      .map((item) => item.getAsFile())
      .filter((file): file is File => file !== null);
    if (files.length === 0) return;
    event.preventDefault();
    // The local tool cannot take images in its headless runs.
    if (cli) return;
    for (const file of files) {
      if (!IMAGE_TYPES.has(file.type)) {
        props.onError(WRONG_IMAGE);
        continue;
      }
      try {
        const url = await readDataUrl(file);
        const data = url.slice(url.indexOf(",") + 1);
        props.onImages((list) => [...list, { id: crypto.randomUUID(), mediaType: file.type, data }]);
      } catch {
        props.onError(UNREADABLE_IMAGE);
      }
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || !(event.metaKey || event.ctrlKey) || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (props.canSend && !running) props.onSend();
  };

  return (
    <div className="ai-composer">
      {cli && <p className="ai-note">CLI のヘッドレス実行では画像を渡せないため、画像の貼り付けは無効です。</p>}
      <p className="ai-selection">選択中: {props.selectedTable ?? "なし"}</p>
      <textarea
        ref={props.field}
        aria-label="AI への指示"
        placeholder="変更したい内容を入力…"
        value={props.text}
        disabled={running}
        onChange={(e) => props.onText(e.target.value)}
        onPaste={(e) => void paste(e)}
        onKeyDown={onKeyDown}
      />
      {images.length > 0 && (
        <div className="ai-images">
          {images.map((image, i) => (
            <button
              key={image.id}
              type="button"
              aria-label={`画像 ${i + 1} を削除`}
              onClick={() => props.onImages((list) => list.filter((x) => x.id !== image.id))}
            >
              <img alt={`添付画像 ${i + 1}`} src={`data:${image.mediaType};base64,${image.data}`} />×
            </button>
          ))}
        </div>
      )}
      {running ? (
        <button type="button" onClick={props.onAbort}>
          中断
        </button>
      ) : (
        <button type="button" className="ai-send" aria-label="送信" disabled={!props.canSend} onClick={props.onSend}>
          送信 <kbd>⌘↵</kbd>
        </button>
      )}
    </div>
  );
}
