// What an import could not carry into the document, said where the import ends:
// the schema model has no place for it, so the user learns it here or not at all.

/** Said above the list. */
export const NOT_CARRIED_HEADING =
  "取り込みました。次のものはスキーマのモデルが保持できないため、取り込まれていません：";

export function NotCarriedList({ items, heading = true }: { items: readonly string[]; heading?: boolean }) {
  if (items.length === 0) return null;
  return (
    <>
      {heading && <p>{NOT_CARRIED_HEADING}</p>}
      <ul className="not-carried">
        {items.map((m, i) => (
          <li key={i}>{m}</li>
        ))}
      </ul>
    </>
  );
}
