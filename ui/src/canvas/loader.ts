// Loading the shown frame into a canvas handle: the manifest by generation, its missing resources four at
// a time, then activation; a load that stops being current stops without touching the canvas further.
import type { CanvasHandle } from "./handle";

export interface FrameSource {
  manifest(generation: number): Promise<Uint8Array>;
  resource(generation: number, id: string): Promise<Uint8Array>;
  report(timing: { generation: number; manifestMs: number; missing: number; loadMs: number; activateMs: number; textures: string }): Promise<void>;
}

export const SUPERSEDED = "The prepared canvas frame was superseded before activation.";
const GROUP = 4;

// Fetches `ids` four at a time and installs each group once all four arrived; false when the load went
// stale between groups.
export async function installInGroups(
  handle: Pick<CanvasHandle, "installResource">,
  ids: string[],
  fetch: (id: string) => Promise<Uint8Array>,
  isCurrent: () => boolean,
): Promise<boolean> {
  for (let at = 0; at < ids.length; at += GROUP) {
    const group = ids.slice(at, at + GROUP);
    const packets = await Promise.all(group.map(fetch));
    if (!isCurrent()) return false;
    await Promise.all(group.map((id, i) => handle.installResource(id, packets[i])));
  }
  return true;
}

export async function loadFrame(
  handle: CanvasHandle,
  generation: number,
  isCurrent: () => boolean,
  source: FrameSource,
  now: () => number = () => performance.now(),
): Promise<boolean> {
  const started = now();
  const manifest = await source.manifest(generation);
  if (!isCurrent()) return false;
  if (handle.hasActiveManifest(manifest)) return true;
  const fetched = now();
  const { token, missing } = handle.stageManifest(manifest);
  if (!(await installInGroups(handle, missing, (id) => source.resource(generation, id), isCurrent))) return false;
  if (!isCurrent()) return false;
  const loaded = now();
  const shown = handle.activateFrame(token);
  const activated = now();
  void source
    .report({
      generation,
      manifestMs: fetched - started,
      missing: missing.length,
      loadMs: loaded - fetched,
      activateMs: activated - loaded,
      textures: handle.textures(),
    })
    .catch(() => undefined);
  if (!isCurrent()) return false;
  if (!shown) throw new Error(SUPERSEDED);
  return true;
}
