// Real X11 input for the app's window under Xvfb: key presses through the X
// server (so they travel the same road as a user's, toplevel first) and the
// window manager's close request (WM_DELETE_WINDOW), which no WebDriver
// command produces.
import { execFileSync } from "node:child_process";

/** The app's visible toplevel window. */
export function windowOf(pid: number): string {
  const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)])
    .toString()
    .trim()
    .split("\n");
  if (!ids[0]) throw new Error(`no visible window of process ${pid}`);
  return ids[0];
}

/** Focuses the window and presses a key combination such as "ctrl+1". */
export function pressKeys(window: string, combo: string): void {
  execFileSync("xdotool", ["windowfocus", "--sync", window]);
  execFileSync("xdotool", ["key", "--clearmodifiers", combo]);
}

/** Focuses the window and types the text, one key press per character; a line feed is the Return key. */
export function typeText(window: string, text: string): void {
  execFileSync("xdotool", ["windowfocus", "--sync", window]);
  text.split("\n").forEach((line, i) => {
    // xdotool types a line feed as no key at all.
    if (i > 0) execFileSync("xdotool", ["key", "Return"]);
    if (line) execFileSync("xdotool", ["type", "--delay", "50", line]);
  });
}

// Sends the ClientMessage a window manager sends when the user clicks the
// close button. libX11 through ctypes: no extra package needed.
const CLOSE_SCRIPT = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d: sys.exit("cannot open the display")
window = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = window
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
if not x.XSendEvent(d, window, 0, 0, ctypes.byref(e)): sys.exit("XSendEvent failed")
x.XFlush(d)
x.XCloseDisplay(d)
`;

/** Asks the window to close, as its title bar's close button would. */
export function requestClose(window: string): void {
  execFileSync("python3", ["-c", CLOSE_SCRIPT, window]);
}
