// The side panel's cards of the Box, read and translate and Text box tools.
import type { CardProps } from "../view";

export function OutlineHintCard(_: CardProps) {
  return null;
}

export function TextBoxHintCard(_: CardProps) {
  return null;
}
