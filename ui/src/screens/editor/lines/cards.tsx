// The side panel's line cards: masks, automatic lines off, unfinished lines, the page status, the line
// panel and the list of every line on the page.
import type { CardProps } from "../view";

export function MasksCard(_: CardProps) {
  return null;
}

export function AutomaticLinesOffCard(_: CardProps) {
  return null;
}

export function NotFinishedCard(_: CardProps) {
  return null;
}

export function PageStatusCard(_: CardProps) {
  return null;
}

export function LinePanel(_: CardProps) {
  return null;
}

export function AllLinesCard(_: CardProps) {
  return null;
}

/** The marks of a line being dragged onto the page, drawn over the canvas. */
export function DropMarks(_: CardProps) {
  return null;
}
