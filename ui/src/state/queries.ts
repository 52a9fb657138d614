// The query cache: what the interface asked the core for, each under a fixed key.
import { QueryClient, useQuery, type QueryKey } from "@tanstack/react-query";
import { call, commands } from "../bindings/commands";
import type { ProjectInfo, ProjectSummary } from "../bindings/types.gen";
import { completeGlossary } from "../glossary/glossaries";
import { serviceUrl } from "../service";
import { firstRunning } from "./jobs";
import { claimUnownedJobs, setOpenProjectLookup, useLurafeStore } from "./store";

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      staleTime: Infinity,
      retry: false,
      refetchOnReconnect: false,
      refetchOnWindowFocus: false,
    },
  },
});

export const projectKey = ["project"] as const;
export const pagesKey = ["pages"] as const;
export const pageKey = ["page"] as const;
export const fontsKey = ["fonts"] as const;
export const installedFontsKey = ["installedFonts"] as const;
export const fontPreferencesKey = ["fontPreferences"] as const;
export const accountKey = ["lurafe-account"] as const;
export const projectsKey = ["lurafe-projects"] as const;
export const coverKey = (name: string) => ["lurafe-cover", name] as const;
export const modelsKey = ["lurafe-models"] as const;
export const statusKey = ["lurafe-status"] as const;
/** A page's picture, by the identity of its source image: pages that share one share the query. */
export const thumbnailKey = (asset: string) => ["lurafe-thumbnail", asset] as const;
export const glossariesKey = ["glossaries"] as const;
/** Every tile of the pending import; invalidated whenever a new preview arrives. */
export const importPagesKey = ["lurafe-import-page"] as const;
export const importPageKey = (index: number) => ["lurafe-import-page", index] as const;
/** Every page of the current webtoon cut; dropped when a new cut starts. */
export const importWebtoonKey = ["lurafe-import-webtoon"] as const;
export const webtoonPageKey = (index: number) => ["lurafe-import-webtoon", index] as const;
export const fontPreviewKey = (family: string, text: string) => ["font-preview", family, text] as const;

export const fontsQuery = { queryKey: fontsKey, queryFn: () => call(commands.getFonts) };

/** Invalidates every key at once; resolves when all reloads are done. */
export function refresh(...keys: QueryKey[]): Promise<void> {
  return Promise.all(keys.map((queryKey) => queryClient.invalidateQueries({ queryKey }))).then(() => undefined);
}

export function useProject(enabled = true) {
  return useQuery({ queryKey: projectKey, queryFn: () => call(commands.getProject), enabled });
}
export function usePages(enabled = true) {
  return useQuery({ queryKey: pagesKey, queryFn: () => call(commands.getPages), enabled });
}
export function usePage(enabled = true) {
  return useQuery({ queryKey: pageKey, queryFn: () => call(commands.getPage), enabled });
}
export function useFonts(enabled = true) {
  return useQuery({ ...fontsQuery, enabled });
}
export function useInstalledFonts(enabled = true) {
  return useQuery({ queryKey: installedFontsKey, queryFn: () => call(commands.getInstalledFonts), enabled });
}
export function useFontPreferences() {
  return useQuery({ queryKey: fontPreferencesKey, queryFn: () => call(commands.getFontPreferences) });
}
export function useFontPreview(family: string | null, text: string, enabled = true) {
  return useQuery({
    queryKey: fontPreviewKey(family ?? "", text),
    queryFn: () => commands.getFontPreview(family ?? "", text).then(objectUrl, () => null),
    enabled: enabled && !!family,
    gcTime: 300_000,
    staleTime: Infinity,
  });
}
export function useAccount() {
  return useQuery({ queryKey: accountKey, queryFn: () => call(commands.getAccount) });
}
export function useProjects() {
  return useQuery({ queryKey: projectsKey, queryFn: () => call(commands.listProjects) });
}
export function useCover(name: string, enabled = true) {
  return useQuery({ queryKey: coverKey(name), queryFn: () => call(commands.getProjectCover, name).then(objectUrl), enabled });
}
export const MODELS_FRESH_MS = 300_000;
export function useModels(enabled = true) {
  return useQuery({ queryKey: modelsKey, queryFn: () => call(commands.getModels, false), enabled, staleTime: MODELS_FRESH_MS });
}

export const STATUS_FRESH_MS = 30_000;
export const STATUS_EVERY_MS = 60_000;
/** The service's status: fresh for 30 s; read again every minute while a job runs or the editor is shown. */
export function useServiceStatus(enabled = true) {
  const often = useLurafeStore((s) => s.view === "editor" || firstRunning(s.jobs) !== null);
  return useQuery({
    queryKey: statusKey,
    queryFn: () => call(commands.getServiceStatus),
    enabled,
    staleTime: STATUS_FRESH_MS,
    refetchInterval: often ? STATUS_EVERY_MS : false,
  });
}

/**
 * A page's thumbnail as an object address. A page without a source image has no picture to ask
 * for: no query, an empty box (pages without one must not share one key and so one picture).
 */
