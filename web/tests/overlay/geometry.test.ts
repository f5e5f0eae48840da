// @vitest-environment node
import type Konva from "konva";
import { describe, expect, expectTypeOf, it } from "vitest";
import type { CssRect, Point, Size } from "../../src/geometry";
import {
    dimRects,
    handleCursors,
    handleOffset,
    hitAnnotation,
    labelWidth,
    moveRect,
    rectContains,
    rectFromPoints,
    resizeHandles,
    resizeRect,
    type HandleId,
} from "../../src/overlay/geometry";
import type { HitNode, HitStage } from "../../src/overlay/plugins";

const view: Size = { w: 1920, h: 1080 };

describe("rectFromPoints", () => {
    it.each<[string, Point, Point, CssRect]>([
        ["top-left to bottom-right", { x: 100, y: 100 }, { x: 400, y: 300 }, { x: 100, y: 100, w: 300, h: 200 }],
        ["bottom-right to top-left", { x: 400, y: 300 }, { x: 100, y: 100 }, { x: 100, y: 100, w: 300, h: 200 }],
        ["bottom-left to top-right", { x: 100, y: 300 }, { x: 400, y: 100 }, { x: 100, y: 100, w: 300, h: 200 }],
        [
            "past the right and bottom edges",
            { x: 1800, y: 1000 },
            { x: 2500, y: 1200 },
            { x: 1800, y: 1000, w: 120, h: 80 },
        ],
        ["past the left and top edges", { x: 50, y: 40 }, { x: -30, y: -10 }, { x: 0, y: 0, w: 50, h: 40 }],
        ["both points outside on one side", { x: -50, y: 10 }, { x: -10, y: 20 }, { x: 0, y: 10, w: 0, h: 10 }],
        ["fractions kept", { x: 0.5, y: 1.25 }, { x: 10.75, y: 2 }, { x: 0.5, y: 1.25, w: 10.25, h: 0.75 }],
        ["one point", { x: 7, y: 8 }, { x: 7, y: 8 }, { x: 7, y: 8, w: 0, h: 0 }],
    ])("%s", (_name, a, b, expected) => {
        expect(rectFromPoints(a, b, view)).toEqual(expected);
    });
});

describe("moveRect", () => {
    const rect: CssRect = { x: 100, y: 200, w: 300, h: 100 };
    it.each<[string, CssRect, number, number, Size, CssRect]>([
        ["inside the view", rect, 15, -20, view, { x: 115, y: 180, w: 300, h: 100 }],
        ["Shift+ArrowLeft moves 10 px", rect, -10, 0, view, { x: 90, y: 200, w: 300, h: 100 }],
        [
            "ArrowRight at the right edge stays",
            { x: 1620, y: 0, w: 300, h: 100 },
            1,
            0,
            view,
            { x: 1620, y: 0, w: 300, h: 100 },
        ],
        ["stops at the top-left corner", rect, -500, -500, view, { x: 0, y: 0, w: 300, h: 100 }],
        ["stops at the bottom-right corner", rect, 5000, 5000, view, { x: 1620, y: 980, w: 300, h: 100 }],
        [
            "wider and higher than the view is pinned at 0",
            { x: 10, y: 10, w: 2000, h: 1200 },
            30,
            30,
            view,
            { x: 0, y: 0, w: 2000, h: 1200 },
        ],
    ])("%s", (_name, start, dx, dy, size, expected) => {
        expect(moveRect(start, dx, dy, size)).toEqual(expected);
    });

    it("copies every other member", () => {
        const window = { x: 10, y: 20, w: 30, h: 40, title: "Terminal", appName: "xterm" };
        expect(moveRect(window, 5, 5, view)).toEqual({ ...window, x: 15, y: 25 });
    });
});

