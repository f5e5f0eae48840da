import { describe, expect, it } from "vitest";
import type { Annotation } from "../../src/editor/annotation";
import { annotationSize, scaleAnnotation } from "../../src/wheel/size";
import { shape } from "../editor/shapes";

describe("annotationSize", () => {
    it.each<[string, Partial<Annotation> & { type?: Annotation["type"] }, [number, number]]>([
        ["a line's end point", { type: "line", points: [0, 0, 30, -40] }, [30, 40]],
        ["a pen trace's bounding box", { type: "pen", points: [5, 5, -10, 20, 15, 0] }, [25, 20]],
        ["a box", { type: "rect", w: 120, h: 80 }, [120, 80]],
        ["a box still being drawn backwards", { type: "rect", w: -30, h: -20 }, [30, 20]],
        ["a shape with neither (a step marker)", { type: "step" }, [0, 0]],
        ["a box with one side missing", { type: "ellipse", w: 12 }, [12, 0]],
        ["points win over a stray box size", { type: "arrow", points: [0, 0, 10, 10], w: 99, h: 99 }, [10, 10]],
        ["rotation and scale are ignored", { type: "rect", w: 10, h: 5, rotation: 90, scaleX: 3 }, [10, 5]],
    ])("%s", (_, fields, [width, height]) => {
        const { type = "rect", ...rest } = fields;
        expect(annotationSize(shape("s", type, rest))).toEqual({ width, height });
    });
});

describe("scaleAnnotation", () => {
    it("moves every point away from the middle of the points' bounding box", () => {
        const line = shape("l", "line", { x: 7, y: 9, stroke: 6, rotation: 30, points: [0, 0, 100, 40] });
        const patch = scaleAnnotation(line, 2);
        // Centre (50, 20): (0, 0) → (-50, -20), (100, 40) → (150, 60).
        expect(patch).toEqual({ points: [-50, -20, 150, 60] });
        expect(annotationSize({ ...line, ...patch })).toEqual({ width: 200, height: 80 });
    });

    it("scales a pen trace about its bounding box, not its first point", () => {
        const pen = shape("p", "pen", { points: [0, 0, 10, 10, 20, 0] });
        expect(scaleAnnotation(pen, 0.5).points).toEqual([5, 2.5, 10, 7.5, 15, 2.5]);
    });

    it.each<
        [string, { x: number; y: number; w: number; h: number }, number, { x: number; y: number; w: number; h: number }]
    >([
        ["grows about its centre", { x: 10, y: 20, w: 100, h: 50 }, 1.2, { x: 0, y: 15, w: 120, h: 60 }],
        ["shrinks about its centre", { x: 0, y: 0, w: 100, h: 40 }, 0.5, { x: 25, y: 10, w: 50, h: 20 }],
        ["stops at 4 by 4 around its centre", { x: 0, y: 0, w: 10, h: 6 }, 0.1, { x: 3, y: 1, w: 4, h: 4 }],
        ["keeps each side at 4 on its own", { x: 0, y: 0, w: 100, h: 5 }, 0.5, { x: 25, y: 0.5, w: 50, h: 4 }],
    ])("a box %s", (_, box, factor, expected) => {
        const patch = scaleAnnotation(shape("r", "rect", { ...box, stroke: 3 }), factor);
        expect(patch.x).toBeCloseTo(expected.x, 9);
        expect(patch.y).toBeCloseTo(expected.y, 9);
        expect(patch.w).toBeCloseTo(expected.w, 9);
        expect(patch.h).toBeCloseTo(expected.h, 9);
        expect(Object.keys(patch).sort()).toEqual(["h", "w", "x", "y"]);
    });

    it("gives nothing to change for a shape with neither points nor a box", () => {
        expect(scaleAnnotation(shape("t", "text", { text: "hi", fontSize: 22 }), 2)).toEqual({});
    });
});
