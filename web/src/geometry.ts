// Plain geometry in CSS pixels, shared by the overlay, its annotation scene and the editor: points,
// sizes and rectangles of a page (origin at its top-left corner), and the functions on them that
// know nothing of a selection.

export interface Point {
    x: number;
    y: number;
}

export interface Size {
    w: number;
    h: number;
}

// A rectangle in CSS pixels; values may carry fractions.
export interface CssRect {
    x: number;
    y: number;
    w: number;
    h: number;
}

// When low exceeds high the result is high, so a panel larger than the room left for it is pinned to
// the far bound rather than thrown out of the view.
export function clamp(value: number, low: number, high: number): number {
    return Math.min(Math.max(value, low), high);
}

// Nearest integer, halves going up: the rounding the native crop uses too, so both sides agree on a
// selection's size in image pixels.
export function roundHalfUp(value: number): number {
    return Math.round(value);
}

// Size in image pixels. Each edge is scaled and snapped on its own, as the native crop does, so the
// result may differ by one from the rounded scaled size.
export function physicalSize(rect: CssRect, scale: number): Size {
    return {
        w: Math.max(0, roundHalfUp((rect.x + rect.w) * scale) - roundHalfUp(rect.x * scale)),
        h: Math.max(0, roundHalfUp((rect.y + rect.h) * scale) - roundHalfUp(rect.y * scale)),
    };
}

// The point at the same distance from origin, its direction snapped to a multiple of 45 degrees.
export function snapTo45(origin: Point, point: Point): Point {
    const dx = point.x - origin.x;
    const dy = point.y - origin.y;
    const step = Math.PI / 4;
    const angle = roundHalfUp(Math.atan2(dy, dx) / step) * step;
    const length = Math.hypot(dx, dy);
    return { x: origin.x + length * Math.cos(angle), y: origin.y + length * Math.sin(angle) };
}

// A square from a drag offset, keeping the direction of each axis (zero counts as positive).
export function squareDelta(dx: number, dy: number): Size {
    const side = Math.max(Math.abs(dx), Math.abs(dy));
    return { w: dx < 0 ? -side : side, h: dy < 0 ? -side : side };
}
