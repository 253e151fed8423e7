// A small WebDriver client (W3C protocol over HTTP) for WebKitWebDriver.

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export class WebDriverSession {
  constructor(
    readonly base: string,
    readonly id: string,
  ) {}

  static async create(base: string, capabilities: unknown): Promise<WebDriverSession> {
    const value = await request<{ sessionId: string }>(base, "POST", "/session", { capabilities });
    return new WebDriverSession(base, value.sessionId);
  }

  command<T>(method: string, path: string, body?: unknown): Promise<T> {
    return request<T>(this.base, method, `/session/${this.id}${path}`, body);
  }

  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.command<T>("POST", "/execute/sync", { script, args });
  }

  /** Runs a script whose last argument is the callback that ends it. */
  executeAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.command<T>("POST", "/execute/async", { script, args });
  }

  async find(css: string): Promise<string> {
    const value = await this.command<Record<string, string>>("POST", "/element", { using: "css selector", value: css });
    return Object.values(value)[0]!;
  }

  async findAll(css: string): Promise<string[]> {
    const value = await this.command<Record<string, string>[]>("POST", "/elements", {
      using: "css selector",
      value: css,
    });
    return value.map((v) => Object.values(v)[0]!);
  }

  click(element: string): Promise<unknown> {
    return this.command("POST", `/element/${element}/click`, {});
  }

  sendKeys(element: string, text: string): Promise<unknown> {
    return this.command("POST", `/element/${element}/value`, { text });
  }

  text(element: string): Promise<string> {
    return this.command<string>("GET", `/element/${element}/text`);
  }

  /** Key presses sent to the focused element, e.g. ["\uE009", "s"] for Ctrl+S. */
  async keys(...keys: string[]): Promise<void> {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
    await this.command("DELETE", "/actions");
  }

  /**
   * One mouse's pointer actions (W3C "pointer" source: pointerMove with
   * x, y, origin and duration, pointerDown, pointerUp, pause), then the
   * input state released.
   */
  async pointer(actions: readonly Record<string, unknown>[]): Promise<void> {
    await this.command("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
    });
    await this.command("DELETE", "/actions");
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.command<string>("GET", "/screenshot"), "base64");
  }

  delete(): Promise<unknown> {
    return request(this.base, "DELETE", `/session/${this.id}`);
  }
}

async function request<T>(base: string, method: string, path: string, body?: unknown): Promise<T> {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const data = (await response.json()) as { value: T & { error?: string; message?: string } };
  if (!response.ok || (data.value && typeof data.value === "object" && "error" in data.value && data.value.error)) {
    const v = data.value as { error?: string; message?: string };
    throw new WebDriverError(v.error ?? String(response.status), v.message ?? "");
  }
  return data.value;
}
