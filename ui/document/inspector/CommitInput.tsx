import { useRef, useState } from "react";

export interface CommitInputProps {
  value: string;
  label: string;
  commit: (text: string) => boolean;
  list?: string;
}

/** A text field that commits when it loses focus and reverts when the commit is refused or Escape is pressed. */
export function CommitInput({ value, label, commit, list }: CommitInputProps) {
  const [text, setText] = useState(value);
  const [shown, setShown] = useState(value);
  // Read at blur time: the blur may follow a key in the same event, before a re-render.
  const textRef = useRef(value);
  if (shown !== value) {
    setShown(value);
    setText(value);
    textRef.current = value;
  }
  const change = (next: string) => {
    textRef.current = next;
    setText(next);
  };
  return (
    <input
      id={label}
      aria-label={label}
      value={text}
      list={list}
      spellCheck={false}
      onChange={(e) => change(e.target.value)}
      onBlur={() => {
        const typed = textRef.current;
        if (typed !== value && !commit(typed)) change(value);
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") change(value);
      }}
    />
  );
}
