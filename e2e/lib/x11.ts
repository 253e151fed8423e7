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

export interface Point {
  x: number;
  y: number;
}

/** How long the pointer rests between the steps of a drag: the toolkit sees each as a motion of its own. */
const DRAG_STEP_MS = 30;
/** The longest step of a drag, in pixels: a drag starts only from a short first motion. */
const DRAG_STEP_PX = 8;
/** How long a drag rests at its end before and between its last moves. */
const DRAG_REST_MS = 150;

/**
 * Real pointer input through the X server at the page's own coordinates. The
 * page's origin on the screen is learnt from where a real motion lands in the
 * page (the menu bar sits above the web view).
 */
export class Pointer {
  private constructor(
    private readonly window: string,
    private readonly origin: Point,
  ) {}

  /** `lastMove` answers the page coordinates of the last mousemove the page saw. */
  static async of(window: string, lastMove: () => Promise<Point | null>): Promise<Pointer> {
    const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", window]).toString();
    const value = (key: string) => Number(new RegExp(`^${key}=(\\d+)`, "m").exec(geometry)?.[1]);
    const at = { x: value("X") + Math.floor(value("WIDTH") / 2), y: value("Y") + Math.floor(value("HEIGHT") / 2) };
    execFileSync("xdotool", ["mousemove", "--sync", String(at.x), String(at.y)]);
    // A second position, so a pointer that already rested there still moves.
    execFileSync("xdotool", ["mousemove", "--sync", String(at.x + 1), String(at.y + 1)]);
    for (let i = 0; i < 100; i++) {
      const seen = await lastMove();
      if (seen) return new Pointer(window, { x: at.x + 1 - seen.x, y: at.y + 1 - seen.y });
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("the page saw no motion of the pointer");
  }

  private move(p: Point): void {
    execFileSync("xdotool", [
      "mousemove",
      "--sync",
      String(Math.round(this.origin.x + p.x)),
      String(Math.round(this.origin.y + p.y)),
    ]);
  }

  /** Presses the left button at `from`, moves in short steps to `to` and releases it there. */
  async drag(from: Point, to: Point): Promise<void> {
    execFileSync("xdotool", ["windowfocus", "--sync", this.window]);
    this.move(from);
    execFileSync("xdotool", ["mousedown", "1"]);
    const steps = Math.max(2, Math.ceil(Math.hypot(to.x - from.x, to.y - from.y) / DRAG_STEP_PX));
    for (let i = 1; i <= steps; i++) {
      await new Promise((r) => setTimeout(r, DRAG_STEP_MS));
      this.move({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps });
    }
    // A native drag drops only where the target has answered the last position: rest there, moving
    // by a pixel and back so that the position is sent again, before releasing.
    for (const dx of [1, 0]) {
      await new Promise((r) => setTimeout(r, DRAG_REST_MS));
      this.move({ x: to.x + dx, y: to.y });
    }
    await new Promise((r) => setTimeout(r, DRAG_REST_MS));
    execFileSync("xdotool", ["mouseup", "1"]);
  }
}

// Reads the toplevel's icon list (_NET_WM_ICON: width, height, then that many
// pixels, for each icon) and its class hint (WM_CLASS), as a window manager does.
const WINDOW_FACTS_SCRIPT = `
import ctypes, json, sys
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_ulong, c_void_p
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = c_void_p
x.XOpenDisplay.argtypes = [c_char_p]
x.XInternAtom.restype = c_ulong
x.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong, POINTER(c_ulong),
                                 POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(c_void_p)]
x.XFree.argtypes = [c_void_p]
d = x.XOpenDisplay(None)
if not d: sys.exit("cannot open the display")
window = int(sys.argv[1])
def prop(name):
    kind, fmt, n, after, data = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
    if x.XGetWindowProperty(d, window, x.XInternAtom(d, name, 0), 0, 1 << 22, 0, 0, byref(kind), byref(fmt),
                            byref(n), byref(after), byref(data)) != 0 or not data:
        return None
    try:
        if fmt.value == 32:
            return list(ctypes.cast(data, POINTER(c_long))[: n.value])
        return ctypes.string_at(data, n.value)
    finally:
        x.XFree(data)
icons, values = [], prop(b"_NET_WM_ICON") or []
while len(values) >= 2:
    w, h = values[0], values[1]
    icons.append([w, h])
    values = values[2 + w * h :]
hint = prop(b"WM_CLASS") or b""
print(json.dumps({"icons": icons, "class": [p.decode() for p in hint.split(b"\\0") if p]}))
`;

/** The sizes of the window's icons, in the order the window lists them, and its class hint. */
export function windowFacts(window: string): { icons: [number, number][]; class: string[] } {
  return JSON.parse(execFileSync("python3", ["-c", WINDOW_FACTS_SCRIPT, window]).toString());
}
