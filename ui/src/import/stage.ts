// Files dropped on the window, staged for the import screen. A page never learns where dropped files
// live, so it uploads them to the core's staging folder (one request per file, under the dropped
// names) and hands the import the staged paths of the top-level entries instead.

/** Uploads running at once. */
export const STAGE_PARALLEL = 4;
const DROP_PATH = "/__lurafe/drop";

export type StageFetch = (input: string, init: RequestInit) => Promise<Response>;

interface StagedFile {
  /** The path below the drop, one name per folder level, the dropped entry's name first. */
  names: string[];
  file: () => Promise<File>;
}

function fileOf(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

// A folder reader hands its entries out in batches; an empty batch ends the listing.
async function childrenOf(folder: FileSystemDirectoryEntry): Promise<FileSystemEntry[]> {
  const reader = folder.createReader();
  const all: FileSystemEntry[] = [];
  for (;;) {
    const batch = await new Promise<FileSystemEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return all;
    all.push(...batch);
  }
}

async function walk(entry: FileSystemEntry, parents: string[], out: StagedFile[]): Promise<void> {
  const names = [...parents, entry.name];
  if (entry.isFile) {
    out.push({ names, file: () => fileOf(entry as FileSystemFileEntry) });
  } else if (entry.isDirectory) {
    for (const child of await childrenOf(entry as FileSystemDirectoryEntry)) await walk(child, names, out);
  }
}

// The reply's message: the core answers refusals with the message as a JSON string.
async function failure(res: Response): Promise<Error> {
  const text = await res.text();
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed === "string") return new Error(parsed);
  } catch {
    // not JSON: the text as it is
  }
  return new Error(text || `${res.status} ${res.statusText}`);
}

async function post<T>(fetchFn: StageFetch, path: string): Promise<T> {
  const res = await fetchFn(path, { method: "POST", credentials: "same-origin" });
  if (!res.ok) throw await failure(res);
  return (await res.json()) as T;
}

/**
 * Stages what was dropped and gives the staged paths of its top-level entries (empty when nothing
 * usable was dropped). The entries are taken at once: a drop's items are gone once its event is over.
 */
export async function stageDrop(data: DataTransfer | null, fetchFn: StageFetch = fetch): Promise<string[]> {
  if (!data) return [];
  const entries: FileSystemEntry[] = [];
  const loose: File[] = [];
  const items = data.items ? Array.from(data.items) : [];
  for (const item of items) {
    if (item.kind !== "file") continue;
    const entry = typeof item.webkitGetAsEntry === "function" ? item.webkitGetAsEntry() : null;
    if (entry) {
      entries.push(entry);
    } else {
      const file = item.getAsFile();
      if (file) loose.push(file);
    }
  }
  if (items.length === 0 && data.files) loose.push(...Array.from(data.files));
  if (entries.length === 0 && loose.length === 0) return [];

  const files: StagedFile[] = loose.map((f) => ({ names: [f.name], file: () => Promise.resolve(f) }));
  for (const entry of entries) await walk(entry, [], files);
  if (files.length === 0) return [];

  const { drop } = await post<{ drop: number }>(fetchFn, DROP_PATH);
  const base = `${DROP_PATH}/${drop}/`;
  let next = 0;
  const upload = async (): Promise<void> => {
    while (next < files.length) {
      const staged = files[next++];
      const body = await staged.file();
      const target = base + staged.names.map(encodeURIComponent).join("/");
      const res = await fetchFn(target, {
        method: "PUT",
        credentials: "same-origin",
        headers: { "Content-Type": "application/octet-stream" },
        body,
      });
      if (!res.ok) throw await failure(res);
    }
  };
  // The first failure ends the staging; uploads under way finish on their own.
  await Promise.all(Array.from({ length: Math.min(STAGE_PARALLEL, files.length) }, upload));
  const { paths } = await post<{ paths: string[] }>(fetchFn, `${base}done`);
  return paths;
}
