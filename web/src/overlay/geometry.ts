// The selection's geometry in the overlay window: its handles, the size label, moving and resizing
// it inside the view, and the hit test of the annotations drawn in it.

import { clamp, type CssRect, type Point, type Size } from "../geometry";
import type { HitStage } from "./plugins";

// A handle id is a set of edge letters: n top, s bottom, w left, e right.
export type HandleId = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";

// Drawing order of the handles around a selection.
export const resizeHandles: readonly HandleId[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

export const handleCursors: Readonly<Record<HandleId, string>> = {
    n: "ns-resize",
    s: "ns-resize",
    e: "ew-resize",
    w: "ew-resize",
    ne: "nesw-resize",
    sw: "nesw-resize",
    nw: "nwse-resize",
    se: "nwse-resize",
};

export const HANDLE_DIAMETER = 10;
export const EDGE_STRIP_THICKNESS = 8;
// A drawn band narrower or lower than this is a click, not a selection.
export const MIN_SELECTION_SIDE = 3;
export const ARROW_STEP = 1;
export const ARROW_STEP_SHIFT = 10;
export const SIZE_LABEL_HEIGHT = 22;

// Where the dim lies: the whole view without a selection, else the bands around the selection
// (above and below it across the view, left and right of it beside it), none of them empty.
export function dimRects(selection: CssRect | null, view: Size): CssRect[] {
    if (!selection) return [{ x: 0, y: 0, w: view.w, h: view.h }];
    const left = clamp(selection.x, 0, view.w);
    const top = clamp(selection.y, 0, view.h);
    const right = clamp(selection.x + selection.w, left, view.w);
    const bottom = clamp(selection.y + selection.h, top, view.h);
    return [
        { x: 0, y: 0, w: view.w, h: top },
        { x: 0, y: bottom, w: view.w, h: view.h - bottom },
        { x: 0, y: top, w: left, h: bottom - top },
        { x: right, y: top, w: view.w - right, h: bottom - top },
    ].filter((rect) => rect.w > 0 && rect.h > 0);
}

// The rectangle spanned by two points, either of which may be the anchor, kept inside the view.
export function rectFromPoints(a: Point, b: Point, view: Size): CssRect {
    const left = clamp(Math.min(a.x, b.x), 0, view.w);
    const top = clamp(Math.min(a.y, b.y), 0, view.h);
    const right = clamp(Math.max(a.x, b.x), 0, view.w);
    const bottom = clamp(Math.max(a.y, b.y), 0, view.h);
    return { x: left, y: top, w: right - left, h: bottom - top };
}

// Moves without ever changing the size; a rectangle larger than the view is pinned at 0.
export function moveRect<R extends CssRect>(rect: R, dx: number, dy: number, view: Size): R {
    return {
        ...rect,
        x: clamp(rect.x + dx, 0, Math.max(0, view.w - rect.w)),
        y: clamp(rect.y + dy, 0, Math.max(0, view.h - rect.h)),
    };
}

// Drags the edges a handle names; an edge pulled past its opposite flips the rectangle, because the
// result is rebuilt from its two corners.
export function resizeRect(rect: CssRect, handle: HandleId, dx: number, dy: number, view: Size): CssRect {
    let left = rect.x;
    let top = rect.y;
    let right = rect.x + rect.w;
    let bottom = rect.y + rect.h;
    if (handle.includes("w")) left += dx;
    if (handle.includes("e")) right += dx;
    if (handle.includes("n")) top += dy;
    if (handle.includes("s")) bottom += dy;
    return rectFromPoints({ x: left, y: top }, { x: right, y: bottom }, view);
}

// All four edges count as inside.
export function rectContains(rect: CssRect, point: Point): boolean {
    return point.x >= rect.x && point.x <= rect.x + rect.w && point.y >= rect.y && point.y <= rect.y + rect.h;
}

// Top-left corner of a handle's square, relative to the selection: the square is centred on the
// corner or edge middle the handle names.
export function handleOffset(handle: HandleId, rect: Size): Point {
    const centreX = handle.includes("w") ? 0 : handle.includes("e") ? rect.w : rect.w / 2;
    const centreY = handle.includes("n") ? 0 : handle.includes("s") ? rect.h : rect.h / 2;
    const half = HANDLE_DIAMETER / 2;
    return { x: centreX - half, y: centreY - half };
}

// Estimated width of the size label, not measured: the chrome is laid out before it is rendered.
// ceil(length × 6.7 + 22), computed in tenths so that whole results are not pushed up by a binary
// fraction.
export function labelWidth(text: string): number {
    return Math.ceil((text.length * 67 + 220) / 10);
}

// The id of the annotation under a window point, or null. A shape drawn as several nodes (a step
// marker is a circle and a text in a group) carries the id on an ancestor, so the walk goes up from
// the hit shape until it meets a node named after an annotation; the background image, the
// transformer and empty space name none.
export function hitAnnotation(
    point: Point,
    stage: HitStage | null,
    selection: CssRect | null,
    annotationIds: ReadonlySet<string>,
): string | null {
    if (!stage || !selection) return null;
    let node = stage.getIntersection({ x: point.x - selection.x, y: point.y - selection.y });
    while (node && node !== (stage as unknown)) {
        const id = node.id();
        if (annotationIds.has(id)) return id;
        node = node.getParent();
    }
    return null;
}
