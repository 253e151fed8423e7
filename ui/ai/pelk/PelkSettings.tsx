// The judgement service's settings inside the AI panel: the switch that lets
// the schema be sent, and the key, which is stored and deleted but never read
// back.
import { useState } from "react";
import { invoke } from "../../platform/bridge";
import { usePelkStore } from "./store";

export const KEY_UPDATE_FAILED = "Pelk のキーを更新できません";

export function PelkSettings() {
  const enabled = usePelkStore((s) => s.enabled);
  const hasKey = usePelkStore((s) => s.hasKey);
  const error = usePelkStore((s) => s.error);
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);

  const change = async (call: () => Promise<unknown>) => {
    const store = usePelkStore.getState();
    setBusy(true);
    store.dropKey();
    try {
      await call();
      setKey("");
      await usePelkStore.getState().refreshKey();
    } catch {
      usePelkStore.getState().setError(KEY_UPDATE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  return (
    <fieldset className="pelk-settings" disabled={busy}>
      <legend>Pelk</legend>
      <label>
        <input
          type="checkbox"
          checked={enabled}
          onChange={(event) => usePelkStore.getState().setEnabled(event.target.checked)}
        />
        Pelk 判断支援を有効にする
      </label>
      <p className="field-note">スキーマの名前・型・note・Ref を送信します。行データは送信しません。</p>
      <p className="field-note">{hasKey ? "Pelk キー保存済み" : "Pelk キー未登録"}</p>
      <label>
        <span>Pelk API キー</span>
        <input
          type="password"
          autoComplete="off"
          aria-label="Pelk API キー"
          value={key}
          onChange={(event) => setKey(event.target.value)}
        />
      </label>
      <button
        type="button"
        disabled={key.trim() === ""}
        onClick={() => void change(() => invoke("pelk_key_set", { key: key.trim() }))}
      >
        Pelk キーを保存
      </button>
      <button type="button" disabled={!hasKey} onClick={() => void change(() => invoke("pelk_key_delete"))}>
        Pelk キーを削除
      </button>
      {error !== "" && (
        <p className="modal-status" role="status">
          {error}
        </p>
      )}
    </fieldset>
  );
}
