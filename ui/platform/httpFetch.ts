// The page's fetch for the AI provider APIs, carried out by the core (the
// page itself may reach no network). Same signature as the standard fetch:
// the Response arrives once the core has the answer's head, its body streams
// as the core receives it, and the request's abort signal ends the exchange.
import { invoke, listen } from "./bridge";

type FetchEvent =
  { type: "head"; status: number; statusText: string; headers: [string, string][] } | { type: "chunk"; data: string };

// Statuses whose Response may not carry a body.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

/** A fetch that goes through the core's proxy to the AI provider API hosts. */
export async function proxyFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const signal = init?.signal ?? request.signal;
  if (signal?.aborted) throw abortReason(signal);

  const body =
    request.method === "GET" || request.method === "HEAD" ? null : new Uint8Array(await request.arrayBuffer());
  if (signal?.aborted) throw abortReason(signal);
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));

  const requestId = crypto.randomUUID();
  const cancel = () => {
    invoke("http_fetch_cancel", { requestId }).catch(() => undefined);
  };

  return new Promise<Response>((resolve, reject) => {
    let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
    let headSeen = false;
    let finished = false;

    const finish = () => {
      finished = true;
      stopListening();
      signal?.removeEventListener("abort", onAbort);
    };
    const fail = (error: unknown) => {
      if (finished) return;
      finish();
      if (headSeen) controller?.error(error);
      else reject(error);
    };
    const onAbort = () => {
      if (finished) return;
      cancel();
      fail(abortReason(signal!));
    };

    const stopListening = listen<FetchEvent>(`http-fetch-${requestId}`, (event) => {
      if (finished) return;
      if (event.type === "head" && !headSeen) {
        headSeen = true;
        const nullBody = NULL_BODY_STATUSES.has(event.status) || request.method === "HEAD";
        const stream = nullBody
          ? null
          : new ReadableStream<Uint8Array>({
              start(c) {
                controller = c;
              },
              cancel() {
                if (finished) return;
                finish();
                cancel();
              },
            });
        resolve(
          new Response(stream, {
            status: event.status,
            statusText: event.statusText,
            headers: event.headers,
          }),
        );
      } else if (event.type === "chunk" && headSeen) {
        controller?.enqueue(fromBase64(event.data));
      }
    });
    signal?.addEventListener("abort", onAbort);

    invoke<null>("http_fetch", {
      requestId,
      method: request.method,
      url: request.url,
      headers,
      body: body ? toBase64(body) : null,
    }).then(
      () => {
        if (finished) return;
        if (!headSeen) return fail(new TypeError("The answer ended before its head"));
        finish();
        controller?.close();
      },
      (rejection: unknown) => {
        if (signal?.aborted) return fail(abortReason(signal));
        fail(new TypeError(typeof rejection === "string" ? rejection : "The request failed"));
      },
    );
  });
}
