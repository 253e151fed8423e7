// @vitest-environment happy-dom
import Anthropic from "@anthropic-ai/sdk";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { bridgeForTests } from "./bridge";
import { proxyFetch } from "./httpFetch";

type Call = { id: number; cmd: string; args: Record<string, unknown> };
let calls: Call[];

const encode = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const fetchCall = () => calls.find((c) => c.cmd === "http_fetch")!;
const event = (payload: unknown) => bridgeForTests.emit(`http-fetch-${fetchCall().args.requestId as string}`, payload);
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  calls = [];
  bridgeForTests.setTransport((id, cmd, args) => {
    calls.push({ id, cmd, args });
    if (cmd === "plugin:event|listen" || cmd === "http_fetch_cancel") {
      queueMicrotask(() => bridgeForTests.answer(id, true, null));
    }
  });
});
afterEach(() => bridgeForTests.setTransport(null));

describe("proxyFetch", () => {
  it("sends the request to the core and streams the body as it arrives", async () => {
    const pending = proxyFetch("https://api.anthropic.com/v1/messages", {
      method: "POST",
      headers: { "x-api-key": "sk-test", "content-type": "application/json" },
      body: JSON.stringify({ model: "m", stream: true }),
    });
    await settle();
    const call = fetchCall();
    // Listening started before the call went out.
    expect(calls.findIndex((c) => c.cmd === "plugin:event|listen")).toBeLessThan(calls.indexOf(call));
    expect(call.args).toMatchObject({ method: "POST", url: "https://api.anthropic.com/v1/messages" });
    expect(call.args.headers).toEqual(
      expect.arrayContaining([
        ["x-api-key", "sk-test"],
        ["content-type", "application/json"],
      ]),
    );
    expect(atob(call.args.body as string)).toBe('{"model":"m","stream":true}');

    event({ type: "head", status: 200, statusText: "OK", headers: [["content-type", "text/event-stream"]] });
    const response = await pending;
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("text/event-stream");

    const reader = response.body!.getReader();
    event({ type: "chunk", data: encode("event: ping\n\n") });
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("event: ping\n\n");
    // A multi-byte character split across two pieces comes out whole.
    const bytes = new TextEncoder().encode("データ");
    event({ type: "chunk", data: btoa(String.fromCharCode(...bytes.slice(0, 4))) });
    event({ type: "chunk", data: btoa(String.fromCharCode(...bytes.slice(4))) });
    bridgeForTests.answer(call.id, true, null);
    let rest = "";
    const decoder = new TextDecoder();
    for (let r = await reader.read(); !r.done; r = await reader.read()) {
      rest += decoder.decode(r.value, { stream: true });
    }
    expect(rest).toBe("データ");
  });

  it("rejects like fetch when the core refuses or fails before the head", async () => {
    const pending = proxyFetch("https://example.com/");
    await settle();
    bridgeForTests.answer(fetchCall().id, false, "Requests to https://example.com are not allowed");
    await expect(pending).rejects.toThrow(new TypeError("Requests to https://example.com are not allowed"));
    expect(fetchCall().args.body).toBeNull();
  });

  it("fails the body when the exchange breaks off after the head", async () => {
    const pending = proxyFetch("https://api.openai.com/v1/responses", { method: "POST", body: "{}" });
    await settle();
    event({ type: "head", status: 200, statusText: "OK", headers: [] });
    const response = await pending;
    event({ type: "chunk", data: encode("partial") });
    bridgeForTests.answer(fetchCall().id, false, "The request failed: Connection reset");
    await expect(response.text()).rejects.toThrow("The request failed: Connection reset");
  });

  it("honours the abort signal before the head, during the body, and when already aborted", async () => {
    const early = new AbortController();
    const pending = proxyFetch("https://api.anthropic.com/v1/messages", { signal: early.signal });
    await settle();
    early.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(calls.filter((c) => c.cmd === "http_fetch_cancel").map((c) => c.args.requestId)).toEqual([
      fetchCall().args.requestId,
    ]);

    calls = [];
    const late = new AbortController();
    const streaming = proxyFetch("https://api.anthropic.com/v1/messages", { signal: late.signal });
    await settle();
    event({ type: "head", status: 200, statusText: "OK", headers: [] });
    const response = await streaming;
    const reader = response.body!.getReader();
    late.abort(new Error("stop"));
    await expect(reader.read()).rejects.toThrow("stop");
    expect(calls.some((c) => c.cmd === "http_fetch_cancel")).toBe(true);

    calls = [];
    await expect(proxyFetch("https://api.anthropic.com/", { signal: AbortSignal.abort() })).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(calls.some((c) => c.cmd === "http_fetch")).toBe(false);
  });

  it("gives statuses without a body a null body", async () => {
    const pending = proxyFetch("https://api.openai.com/v1/files/x", { method: "DELETE" });
    await settle();
    event({ type: "head", status: 204, statusText: "No Content", headers: [] });
    bridgeForTests.answer(fetchCall().id, true, null);
    const response = await pending;
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
  });
});

describe("proxyFetch under the official Anthropic client", () => {
  it("carries a streamed message as the API sends it", async () => {
    const client = new Anthropic({
      apiKey: "sk-ant-test",
      fetch: proxyFetch,
      dangerouslyAllowBrowser: true,
      maxRetries: 0,
    });
    const stream = client.messages.stream({
      model: "claude-x",
      max_tokens: 64,
      messages: [{ role: "user", content: "Hi" }],
    });
    const texts: string[] = [];
    stream.on("text", (t) => texts.push(t));
    const done = stream.finalMessage();
    for (let i = 0; i < 20 && !calls.some((c) => c.cmd === "http_fetch"); i++) await settle();
    const call = fetchCall();
    expect(call.args.url).toBe("https://api.anthropic.com/v1/messages");
    // The client's own key header goes to the core like any other.
    expect(JSON.stringify(call.args.headers)).toContain("sk-ant-test");
    event({ type: "head", status: 200, statusText: "OK", headers: [["content-type", "text/event-stream"]] });
    const sse = [
      {
        type: "message_start",
        message: {
          id: "msg_1",
          type: "message",
          role: "assistant",
          content: [],
          model: "claude-x",
          stop_reason: null,
          usage: { input_tokens: 3, output_tokens: 1 },
        },
      },
      { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } },
      { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "こんに" } },
      { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "ちは" } },
      { type: "content_block_stop", index: 0 },
      { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: 4 } },
      { type: "message_stop" },
    ];
    for (const e of sse) event({ type: "chunk", data: encode(`event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`) });
    bridgeForTests.answer(call.id, true, null);
    const message = await done;
    expect(texts.join("")).toBe("こんにちは");
    expect(message.stop_reason).toBe("end_turn");
  });
});
