// Loading things only once they come near the visible area: one observer for every watched element
// of a scrolling area, each element watched until it first comes near.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type RefObject } from "react";

/** Calls `near` once the element comes within the margin of the visible area; returns the unwatching. */
export type Watch = (el: Element, near: () => void) => () => void;

/** How an area's lazy elements are watched; none: they load at once. */
export const NearWatch = createContext<Watch | null>(null);

export function useNearWatch(root: RefObject<HTMLElement | null>, margin: number): Watch {
  const held = useRef<{ observer: IntersectionObserver; near: Map<Element, () => void> } | null>(null);
  useEffect(
    () => () => {
      held.current?.observer.disconnect();
      held.current = null;
    },
    [],
  );
  return useCallback(
    (el: Element, near: () => void) => {
      if (typeof IntersectionObserver === "undefined") {
        near();
        return () => {};
      }
      if (!held.current) {
        const waiting = new Map<Element, () => void>();
        const observer = new IntersectionObserver(
          (entries) => {
            for (const e of entries) {
              const call = e.isIntersecting ? waiting.get(e.target) : undefined;
              if (!call) continue;
              waiting.delete(e.target);
              observer.unobserve(e.target);
              call();
            }
          },
          { root: root.current, rootMargin: `${margin}px` },
        );
        held.current = { observer, near: waiting };
      }
      const { observer, near: waiting } = held.current;
      waiting.set(el, near);
      observer.observe(el);
      return () => {
        waiting.delete(el);
        observer.unobserve(el);
      };
    },
    [root, margin],
  );
}

/** True once the element has come near (at once without a watch, or when not lazy); stays true. */
export function useNear(el: RefObject<Element | null>, lazy = true): boolean {
  const watch = useContext(NearWatch);
  const [near, setNear] = useState(!lazy || !watch);
  useEffect(() => {
    if (near || !watch || !el.current) return;
    return watch(el.current, () => setNear(true));
  }, [near, watch, el]);
  return near;
}
