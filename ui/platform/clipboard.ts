import { errorText } from "./errorText";

/** Puts text on the clipboard; answers null once it is there, or the failure's text to show. */
export async function copyText(text: string): Promise<string | null> {
  try {
    await navigator.clipboard.writeText(text);
    return null;
  } catch (error) {
    return errorText(error);
  }
}
