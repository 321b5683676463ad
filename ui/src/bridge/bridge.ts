/**
 * The page's side of the command bridge: invoke a named command with a JSON
 * object, listen to a named backend event, ask the window to close. Nothing
 * else in the application knows which transport carries them.
 *
 * Every transport answers a command with one envelope: {"ok": VALUE} for a
 * reply, {"error": BODY} for a failure (BODY is the backend's error body, for
 * example {"code":"WRONG_SECRET"}). Anything else — a refused request, a
 * transport error, a malformed envelope — rejects with an Error, which the
 * client's normalisers read as "no error body" (HOST_UNAVAILABLE, INTERNAL…).
 *
 * The transport is chosen once, when the module is first used (only pages
 * made for the browser tests ask which one it is: `bridgeIsTestHost`):
 *
 * 1. The desktop window (WebKitGTK). The shell injects, before any page
 *    script, `window.__TOVREN__` = {invoke(cmd, args), listen(event, cb)}
 *    over its script-message handler with reply named "tovren", and the
 *    function `window.__tovrenDispatch(event, payload)` through which it
 *    delivers events (each listener gets {event, payload}). When only the
 *    handler is present, the page posts {cmd: NAME, args: OBJECT} to
 *    `window.webkit.messageHandlers.tovren` itself and reads the envelope
 *    from the reply.
 *
 * 2. The loopback bridge of the headless test host (`tovren-headless
 *    --serve`), used whenever neither is present. The page is loaded from
 *    http://127.0.0.1:PORT/ and speaks HTTP to its own origin:
 *    - Authentication: the host prints "http://127.0.0.1:PORT/?token=TOKEN".
 *      A GET of "/" with that token answers 302 to "/index.html" and sets the
 *      cookie "tovren_token=TOKEN; HttpOnly; SameSite=Strict; Path=/". Every
 *      request must carry the token (that cookie, or the header
 *      "X-Tovren-Token"), a Host header equal to "127.0.0.1:PORT" and, when it
 *      has an Origin header (always for POST), the Origin
 *      "http://127.0.0.1:PORT"; anything else answers 403 with no body.
 *    - Assets: a GET of a path of the embedded asset table answers its bytes
 *      with its content type and the Content-Security-Policy header; any
 *      other path answers 404 with no body.
 *    - Commands: POST /ipc/NAME (NAME percent-encoded as a URI component, so
 *      "plugin:window|close" is /ipc/plugin%3Awindow%7Cclose) with the JSON
 *      text of the arguments object as the body. The answer is 200 with the
 *      JSON text of the envelope.
 *    - Events: GET /events is a server-sent event stream; each event is
 *      "event: NAME\ndata: PAYLOAD_JSON\n\n".
 *    - Tests only: POST /test/dialog with the header "X-Tovren-Token" (the
 *      cookie is not accepted there) and the body {"answers":[ANSWER, ...]}
 *      queues answers for the scripted file dialogs, in order: an answer is
 *      {"path": "/absolute/path"} for a choice, or null for a dialog closed
 *      without one.
 */

export type EventListener = (payload: unknown) => void;

interface ShellApi {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, callback: (message: { event: string; payload: unknown }) => void): () => void;
}

interface WebKitHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface Transport {
  kind: "shell" | "handler" | "loopback";
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Makes sure events of this name reach `dispatchEvent`. */
  follow(name: string): void;
}

declare global {
  interface Window {
    __TOVREN__?: ShellApi;
    webkit?: { messageHandlers?: Record<string, WebKitHandler | undefined> };
    __tovrenDispatch?: (event: string, payload: unknown) => void;
  }
}

function hasOwn(value: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, key);
}

/** Unwraps {"ok": VALUE} / {"error": BODY}; anything else is a bridge failure. */
export function unwrapEnvelope(envelope: unknown): unknown {
  if (typeof envelope === "object" && envelope !== null) {
    if (hasOwn(envelope, "ok")) return (envelope as { ok: unknown }).ok;
    if (hasOwn(envelope, "error")) throw (envelope as { error: unknown }).error;
  }
  throw new Error("malformed bridge answer");
}

function shellTransport(api: ShellApi): Transport {
  const followed = new Set<string>();
  return {
    kind: "shell",
    invoke: (command, args) => api.invoke(command, args),
    follow(name) {
      if (followed.has(name)) return;
      followed.add(name);
      api.listen(name, (message) => dispatchEvent(name, message?.payload));
    },
  };
}

function handlerTransport(handler: WebKitHandler): Transport {
  const previous = window.__tovrenDispatch;
  try {
    window.__tovrenDispatch = (event, payload) => {
      dispatchEvent(event, payload);
      previous?.(event, payload);
    };
  } catch {
    // The shell owns the dispatcher; events then reach only its listeners.
  }
  return {
    kind: "handler",
    invoke: async (command, args) => unwrapEnvelope(await handler.postMessage({ cmd: command, args })),
    follow() {},
  };
}

function loopbackTransport(): Transport {
  let source: EventSource | null = null;
  const followed = new Set<string>();
  return {
    kind: "loopback",
    async invoke(command, args) {
      const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      if (response.status !== 200) throw new Error(`bridge answered ${response.status}`);
      return unwrapEnvelope(await response.json());
    },
    follow(name) {
      if (followed.has(name) || typeof EventSource === "undefined") return;
      followed.add(name);
      source ??= new EventSource("/events", { withCredentials: true });
      source.addEventListener(name, (event) => {
        let payload: unknown = null;
        try {
          payload = JSON.parse((event as MessageEvent<string>).data);
        } catch {
          return;
        }
        dispatchEvent(name, payload);
      });
    },
  };
}

const listeners = new Map<string, Set<EventListener>>();
let transport: Transport | null = null;

function dispatchEvent(name: string, payload: unknown): void {
  for (const listener of [...(listeners.get(name) ?? [])]) {
    try {
      listener(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

function activeTransport(): Transport {
  if (transport) return transport;
  const api = typeof window !== "undefined" ? window.__TOVREN__ : undefined;
  const handler = typeof window !== "undefined" ? window.webkit?.messageHandlers?.tovren : undefined;
  transport = api ? shellTransport(api) : handler ? handlerTransport(handler) : loopbackTransport();
  return transport;
}

/** True when the page is served by the headless test host (the loopback
 * bridge), never in the desktop window. */
export function bridgeIsTestHost(): boolean {
  try {
    return activeTransport().kind === "loopback";
  } catch {
    return false;
  }
}

/** Sends one command; resolves with its reply value, rejects with the
 * backend's error body or with an Error when the bridge itself failed. */
export function bridgeInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return activeTransport().invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Listens to a backend event; returns the function that removes the
 * listener. A transport that cannot follow events leaves the feature
 * without them. */
export function bridgeListen(name: string, listener: EventListener): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(listener);
  try {
    activeTransport().follow(name);
  } catch (error) {
    console.error(error);
  }
  return () => {
    set.delete(listener);
  };
}

/** Asks the shell to close the main window (through the ordinary close path). */
export function bridgeCloseWindow(): Promise<unknown> {
  return bridgeInvoke("plugin:window|close", {});
}
