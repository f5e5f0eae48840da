import { describe, expect, it } from "vitest";
import {
    actionBarSize,
    layoutOverlayChrome,
    paletteSize,
    popoverPosition,
    rectsOverlap,
} from "../../../src/overlay/chrome/layout";
import type { ChromeLayout } from "../../../src/overlay/plugins";

const view = { w: 1920, h: 1080 };
const label = { w: 83, h: 22 };

describe("panel sizes", () => {
    it("estimates the palette from the eleven tools and the bar from its five buttons", () => {
        expect(paletteSize).toEqual({ w: 32, h: 419 });
        expect(actionBarSize).toEqual({ w: 166, h: 36 });
    });
});

describe("rectsOverlap", () => {
    const a = { x: 0, y: 0, w: 10, h: 10 };
    it.each([
        ["boxes that cross", { x: 5, y: 5, w: 10, h: 10 }, 4, true],
        ["a box within the slack to the right", { x: 13, y: 0, w: 5, h: 5 }, 4, true],
        ["a box exactly the slack to the right", { x: 14, y: 0, w: 5, h: 5 }, 4, false],
        ["a box exactly the slack below", { x: 0, y: 14, w: 5, h: 5 }, 4, false],
        ["a box exactly the slack to the left", { x: -9, y: 0, w: 5, h: 5 }, 4, false],
        ["a box exactly the slack above", { x: 0, y: -9, w: 5, h: 5 }, 4, false],
        ["touching edges without slack", { x: 10, y: 0, w: 5, h: 5 }, 0, false],
        ["one pixel into the other without slack", { x: 9, y: 9, w: 5, h: 5 }, 0, true],
    ])("%s", (_, b, slack, expected) => {
        expect(rectsOverlap(a, b, slack)).toBe(expected);
        expect(rectsOverlap(b, a, slack)).toBe(expected);
    });

    it("uses a slack of 4 by default", () => {
        expect(rectsOverlap(a, { x: 13.9, y: 0, w: 1, h: 1 })).toBe(true);
        expect(rectsOverlap(a, { x: 14, y: 0, w: 1, h: 1 })).toBe(false);
    });
});

describe("layoutOverlayChrome", () => {
    const cases: [selection: [number, number, number, number], expected: ChromeLayout][] = [
        [
            [400, 300, 600, 400],
            {
                tool: { x: 1010, y: 300, side: "right" },
                action: { x: 834, y: 710, side: "below" },
                label: { x: 400, y: 272 },
            },
        ],
        [
            [0, 0, 1920, 1080],
            {
                tool: { x: 1878, y: 8, side: "inside" },
                action: { x: 1744, y: 1034, side: "inside" },
                label: { x: 8, y: 8 },
            },
        ],
        [
            [1700, 100, 200, 150],
            {
                tool: { x: 1658, y: 100, side: "left" },
                action: { x: 1734, y: 260, side: "below" },
                label: { x: 1700, y: 72 },
            },
        ],
        [
            [100, 900, 300, 170],
            {
                tool: { x: 410, y: 653, side: "right" },
                action: { x: 234, y: 854, side: "above" },
                label: { x: 100, y: 872 },
            },
        ],
        // The bar would sit under the palette and moves to its left.
        [
            [10, 5, 1890, 60],
            {
                tool: { x: 1858, y: 8, side: "inside" },
                action: { x: 1682, y: 75, side: "below" },
                label: { x: 16, y: 11 },
            },
        ],
        [
            [1800, 40, 100, 1000],
            {
                tool: { x: 1758, y: 40, side: "left" },
                action: { x: 1724, y: 994, side: "inside" },
                label: { x: 1800, y: 12 },
            },
        ],
        [
            [60, 60, 1800, 1000],
            {
                tool: { x: 1870, y: 60, side: "right" },
                action: { x: 1694, y: 14, side: "above" },
                label: { x: 60, y: 32 },
            },
        ],
    ];

    it.each(cases)("places the chrome of the selection %j", ([x, y, w, h], expected) => {
        expect(layoutOverlayChrome({ x, y, w, h }, paletteSize, actionBarSize, label, view)).toEqual(expected);
    });

    it.each([
        [35, "inside", { x: 406, y: 41 }],
        [20, "inside", { x: 406, y: 26 }],
        [0, "inside, clamped to the margin", { x: 406, y: 8 }],
        [36, "above", { x: 400, y: 8 }],
    ])("with the selection's top at %d the label stands %s", (top, _, position) => {
        const layout = layoutOverlayChrome({ x: 400, y: top, w: 600, h: 400 }, paletteSize, actionBarSize, label, view);
        expect(layout.label).toEqual(position);
    });

    it("moves the label inside when a panel covers the place above the selection", () => {
        // The bar goes above a selection that reaches the bottom, right over the label's place.
        const layout = layoutOverlayChrome({ x: 300, y: 500, w: 120, h: 580 }, paletteSize, actionBarSize, label, view);
        expect(layout.action).toEqual({ x: 254, y: 454, side: "above" });
        expect(layout.label).toEqual({ x: 306, y: 506 });
    });

    it("tries the other edge when the bar cannot slide past the palette", () => {
        // A view hardly wider than the selection: the palette stands inside, and neither side of it
        // has room for the bar, so the bar goes above the selection instead of below.
        const narrow = { w: 210, h: 1080 };
        const layout = layoutOverlayChrome({ x: 0, y: 300, w: 200, h: 200 }, paletteSize, actionBarSize, label, narrow);
        expect(layout.tool).toEqual({ x: 158, y: 300, side: "inside" });
        expect(layout.action).toEqual({ x: 34, y: 254, side: "above" });
    });

    it("places only the label during a drag, the panels having no size", () => {
        const none = { w: 0, h: 0 };
        const layout = layoutOverlayChrome({ x: 400, y: 300, w: 600, h: 400 }, none, none, label, view);
        expect(layout.label).toEqual({ x: 400, y: 272 });
        expect(layout.tool.side).toBe("right");
    });

    it("keeps a label wider than the room left to it inside the view", () => {
        const wide = { w: 200, h: 22 };
        const layout = layoutOverlayChrome({ x: 1800, y: 400, w: 100, h: 100 }, paletteSize, actionBarSize, wide, view);
        expect(layout.label).toEqual({ x: 1712, y: 372 });
    });
});

describe("popoverPosition", () => {
    it.each([
        ["right of a palette on the right", { x: 1010, y: 300, side: "right" as const }, { x: 1050, y: 597 }],
        ["right of an inside palette with room", { x: 500, y: 8, side: "inside" as const }, { x: 540, y: 305 }],
        ["left of a palette on the left", { x: 1658, y: 100, side: "left" as const }, { x: 1450, y: 397 }],
        [
            "left of a palette too close to the right edge",
            { x: 1878, y: 8, side: "inside" as const },
            { x: 1670, y: 305 },
        ],
        // 1672 + 32 + 216 = 1920 is not less than the view's width.
        ["left when the room is exactly used up", { x: 1672, y: 8, side: "right" as const }, { x: 1464, y: 305 }],
        ["never closer than 6 px to the left edge", { x: 100, y: 100, side: "left" as const }, { x: 6, y: 397 }],
        ["never lower than 198 px above the bottom", { x: 410, y: 653, side: "right" as const }, { x: 450, y: 882 }],
    ])("%s", (_, tool, expected) => {
        expect(popoverPosition(tool, view)).toEqual(expected);
    });

    it("stays 8 px from the top of a view too low for it", () => {
        expect(popoverPosition({ x: 10, y: 8, side: "right" }, { w: 800, h: 150 })).toEqual({ x: 50, y: 8 });
    });
});