export function useThumbnail(page: { id: string; source_asset: string | null }, enabled = true) {
  const asset = page.source_asset;
  return useQuery({
    queryKey: thumbnailKey(asset ?? ""),
    queryFn: () => call(commands.getThumbnail, page.id).then(objectUrl),
    enabled: enabled && asset != null && asset !== "",
  });
}
export function useGlossaries(enabled = true) {
  return useQuery({ queryKey: glossariesKey, queryFn: () => call(commands.listGlossaries).then((list) => list.map(completeGlossary)), enabled });
}
/** A tile of the pending import, by its position in the volume. */
export function useImportThumbnail(index: number, enabled = true) {
  return useQuery({ queryKey: importPageKey(index), queryFn: () => call(commands.getImportThumbnail, index).then(objectUrl), enabled });
}
/** A page of the current webtoon cut, by its position. */
export function useWebtoonThumbnail(index: number, enabled = true) {
  return useQuery({ queryKey: webtoonPageKey(index), queryFn: () => call(commands.getWebtoonThumbnail, index).then(objectUrl), enabled });
}

/** WebP bytes as an object address; none for no bytes. The cache below gives the address back. */
export function objectUrl(bytes: unknown): string | null {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes as ArrayBuffer);
  if (!data.byteLength) return null;
  return URL.createObjectURL(new Blob([data as BlobPart], { type: "image/webp" }));
}

const isObjectUrl = (v: unknown): v is string => typeof v === "string" && v.startsWith("blob:");

/**
 * Revokes the object address a query held once the query is removed or its data replaced, so covers
 * and tiles don't keep their images alive for the life of the page. Returns the unsubscription.
 */
export function revokeReplacedObjectUrls(client: QueryClient): () => void {
  const held = new Map<string, string>();
  return client.getQueryCache().subscribe((event) => {
    const hash = event.query.queryHash;
    if (event.type === "removed") {
      const url = held.get(hash);
      if (url !== undefined) URL.revokeObjectURL(url);
      held.delete(hash);
      return;
    }
    if (event.type !== "updated" && event.type !== "added") return;
    const data: unknown = event.query.state.data;
    const before = held.get(hash);
    if (before !== undefined && before !== data) {
      URL.revokeObjectURL(before);
      held.delete(hash);
    }
    if (isObjectUrl(data)) held.set(hash, data);
  });
}
revokeReplacedObjectUrls(queryClient);

// The store takes a job's project from the cache; jobs seen before any project was known become the
// first project's once it is.
setOpenProjectLookup(() => queryClient.getQueryData<ProjectInfo | null>(projectKey)?.name ?? null);
queryClient.getQueryCache().subscribe((event) => {
  if (event.type !== "updated" || event.query.queryKey[0] !== projectKey[0]) return;
  const name = (event.query.state.data as ProjectInfo | null | undefined)?.name;
  if (name) claimUnownedJobs(name);
});

/**
 * The account is read again whenever the window regains focus (coming back from the browser after
 * buying credits), while a screen shows it: only queries in use are reloaded. Returns the removal.
 */
export function refreshAccountOnFocus(target: Window = window, client: QueryClient = queryClient): () => void {
  const onFocus = () => void client.invalidateQueries({ queryKey: accountKey });
  target.addEventListener("focus", onFocus);
  return () => target.removeEventListener("focus", onFocus);
}

/** True when the trimmed name is taken by another project (compared lower-cased). */
export function nameTaken(name: string, projects: readonly Pick<ProjectSummary, "name">[], except?: string): boolean {
  const n = name.trim().toLowerCase();
  if (!n) return false;
  if (except !== undefined && n === except.toLowerCase()) return false;
  return projects.some((p) => p.name.toLowerCase() === n);
}

/** The name, or the name followed by " 2", " 3"… whichever is free first. */
export function freeName(name: string, projects: readonly Pick<ProjectSummary, "name">[]): string {
  if (!nameTaken(name, projects)) return name;
  for (let i = 2; ; i++) {
    const candidate = `${name} ${i}`;
    if (!nameTaken(candidate, projects)) return candidate;
  }
}

export type Opener = (url: string) => Promise<unknown>;
let opener: Opener = (url) => import("../bindings/transport").then(({ invoke }) => invoke("plugin:opener|open_url", { url }));

export function setOpener(next: Opener): void {
  opener = next;
}
export function openUrl(url: string): Promise<void> {
  return opener(url).then(
    () => undefined,
    () => undefined,
  );
}
export type Revealer = (path: string) => Promise<unknown>;
let revealer: Revealer = (path) => import("../bindings/transport").then(({ invoke }) => invoke("plugin:opener|reveal_item_in_dir", { path }));

export function setRevealer(next: Revealer): void {
  revealer = next;
}
/** Shows a file or folder in the file manager; a failure is ignored. */
export function revealItem(path: string): Promise<void> {
  return revealer(path).then(
    () => undefined,
    () => undefined,
  );
}
export const openPricing = () => openUrl(serviceUrl("/pricing"));
export const openDashboard = () => openUrl(serviceUrl("/dashboard"));
