// The page-level runs in the editor: the run notice, the page and retouch cards, the working and busy
// cards, and the header's read-again button.
import type { CardProps } from "../view";

export function RunNoticeCard(_: CardProps) {
  return null;
}

export function PageCard(_: CardProps) {
  return null;
}

export function RetouchCard(_: CardProps) {
  return null;
}

/** The working card, or the busy card when another page's job holds the editor. */
export function WorkingCard(_: CardProps) {
  return null;
}

export function ReadAgainButton(_: CardProps & { compact: boolean }) {
  return null;
}
