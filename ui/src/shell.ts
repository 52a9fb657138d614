// The shell's module operations the interface uses (window, app, opener, updater).
import { invoke } from "./bindings/transport";

export const appVersion = () => invoke<string>("plugin:app|version");
export const isDecorated = () => invoke<boolean>("plugin:window|is_decorated");
export const isMaximized = () => invoke<boolean>("plugin:window|is_maximized");
export const windowOp = (op: "minimize" | "toggle_maximize" | "close") => invoke<null>(`plugin:window|${op}`).catch(() => null);
export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
export const revealItem = (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path });

/** True on macOS, where the window's own buttons sit at the left and are the system's. */
export function isMac(nav: Pick<Navigator, "userAgent" | "platform"> = navigator): boolean {
  return nav.userAgent.includes("Macintosh") || nav.platform.toLowerCase().startsWith("mac");
}