describe("resizeRect", () => {
    const rect: CssRect = { x: 100, y: 100, w: 200, h: 100 };
    it.each<[HandleId, number, number, CssRect]>([
        ["e", 50, 999, { x: 100, y: 100, w: 250, h: 100 }],
        ["w", -30, 999, { x: 70, y: 100, w: 230, h: 100 }],
        ["n", 999, 20, { x: 100, y: 120, w: 200, h: 80 }],
        ["s", 999, 40, { x: 100, y: 100, w: 200, h: 140 }],
        ["nw", -10, -20, { x: 90, y: 80, w: 210, h: 120 }],
        ["ne", 10, -20, { x: 100, y: 80, w: 210, h: 120 }],
        ["sw", -10, 20, { x: 90, y: 100, w: 210, h: 120 }],
        ["se", 10, 20, { x: 100, y: 100, w: 210, h: 120 }],
        // The east edge pulled past the west edge flips the rectangle: its old west edge is now
        // the east edge and the pointer drives the west edge.
        ["e", -300, 0, { x: 0, y: 100, w: 100, h: 100 }],
        ["e", -250, 0, { x: 50, y: 100, w: 50, h: 100 }],
        ["e", -220, 0, { x: 80, y: 100, w: 20, h: 100 }],
        ["e", -200, 0, { x: 100, y: 100, w: 0, h: 100 }],
        ["n", 0, 150, { x: 100, y: 200, w: 200, h: 50 }],
        ["se", -260, -160, { x: 40, y: 40, w: 60, h: 60 }],
        // The result stays inside the view.
        ["e", 5000, 0, { x: 100, y: 100, w: 1820, h: 100 }],
        ["nw", -500, -500, { x: 0, y: 0, w: 300, h: 200 }],
    ])("%s by (%d, %d)", (handle, dx, dy, expected) => {
        expect(resizeRect(rect, handle, dx, dy, view)).toEqual(expected);
    });
});

describe("dimRects", () => {
    const area = (r: CssRect) => r.w * r.h;
    const overlap = (a: CssRect, b: CssRect) =>
        Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x)) *
        Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));

    it("dims the whole view without a selection", () => {
        expect(dimRects(null, view)).toEqual([{ x: 0, y: 0, w: 1920, h: 1080 }]);
    });

    // With the selection's part inside the view, the bands tile the view exactly: nothing dimmed twice
    // (it would be darker under a glass panel than beside it), nothing left out, the selection clear.
    it.each<[string, CssRect, number]>([
        ["in the middle", { x: 400, y: 300.5, w: 600, h: 400.25 }, 4],
        ["at the top-left corner", { x: 0, y: 0, w: 600, h: 400 }, 2],
        ["across the full width", { x: 0, y: 100, w: 1920, h: 400 }, 2],
        ["the whole view", { x: 0, y: 0, w: 1920, h: 1080 }, 0],
        ["partly beyond the bottom-right corner", { x: 1800, y: 1000, w: 300, h: 300 }, 2],
    ])("a selection %s", (_, selection, count) => {
        const bands = dimRects(selection, view);
        expect(bands).toHaveLength(count);
        const clear = rectFromPoints(
            { x: selection.x, y: selection.y },
            { x: selection.x + selection.w, y: selection.y + selection.h },
            view,
        );
        for (const [i, band] of bands.entries()) {
            expect(band.w).toBeGreaterThan(0);
            expect(band.h).toBeGreaterThan(0);
            expect(overlap(band, clear)).toBe(0);
            for (const other of bands.slice(i + 1)) expect(overlap(band, other)).toBe(0);
        }
        const covered = bands.reduce((sum, band) => sum + overlap(band, { x: 0, y: 0, ...view }), 0);
        expect(covered + area(clear)).toBeCloseTo(area({ x: 0, y: 0, ...view }), 6);
    });
});

describe("rectContains", () => {
    const rect: CssRect = { x: 10, y: 20, w: 30, h: 40 };
    it.each<[Point, boolean]>([
        [{ x: 25, y: 40 }, true],
        [{ x: 10, y: 20 }, true],
        [{ x: 40, y: 60 }, true],
        [{ x: 10, y: 60 }, true],
        [{ x: 40, y: 20 }, true],
        [{ x: 9.99, y: 40 }, false],
        [{ x: 40.01, y: 40 }, false],
        [{ x: 25, y: 19.99 }, false],
        [{ x: 25, y: 60.01 }, false],
    ])("%j → %s", (point, inside) => {
        expect(rectContains(rect, point)).toBe(inside);
    });
});

