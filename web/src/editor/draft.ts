// The shape being drawn by a drag. The scene holds it outside the store between pointer down and
// pointer up, so a drag is one undo step (the add at release) however many moves it had.

import { snapTo45, squareDelta, type Point } from "../geometry";
import { unreachable } from "../unreachable";
import { isBoxType, type Annotation, type DrawTool } from "./annotation";

// Shorter lines and thinner boxes are taken for a slip of the pointer and dropped.
export const MIN_DRAFT_SIZE = 3;

export interface DraftBase {
    id: string;
    color: string;
    stroke: number;
    strength: number;
}

export function startDraft(type: DrawTool, point: Point, base: DraftBase): Annotation {
    const draft: Annotation = {
        ...base,
        type,
        x: point.x,
        y: point.y,
        rotation: 0,
        scaleX: 1,
        scaleY: 1,
    };
    if (isBoxType(type)) return { ...draft, w: 0, h: 0 };
    return { ...draft, points: [0, 0, 0, 0] };
}

// Shift squares a box and snaps a line or arrow to a multiple of 45 degrees.
export function extendDraft(draft: Annotation, point: Point, shift: boolean): Annotation {
    const d = { x: point.x - draft.x, y: point.y - draft.y };
    switch (draft.type) {
        case "pen":
        case "marker":
            return { ...draft, points: [...(draft.points ?? []), d.x, d.y] };
        case "line":
        case "arrow": {
            const end = shift ? snapTo45({ x: 0, y: 0 }, d) : d;
            return { ...draft, points: [0, 0, end.x, end.y] };
        }
        case "rect":
        case "ellipse":
        case "blur":
        case "pixelate": {
            const size = shift ? squareDelta(d.x, d.y) : { w: d.x, h: d.y };
            return { ...draft, w: size.w, h: size.h };
        }
        case "text":
        case "step":
            return draft; // placed by a click, not drawn
        default:
            return unreachable(draft.type);
    }
}

// The shape to add at release, or null to drop it. Boxes come out with a positive size and their
// origin at the top-left corner, whichever way they were dragged.
export function finishDraft(draft: Annotation): Annotation | null {
    if (isBoxType(draft.type)) {
        const w = draft.w ?? 0;
        const h = draft.h ?? 0;
        if (Math.abs(w) < MIN_DRAFT_SIZE || Math.abs(h) < MIN_DRAFT_SIZE) return null;
        return {
            ...draft,
            x: w < 0 ? draft.x + w : draft.x,
            y: h < 0 ? draft.y + h : draft.y,
            w: Math.abs(w),
            h: Math.abs(h),
        };
    }
    if (draft.type === "line" || draft.type === "arrow") {
        const points = draft.points ?? [];
        const length = Math.hypot(points[2] ?? 0, points[3] ?? 0);
        return length < MIN_DRAFT_SIZE ? null : draft;
    }
    // A pen or marker click without movement is kept as a dot.
    return draft;
}
