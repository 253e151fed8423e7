// The header colour of a table: swatches of the colours the schema already
// uses and the group palette, "なし", and a free colour picker.
import type { Schema, Table } from "../../dbml";
import { groupPalette } from "../groupPalette";
import { dispatch } from "./edits";

const DEFAULT_PICKER_COLOR = "#4779ad";
const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

/** A hex colour as a swatch shows it: three digits doubled (letter case kept), six lower-cased. */
function swatchColor(color: string): string | null {
  if (!HEX_COLOR.test(color)) return null;
  if (color.length === 7) return color.toLowerCase();
  return `#${[...color.slice(1)].map((d) => d + d).join("")}`;
}

export function headerSwatches(schema: Schema): string[] {
  const colors = [...schema.tables.map((t) => t.headerColor), ...schema.groups.map((g) => g.color), ...groupPalette];
  const swatches: string[] = [];
  for (const color of colors) {
    const swatch = color === undefined ? null : swatchColor(color);
    if (swatch !== null && !swatches.includes(swatch)) swatches.push(swatch);
  }
  return swatches;
}

export function HeaderColors({ schema, table }: { schema: Schema; table: Table }) {
  const id = table.id;
  const color = table.headerColor;
  const pressed = color?.toLowerCase();
  const picker = color === undefined ? DEFAULT_PICKER_COLOR : (swatchColor(color) ?? color);
  return (
    <div className="header-colors" role="group" aria-label="Header Color">
      <div>Header Color</div>
      <div className="color-swatches">
        {headerSwatches(schema).map((swatch) => (
          <button
            key={swatch}
            type="button"
            className="color-swatch"
            style={{ background: swatch }}
            aria-label={`Header color ${swatch}`}
            title={swatch}
            aria-pressed={pressed === swatch}
            onClick={() => dispatch({ type: "setHeaderColor", table: id, color: swatch })}
          />
        ))}
        <button
          type="button"
          aria-pressed={color === undefined}
          onClick={() => dispatch({ type: "setHeaderColor", table: id, color: null })}
        >
          なし
        </button>
      </div>
      <label>
        任意色
        <input
          type="color"
          id="Header color"
          aria-label="Header color"
          value={picker}
          onChange={(e) => dispatch({ type: "setHeaderColor", table: id, color: e.target.value.toLowerCase() })}
        />
      </label>
    </div>
  );
}
