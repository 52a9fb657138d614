import { describe, expect, it } from "vitest";
import { Channel, Transport, type SocketLike } from "./transport";

type Call = { url: string; init: RequestInit };

function fakeFetch(answer: (call: Call) => Response) {
  const calls: Call[] = [];
  const fetch = async (url: string, init: RequestInit) => {
    const call = { url, init };
    calls.push(call);
    return answer(call);
  };
  return { fetch, calls };
}

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((ev: never) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onclose: ((ev: never) => void) | null = null;
  onerror: ((ev: never) => void) | null = null;
  constructor(readonly url: string) {
    queueMicrotask(() => this.onopen?.({} as never));
  }
  close() {}
  push(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

function make(answer: (call: Call) => Response) {
  const f = fakeFetch(answer);
  const sockets: FakeSocket[] = [];
  const t = new Transport({
    fetch: f.fetch,
    socket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    base: "http://127.0.0.1:4000",
  });
  return { t, calls: f.calls, sockets };
}

const json = (v: unknown, status = 200) =>
  new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });

describe("invoke", () => {
  it("posts the arguments and resolves with the JSON result", async () => {
    const { t, calls } = make(() => json({ name: "a", pages: 3 }));
    await expect(t.invoke("get_project", { newName: "x" })).resolves.toEqual({ name: "a", pages: 3 });
    expect(calls[0].url).toBe("http://127.0.0.1:4000/ipc/get_project");
    expect(calls[0].init.method).toBe("POST");
    expect(JSON.parse(calls[0].init.body as string)).toEqual({ newName: "x" });
  });

  it("resolves null results and escapes odd names", async () => {
    const { t, calls } = make(() => json(null));
    await expect(t.invoke("plugin:window|close")).resolves.toBeNull();
    expect(calls[0].url).toBe("http://127.0.0.1:4000/ipc/plugin%3Awindow%7Cclose");
    expect(calls[0].init.body).toBe("{}");
  });

  it("gives byte results as a Uint8Array, not a list of numbers", async () => {
    const { t } = make(
      () => new Response(new Uint8Array([0, 1, 255]), { headers: { "Content-Type": "application/octet-stream" } }),
    );
    const bytes = await t.invoke<Uint8Array>("get_thumbnail", { page: "p" });
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([0, 1, 255]);
  });

  it("rejects with the core's message string", async () => {
    const { t } = make(() => json("no project is open: cause: inner", 400));
    await expect(t.invoke("get_pages")).rejects.toBe("no project is open: cause: inner");
  });

  it("rejects with a message when the core cannot be reached", async () => {
    const t = new Transport({
      fetch: async () => {
        throw new Error("connection refused");
      },
      socket: (url) => new FakeSocket(url),
      base: "http://127.0.0.1:1",
    });
    await expect(t.invoke("get_pages")).rejects.toBe("the core did not answer: connection refused");
  });
});

describe("channels", () => {
  it("travel as channel references and receive their messages in order", async () => {
    const { t, calls, sockets } = make(() => json(null));
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = t.channel((m) => a.push(m));
    const cb = new Channel(t, (m) => b.push(m));
    await t.invoke("subscribe", { onCanvas: ca, onJob: cb });
    expect(JSON.parse(calls[0].init.body as string)).toEqual({
      onCanvas: `__CHANNEL__:${ca.id}`,
      onJob: `__CHANNEL__:${cb.id}`,
    });
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe("ws://127.0.0.1:4000/ws");
    sockets[0].push(JSON.stringify({ ch: ca.id, msg: 1 }));
    sockets[0].push(JSON.stringify({ ch: cb.id, msg: { x: 1 } }));
    sockets[0].push(JSON.stringify({ ch: ca.id, msg: 2 }));
    sockets[0].push("not json");
    sockets[0].push(JSON.stringify({ ch: 999, msg: 3 }));
    ca.close();
    sockets[0].push(JSON.stringify({ ch: ca.id, msg: 4 }));
    expect(a).toEqual([1, 2]);
    expect(b).toEqual([{ x: 1 }]);
  });

  it("share one socket across commands", async () => {
    const { t, sockets } = make(() => json(null));
    await t.invoke("sign_in", { onEvent: t.channel() });
    await t.invoke("export", { onProgress: t.channel() });
    expect(sockets).toHaveLength(1);
  });
});
