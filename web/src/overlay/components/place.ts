import type { CSSProperties } from "react";
import type { CssRect } from "../../geometry";

// Absolute placement of an element over a rectangle of the overlay window.
export function placeAt(rect: CssRect): CSSProperties {
    return { left: rect.x, top: rect.y, width: rect.w, height: rect.h };
}
