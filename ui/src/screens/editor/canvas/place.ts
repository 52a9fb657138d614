// Where page things land on screen: a frame's CSS box above the canvas and the brush ring's size.
import type { CSSProperties } from "react";
import type { Frame } from "../../../bindings/types.gen";
import type { Camera } from "./camera";

export interface ScreenBox {
  left: number;
  top: number;
  width: number;
  height: number;
  angle: number;
}

/** A frame placed on screen: its CSS box before turning, and the turn. */
export function screenBox(camera: Pick<Camera, "zoom" | "translation">, f: Frame, ratio: number): ScreenBox {
  return {
    left: (f.x * camera.zoom + camera.translation[0]) / ratio,
    top: (f.y * camera.zoom + camera.translation[1]) / ratio,
    width: (f.width * camera.zoom) / ratio,
    height: (f.height * camera.zoom) / ratio,
    angle: f.angle_degrees,
  };
}

export const boxStyle = (b: ScreenBox): CSSProperties => ({
  left: b.left,
  top: b.top,
  width: b.width,
  height: b.height,
  transform: b.angle ? `rotate(${b.angle}deg)` : undefined,
});

/** The brush ring's diameter in CSS pixels. */
export const ringSize = (diameter: number, zoom: number, ratio: number) => Math.max(4, (diameter * zoom) / ratio);
