// A status said about something (a script copied, a file saved from it) is
// shown only while that something is still the one it was said about: when
// the script changes, "copied" goes with it.
import { useCallback, useState } from "react";

/** The status text for `subject`, and a setter that names what the text is about. */
export function useStatusAbout<T>(subject: T): [string, (text: string, about: T) => void] {
  const [said, setSaid] = useState<{ text: string; about: T } | null>(null);
  const say = useCallback((text: string, about: T) => setSaid({ text, about }), []);
  return [said !== null && Object.is(said.about, subject) ? said.text : "", say];
}
