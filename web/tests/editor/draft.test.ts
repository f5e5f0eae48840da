// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Annotation, DrawTool } from "../../src/editor/annotation";
import { extendDraft, finishDraft, startDraft } from "../../src/editor/draft";
import type { Point } from "../../src/geometry";

const base = { id: "d1", color: "#0A84FF", stroke: 4, strength: 12 };

// Press at the first point, move through the rest, release.
function draw(type: DrawTool, points: Point[], shift = false): Annotation | null {
    let draft = startDraft(type, points[0], base);
    for (const point of points.slice(1)) draft = extendDraft(draft, point, shift);
    return finishDraft(draft);
}

describe("startDraft", () => {
    it.each<[DrawTool, Partial<Annotation>]>([
        ["rect", { w: 0, h: 0 }],
        ["ellipse", { w: 0, h: 0 }],
        ["blur", { w: 0, h: 0 }],
        ["pixelate", { w: 0, h: 0 }],
        ["pen", { points: [0, 0, 0, 0] }],
        ["marker", { points: [0, 0, 0, 0] }],
        ["line", { points: [0, 0, 0, 0] }],
        ["arrow", { points: [0, 0, 0, 0] }],
    ])("%s", (type, extra) => {
        expect(startDraft(type, { x: 5, y: 6 }, base)).toEqual({
            ...base,
            type,
            x: 5,
            y: 6,
            rotation: 0,
            scaleX: 1,
            scaleY: 1,
            ...extra,
        });
    });
});

describe("boxes", () => {
    it.each<[string, DrawTool, Point[], boolean, Partial<Annotation> | null]>([
        [
            "drawn up and left is normalised",
            "rect",
            [
                { x: 100, y: 100 },
                { x: 70, y: 80 },
            ],
            false,
            { x: 70, y: 80, w: 30, h: 20 },
        ],
        [
            "drawn down and right",
            "ellipse",
            [
                { x: 10, y: 10 },
                { x: 50, y: 15 },
            ],
            false,
            { x: 10, y: 10, w: 40, h: 5 },
        ],
        [
            "2 px wide is dropped",
            "rect",
            [
                { x: 100, y: 100 },
                { x: 102, y: 150 },
            ],
            false,
            null,
        ],
        [
            "2 px high the other way is dropped",
            "blur",
            [
                { x: 100, y: 100 },
                { x: 50, y: 98 },
            ],
            false,
            null,
        ],
        [
            "3 by 3 is kept",
            "pixelate",
            [
                { x: 0, y: 0 },
                { x: 3, y: 3 },
            ],
            false,
            { x: 0, y: 0, w: 3, h: 3 },
        ],
        ["a click is dropped", "rect", [{ x: 10, y: 10 }], false, null],
        // With Shift, a drag by (10, −25) squares to w 25, h −25: a square above the start point.
        [
            "Shift squares the box",
            "rect",
            [
                { x: 100, y: 100 },
                { x: 110, y: 75 },
            ],
            true,
            { x: 100, y: 75, w: 25, h: 25 },
        ],
        [
            "Shift square up and left",
            "ellipse",
            [
                { x: 100, y: 100 },
                { x: 60, y: 90 },
            ],
            true,
            { x: 60, y: 60, w: 40, h: 40 },
        ],
        [
            "only the last move counts",
            "rect",
            [
                { x: 0, y: 0 },
                { x: 500, y: 500 },
                { x: 20, y: 30 },
            ],
            false,
            { x: 0, y: 0, w: 20, h: 30 },
        ],
    ])("%s", (_name, type, points, shift, expected) => {
        const shape = draw(type, points, shift);
        if (expected === null) expect(shape).toBeNull();
        else expect(shape).toMatchObject({ ...expected, type, id: "d1", strength: 12 });
    });

    it("keeps the signed size while drawing", () => {
        const draft = extendDraft(startDraft("rect", { x: 100, y: 100 }, base), { x: 110, y: 75 }, true);
        expect(draft).toMatchObject({ x: 100, y: 100, w: 25, h: -25 });
    });
});

describe("lines and arrows", () => {
    it.each<[string, DrawTool, Point[], boolean, number[] | null]>([
        [
            "a plain line",
            "line",
            [
                { x: 10, y: 10 },
                { x: 40, y: 50 },
            ],
            false,
            [0, 0, 30, 40],
        ],
        [
            "the last move sets the end",
            "arrow",
            [
                { x: 10, y: 10 },
                { x: 90, y: 90 },
                { x: 20, y: 5 },
            ],
            false,
            [0, 0, 10, -5],
        ],
        [
            "length 2.9 is dropped",
            "line",
            [
                { x: 0, y: 0 },
                { x: 2.9, y: 0 },
            ],
            false,
            null,
        ],
        [
            "length 3 is kept",
            "arrow",
            [
                { x: 0, y: 0 },
                { x: 0, y: -3 },
            ],
            false,
            [0, 0, 0, -3],
        ],
        ["a click is dropped", "arrow", [{ x: 4, y: 4 }], false, null],
    ])("%s", (_name, type, points, shift, expected) => {
        const shape = draw(type, points, shift);
        if (expected === null) expect(shape).toBeNull();
        else expect(shape?.points).toEqual(expected);
    });

    it.each<[DrawTool, Point, Point]>([
        ["line", { x: 10, y: 9 }, { x: 9.5131, y: 9.5131 }],
        ["arrow", { x: 10, y: 9 }, { x: 9.5131, y: 9.5131 }],
        ["line", { x: 20, y: -3 }, { x: Math.hypot(20, 3), y: 0 }],
        ["arrow", { x: -2, y: -30 }, { x: 0, y: -Math.hypot(2, 30) }],
    ])("Shift snaps a %s dragged by %j", (type, offset, end) => {
        const shape = draw(
            type,
            [
                { x: 100, y: 100 },
                { x: 100 + offset.x, y: 100 + offset.y },
            ],
            true,
        );
        const [x0, y0, x, y] = shape!.points!;
        expect([x0, y0]).toEqual([0, 0]);
        expect(x).toBeCloseTo(end.x, 3);
        expect(y).toBeCloseTo(end.y, 3);
        expect(shape).toMatchObject({ x: 100, y: 100 });
    });
});

describe("pen and marker", () => {
    it("traces every move relative to the press", () => {
        const shape = draw("pen", [
            { x: 10, y: 20 },
            { x: 11, y: 22 },
            { x: 15, y: 21 },
        ]);
        expect(shape?.points).toEqual([0, 0, 0, 0, 1, 2, 5, 1]);
    });

    it.each<DrawTool>(["pen", "marker"])("%s keeps a click as a dot", (type) => {
        const shape = draw(type, [{ x: 10, y: 20 }]);
        expect(shape).toMatchObject({ type, x: 10, y: 20, points: [0, 0, 0, 0] });
    });

    it("ignores Shift", () => {
        const shape = draw(
            "marker",
            [
                { x: 0, y: 0 },
                { x: 10, y: 9 },
            ],
            true,
        );
        expect(shape?.points).toEqual([0, 0, 0, 0, 10, 9]);
    });
});

describe("drafts are immutable", () => {
    it("extendDraft leaves the previous draft as it was", () => {
        const start = startDraft("pen", { x: 0, y: 0 }, base);
        const next = extendDraft(start, { x: 3, y: 4 }, false);
        expect(start.points).toEqual([0, 0, 0, 0]);
        expect(next.points).toEqual([0, 0, 0, 0, 3, 4]);
    });
});
