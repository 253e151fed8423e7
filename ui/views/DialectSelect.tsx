import { dialectLabels, dialects, type Dialect } from "../dbml";

interface Props {
  /** Its accessible name. */
  label: string;
  value: Dialect;
  onChange: (dialect: Dialect) => void;
}

/** A choice among the four dialects, by their display names, in their fixed order. */
export function DialectSelect({ label, value, onChange }: Props) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value as Dialect)}>
      {dialects.map((d) => (
        <option key={d} value={d}>
          {dialectLabels[d]}
        </option>
      ))}
    </select>
  );
}
