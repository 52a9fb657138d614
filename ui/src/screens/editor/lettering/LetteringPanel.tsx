// The lettering panel: font, size, weight, colours and outline of one or several lines.
import type { CardProps, TextLayer } from "../view";

export function LetteringPanel(_: CardProps & { lines: readonly TextLayer[] }) {
  return null;
}
