// How the page reaches the core: each command is one POST to /ipc/<name> with the argument object as
// JSON; channels travel on one WebSocket (/ws) as {"ch": n, "msg": ...}. The session cookie is sent by
// the browser; nothing here handles credentials.

import type { Channel as ChannelOf } from "./types.gen";

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

export interface SocketLike {
  readyState: number;
  onopen: ((ev: never) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: never) => void) | null;
  onerror: ((ev: never) => void) | null;
  close(): void;
}

export type SocketFactory = (url: string) => SocketLike;

const CHANNEL_PREFIX = "__CHANNEL__:";

/** A channel handed to a command; the core sends messages on it while and after the command runs. */
export class Channel<T = unknown> implements ChannelOf<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  private readonly transport: Transport;

  constructor(transport: Transport, onmessage?: (message: T) => void) {
    this.transport = transport;
    this.onmessage = onmessage ?? (() => {});
    this.id = transport.register(this as Channel<unknown>);
  }

  /** Stops delivering messages to this channel. */
  close(): void {
    this.transport.unregister(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

export class Transport {
  private readonly fetchFn: Fetch;
  private readonly socketFactory: SocketFactory;
  private readonly base: string;
  private channels = new Map<number, Channel<unknown>>();
  private nextChannel = 1;
  private socketReady: Promise<void> | null = null;

  constructor(options: { fetch: Fetch; socket: SocketFactory; base: string }) {
    this.fetchFn = options.fetch;
    this.socketFactory = options.socket;
    this.base = options.base;
  }

  register(channel: Channel<unknown>): number {
    const id = this.nextChannel++;
    this.channels.set(id, channel);
    return id;
  }

  unregister(id: number): void {
    this.channels.delete(id);
  }

  channel<T>(onmessage?: (message: T) => void): Channel<T> {
    return new Channel<T>(this, onmessage);
  }

  /** Opens the channel socket once; resolves when it is connected. */
  connect(): Promise<void> {
    if (this.socketReady) return this.socketReady;
    const wsBase = this.base.replace(/^http/, "ws");
    this.socketReady = new Promise<void>((resolve, reject) => {
      const socket = this.socketFactory(`${wsBase}/ws`);
      socket.onopen = () => resolve();
      socket.onerror = () => reject(new Error("the channel connection failed"));
      // A lost connection is opened again by the next command that hands over a channel.
      socket.onclose = () => {
        this.socketReady = null;
      };
      socket.onmessage = (ev) => this.deliver(ev.data);
    });
    return this.socketReady;
  }

  private deliver(data: unknown): void {
    if (typeof data !== "string") return;
    let frame: { ch?: unknown; msg?: unknown };
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof frame.ch !== "number") return;
    this.channels.get(frame.ch)?.onmessage(frame.msg);
  }

  /**
   * Calls a command. Resolves with the JSON result, or a Uint8Array for byte results; rejects with the
   * core's message string.
   */
  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    // Channel messages may follow at once, so the socket must be up before a channel is handed over.
    if (Object.values(args).some((v) => v instanceof Channel)) await this.connect();
    let response: Response;
    try {
      response = await this.fetchFn(`${this.base}/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
        credentials: "same-origin",
      });
    } catch (e) {
      throw `the core did not answer: ${e instanceof Error ? e.message : String(e)}`;
    }
    const type = response.headers.get("Content-Type") ?? "";
    if (response.ok && type.startsWith("application/octet-stream")) {
      return new Uint8Array(await response.arrayBuffer()) as unknown as T;
    }
    const text = await response.text();
    let value: unknown;
    try {
      value = text.length ? JSON.parse(text) : null;
    } catch {
      value = text;
    }
    if (!response.ok) throw typeof value === "string" ? value : JSON.stringify(value);
    return value as T;
  }
}

let shared: Transport | null = null;

/** The page's transport, over its own origin. */
export function transport(): Transport {
  if (!shared) {
    shared = new Transport({
      fetch: (input, init) => window.fetch(input, init),
      socket: (url) => new WebSocket(url),
      base: window.location.origin,
    });
  }
  return shared;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke<T>(command, args);
}
