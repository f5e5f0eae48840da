// Where the chrome's panels and the size label stand beside a selection. The panels are placed
// before they are rendered, from fixed size estimates, so the layout is a pure function the view can
// run on every render. It keeps every panel inside the view and, in a fixed order of preferences,
// outside the selection and clear of the other panel.

import { tools } from "../../editor/annotation";
import { clamp, type CssRect, type Size } from "../../geometry";
import type { ChromeLayout, PanelSide } from "../plugins";

export type { ChromeLayout } from "../plugins";

// Distance kept from the view's edges.
export const VIEW_MARGIN = 8;
// Distance between the selection and a panel.
export const PANEL_GAP = 10;
// Panels closer than this to each other count as overlapping; the label may touch them.
export const PANEL_SLACK = 4;
// Distance between the selection and the size label above it (or inside its corner).
const SIZE_LABEL_GAP = 6;

// Palette: 26-px buttons in a column with 3 px of inner spacing and 1 px between items (27 px a
// row), the tools plus Colour, Stroke, Undo and Redo, a separator and its margins (6) and the
// padding (8).
export const PALETTE_BUTTON = 26;
export const PALETTE_PADDING = 3;
export const PALETTE_ROW = 27;
export const paletteSize: Size = {
    w: PALETTE_BUTTON + 2 * PALETTE_PADDING,
    h: (tools.length + 4) * PALETTE_ROW + 6 + 8,
};
export const actionBarSize: Size = { w: 166, h: 36 };

// Popovers sit beside the palette, level with its Colour button.
export const POPOVER_WIDTH = 200;
const POPOVER_GAP = 8;
const POPOVER_MIN_LEFT = 6;
const POPOVER_BOTTOM_ROOM = 198;

interface Box {
    x: number;
    y: number;
    w: number;
    h: number;
}

// Strict comparisons: boxes exactly `slack` apart do not overlap.
export function rectsOverlap(a: Box, b: Box, slack = PANEL_SLACK): boolean {
    return a.x < b.x + b.w + slack && b.x < a.x + a.w + slack && a.y < b.y + b.h + slack && b.y < a.y + a.h + slack;
}

// Where a panel of `size` goes along one axis beside the span [start, end): after it when it fits
// before the view's margin, else before it, else inside the span against its far edge.
function besideSpan(
    start: number,
    end: number,
    size: number,
    viewSize: number,
): { where: "after" | "before" | "inside"; at: number } {
    if (end + PANEL_GAP + size <= viewSize - VIEW_MARGIN) return { where: "after", at: end + PANEL_GAP };
    if (start - PANEL_GAP - size >= VIEW_MARGIN) return { where: "before", at: start - PANEL_GAP - size };
    return { where: "inside", at: end - PANEL_GAP - size };
}

export function layoutOverlayChrome(
    selection: CssRect,
    palette: Size,
    actionBar: Size,
    label: Size,
    view: Size,
): ChromeLayout {
    const s = selection;
    const maxX = (w: number) => Math.max(VIEW_MARGIN, view.w - w - VIEW_MARGIN);
    const maxY = (h: number) => Math.max(VIEW_MARGIN, view.h - h - VIEW_MARGIN);
    const right = s.x + s.w;
    const bottom = s.y + s.h;

    // The palette prefers the selection's right, then its left, else its inside right edge.
    const tool = besideSpan(s.x, right, palette.w, view.w);
    const toolSide = ({ after: "right", before: "left", inside: "inside" } as const)[tool.where];
    const toolX = clamp(tool.at, VIEW_MARGIN, maxX(palette.w));
    const toolY = clamp(s.y, VIEW_MARGIN, maxY(palette.h));

    // The action bar prefers below, then above, else the inside bottom edge.
    const action = besideSpan(s.y, bottom, actionBar.h, view.h);
    let actionSide: PanelSide = ({ after: "below", before: "above", inside: "inside" } as const)[action.where];
    let actionY = clamp(action.at, VIEW_MARGIN, maxY(actionBar.h));
    // Its right edge lines up with the selection's.
    const inset = actionSide === "inside" ? PANEL_GAP : 0;
    let actionX = clamp(right - actionBar.w - inset, VIEW_MARGIN, maxX(actionBar.w));

    const paletteBox = () => ({ x: toolX, y: toolY, w: palette.w, h: palette.h });
    const actionBox = () => ({ x: actionX, y: actionY, w: actionBar.w, h: actionBar.h });

    // Bar on the palette: first slide it sideways past the palette...
    if (rectsOverlap(actionBox(), paletteBox())) {
        const leftOf = toolX - PANEL_GAP - actionBar.w;
        const rightOf = toolX + palette.w + PANEL_GAP;
        if (toolSide !== "left" && leftOf >= VIEW_MARGIN) actionX = leftOf;
        else if (rightOf + actionBar.w <= view.w - VIEW_MARGIN) actionX = rightOf;
        else if (leftOf >= VIEW_MARGIN) actionX = leftOf;
    }
    // ...then try the selection's other horizontal edge, when the bar fits there.
    if (rectsOverlap(actionBox(), paletteBox())) {
        const alt = actionSide === "below" ? s.y - PANEL_GAP - actionBar.h : bottom + PANEL_GAP;
        if (alt >= VIEW_MARGIN && alt + actionBar.h <= view.h - VIEW_MARGIN) {
            actionY = alt;
            actionSide = actionSide === "below" ? "above" : "below";
        }
    }

    // The size label sits above the selection's top-left corner, or inside it when there is no room
    // above or a panel is in the way.
    let labelX = Math.max(VIEW_MARGIN, s.x);
    let labelY = s.y - SIZE_LABEL_GAP - label.h;
    const labelBox = { x: labelX, y: labelY, w: label.w, h: label.h };
    if (labelY < VIEW_MARGIN || rectsOverlap(labelBox, actionBox(), 0) || rectsOverlap(labelBox, paletteBox(), 0)) {
        labelX = s.x + SIZE_LABEL_GAP;
        labelY = s.y + SIZE_LABEL_GAP;
    }
    labelX = clamp(labelX, VIEW_MARGIN, maxX(label.w));
    labelY = clamp(labelY, VIEW_MARGIN, maxY(label.h));

    return {
        tool: { x: toolX, y: toolY, side: toolSide },
        action: { x: actionX, y: actionY, side: actionSide },
        label: { x: labelX, y: labelY },
    };
}

// Top-left corner of the open popover: to the palette's right unless the palette stands left of the
// selection or there is no room; level with the Colour button but never so low it leaves the view.
export function popoverPosition(tool: ChromeLayout["tool"], view: Size): { x: number; y: number } {
    const besideRight = tool.x + paletteSize.w + POPOVER_GAP;
    const x =
        tool.side !== "left" && tool.x + paletteSize.w + POPOVER_GAP + POPOVER_WIDTH + POPOVER_GAP < view.w
            ? besideRight
            : tool.x - POPOVER_WIDTH - POPOVER_GAP;
    const y = Math.max(VIEW_MARGIN, Math.min(tool.y + tools.length * PALETTE_ROW, view.h - POPOVER_BOTTOM_ROOM));
    return { x: Math.max(POPOVER_MIN_LEFT, x), y };
}
