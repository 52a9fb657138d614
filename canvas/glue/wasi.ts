// The system interface the canvas module was linked against. It reads no files, clock or environment and
// writes only a panic report, so every call is a stub: output is kept for the report, the exit becomes an
// exception that ends the instance.
export interface WasiStub {
  imports: Record<string, (...args: never[]) => number | void>;
  bind(memory: WebAssembly.Memory): void;
  output(): string;
}

const EBADF = 8;

export function wasiStub(): WasiStub {
  let memory: WebAssembly.Memory | undefined;
  const written: string[] = [];
  const view = () => {
    if (!memory) throw new Error("canvas module memory is not bound");
    return new DataView(memory.buffer);
  };
  const imports = {
    environ_get: () => 0,
    environ_sizes_get: (count: number, size: number) => {
      view().setUint32(count, 0, true);
      view().setUint32(size, 0, true);
      return 0;
    },
    fd_close: () => EBADF,
    fd_seek: () => EBADF,
    fd_write: (_fd: number, iovs: number, iovsLength: number, writtenPtr: number) => {
      const v = view();
      let total = 0;
      for (let i = 0; i < iovsLength; i++) {
        const ptr = v.getUint32(iovs + 8 * i, true);
        const length = v.getUint32(iovs + 8 * i + 4, true);
        written.push(new TextDecoder().decode(new Uint8Array(v.buffer, ptr, length)));
        total += length;
      }
      v.setUint32(writtenPtr, total, true);
      return 0;
    },
    proc_exit: (code: number) => {
      throw new Error(`canvas module ended (exit ${code})${written.length ? `: ${written.join("").trim()}` : ""}`);
    },
  };
  return {
    imports: imports as unknown as WasiStub["imports"],
    bind: (m) => {
      memory = m;
    },
    output: () => written.join(""),
  };
}
