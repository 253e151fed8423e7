import type { ReactNode } from "react";

/** One row of the connection form: its caption and its control. */
export function FieldRow({ caption, children }: { caption: string; children: ReactNode }) {
  return (
    <label className="field-row">
      <span>{caption}</span>
      {children}
    </label>
  );
}

/** The options of a select, each a value and its label. */
export function choices(list: readonly (readonly [string, string])[]) {
  return list.map(([value, label]) => (
    <option key={value} value={value}>
      {label}
    </option>
  ));
}

/** A port from 1 to 65535; its text is read as a number, an empty field as 0. */
export function PortInput({ value, onChange }: { value: number; onChange: (port: number) => void }) {
  return <input type="number" min={1} max={65535} value={value} onChange={(e) => onChange(Number(e.target.value))} />;
}
