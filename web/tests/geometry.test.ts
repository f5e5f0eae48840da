// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clamp, physicalSize, snapTo45, squareDelta, type CssRect, type Point, type Size } from "../src/geometry";

describe("clamp", () => {
    it.each([
        [5, 0, 10, 5],
        [-1, 0, 10, 0],
        [11, 0, 10, 10],
        [0.5, 0, 1, 0.5],
        // A low bound above the high one gives the high one.
        [5, 10, 3, 3],
        [20, 10, 3, 3],
    ])("clamp(%d, %d, %d) = %d", (value, low, high, expected) => {
        expect(clamp(value, low, high)).toBe(expected);
    });
});

describe("physicalSize", () => {
    it.each<[string, CssRect, number, Size]>([
        // The label reads N(962.25) − N(0.75) = 961, not N(641 × 1.5) = 962.
        ["edges snapped one by one", { x: 0.5, y: 0, w: 641, h: 100 }, 1.5, { w: 961, h: 150 }],
        ["one CSS pixel at 1.5", { x: 1, y: 1, w: 1, h: 1 }, 1.5, { w: 1, h: 1 }],
        ["halves go up", { x: 0, y: 0, w: 1, h: 3 }, 1.5, { w: 2, h: 5 }],
        ["fractional selection", { x: 10.2, y: 0, w: 101.3, h: 50.7 }, 1.5, { w: 152, h: 76 }],
        ["scale 1", { x: 100, y: 100, w: 300, h: 200 }, 1, { w: 300, h: 200 }],
        ["scale 2", { x: 100.5, y: 0.25, w: 10, h: 10 }, 2, { w: 20, h: 20 }],
        ["empty", { x: 5, y: 5, w: 0, h: 0 }, 2, { w: 0, h: 0 }],
        ["never negative", { x: 10, y: 10, w: -5, h: -5 }, 1, { w: 0, h: 0 }],
    ])("%s", (_name, rect, scale, expected) => {
        expect(physicalSize(rect, scale)).toEqual(expected);
    });
});

describe("snapTo45", () => {
    const r = Math.SQRT1_2;
    it.each<[string, Point, Point, Point]>([
        ["(10, 9) snaps to the diagonal", { x: 0, y: 0 }, { x: 10, y: 9 }, { x: 9.5131, y: 9.5131 }],
        ["nearly horizontal", { x: 0, y: 0 }, { x: 10, y: 4 }, { x: Math.hypot(10, 4), y: 0 }],
        ["nearly vertical, upwards", { x: 0, y: 0 }, { x: 1, y: -10 }, { x: 0, y: -Math.hypot(1, 10) }],
        [
            "down-left diagonal",
            { x: 0, y: 0 },
            { x: -3, y: 3.2 },
            { x: -Math.hypot(3, 3.2) * r, y: Math.hypot(3, 3.2) * r },
        ],
        ["leftwards", { x: 0, y: 0 }, { x: -8, y: 1 }, { x: -Math.hypot(8, 1), y: 0 }],
        ["from another origin", { x: 100, y: 50 }, { x: 110, y: 59 }, { x: 109.5131, y: 59.5131 }],
        ["no offset stays at the origin", { x: 3, y: 4 }, { x: 3, y: 4 }, { x: 3, y: 4 }],
    ])("%s", (_name, origin, point, expected) => {
        const snapped = snapTo45(origin, point);
        expect(snapped.x).toBeCloseTo(expected.x, 3);
        expect(snapped.y).toBeCloseTo(expected.y, 3);
    });

    it("keeps the distance from the origin", () => {
        const snapped = snapTo45({ x: 0, y: 0 }, { x: 7, y: 3 });
        expect(Math.hypot(snapped.x, snapped.y)).toBeCloseTo(Math.hypot(7, 3), 10);
    });
});

describe("squareDelta", () => {
    it.each<[number, number, Size]>([
        [10, -25, { w: 25, h: -25 }],
        [-30, 12, { w: -30, h: 30 }],
        [-5, -7, { w: -7, h: -7 }],
        [8, 8, { w: 8, h: 8 }],
        // A zero offset counts as positive.
        [0, -3, { w: 3, h: -3 }],
        [-4, 0, { w: -4, h: 4 }],
        [0, 0, { w: 0, h: 0 }],
    ])("(%d, %d)", (dx, dy, expected) => {
        expect(squareDelta(dx, dy)).toEqual(expected);
    });
});