describe("handles", () => {
    it.each<[HandleId, Point, string]>([
        ["nw", { x: -5, y: -5 }, "nwse-resize"],
        ["n", { x: 45, y: -5 }, "ns-resize"],
        ["ne", { x: 95, y: -5 }, "nesw-resize"],
        ["e", { x: 95, y: 20 }, "ew-resize"],
        ["se", { x: 95, y: 45 }, "nwse-resize"],
        ["s", { x: 45, y: 45 }, "ns-resize"],
        ["sw", { x: -5, y: 45 }, "nesw-resize"],
        ["w", { x: -5, y: 20 }, "ew-resize"],
    ])("%s sits at %j with cursor %s", (handle, offset, cursor) => {
        expect(handleOffset(handle, { w: 100, h: 50 })).toEqual(offset);
        expect(handleCursors[handle]).toBe(cursor);
    });

    it("are drawn in order around the selection", () => {
        expect(resizeHandles).toEqual(["nw", "n", "ne", "e", "se", "s", "sw", "w"]);
    });
});

describe("labelWidth", () => {
    it.each([
        ["", 22],
        ["961 × 150", 83],
        // 10 × 6.7 + 22 is 89 exactly; a binary rounding must not make it 90.
        ["1920 × 108", 89],
        ["20 × 30", 69],
        ["1920 × 1080", 96],
        // UTF-16 code units: the emoji counts twice.
        ["\u{1F600}", 36],
    ])("%j → %d", (text, width) => {
        expect(labelWidth(text)).toBe(width);
    });
});

// A scene tree made of plain nodes: the stage answers a hit test from a table of positions.
class FakeNode implements HitNode {
    constructor(
        private readonly nodeId: string,
        private readonly parent: FakeNode | null,
    ) {}
    id() {
        return this.nodeId;
    }
    getParent() {
        return this.parent;
    }
}

class FakeStage extends FakeNode implements HitStage {
    asked: Point[] = [];
    hits = new Map<string, HitNode>();
    constructor() {
        super("", null);
    }
    getIntersection(pos: Point) {
        this.asked.push(pos);
        return this.hits.get(`${pos.x},${pos.y}`) ?? null;
    }
}

describe("hitAnnotation", () => {
    const stage = new FakeStage();
    const layer = new FakeNode("", stage);
    const background = new FakeNode("background", layer);
    const transformer = new FakeNode("transformer", layer);
    const rect = new FakeNode("a1", layer);
    const stepGroup = new FakeNode("a2", layer);
    const stepCircle = new FakeNode("", stepGroup);
    const stepText = new FakeNode("", stepGroup);
    // A node named after a shape that has since left the store.
    const removed = new FakeNode("gone", layer);
    stage.hits = new Map<string, HitNode>([
        ["0,0", background],
        ["1,0", transformer],
        ["2,0", rect],
        ["3,0", stepCircle],
        ["4,0", stepText],
        ["5,0", removed],
    ]);
    const ids = new Set(["a1", "a2"]);
    const selection: CssRect = { x: 100, y: 50, w: 200, h: 100 };

    it.each<[string, Point, string | null]>([
        ["background", { x: 100, y: 50 }, null],
        ["transformer", { x: 101, y: 50 }, null],
        ["a shape", { x: 102, y: 50 }, "a1"],
        ["a step marker's circle", { x: 103, y: 50 }, "a2"],
        ["a step marker's number", { x: 104, y: 50 }, "a2"],
        ["a node of no stored shape", { x: 105, y: 50 }, null],
        ["empty space", { x: 150, y: 80 }, null],
    ])("%s", (_name, point, expected) => {
        expect(hitAnnotation(point, stage, selection, ids)).toBe(expected);
    });

    it("asks the stage in selection-relative coordinates", () => {
        stage.asked = [];
        hitAnnotation({ x: 130.5, y: 90 }, stage, selection, ids);
        expect(stage.asked).toEqual([{ x: 30.5, y: 40 }]);
    });

    it("finds nothing without a scene or a selection", () => {
        expect(hitAnnotation({ x: 102, y: 50 }, null, selection, ids)).toBeNull();
        expect(hitAnnotation({ x: 102, y: 50 }, stage, null, ids)).toBeNull();
    });

    it("accepts a Konva stage", () => {
        // Checked by the type checker: the real stage fits the hit test's view of it.
        expectTypeOf<Konva.Stage>().toExtend<HitStage>();
    });
});
