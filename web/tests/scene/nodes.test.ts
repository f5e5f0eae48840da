// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Annotation } from "../../src/editor/annotation";
import { blendsWithBackground, shapeNode, stepNumberFill, textShadowColor } from "../../src/scene/nodes";
import { shape } from "../editor/shapes";

function propsOf(annotation: Annotation, list: readonly Annotation[] = [annotation]) {
    return shapeNode(annotation, list).props as Record<string, unknown>;
}

describe("the node of each type", () => {
    const turned = { x: 7, y: 8, rotation: 30, scaleX: 2, scaleY: 0.5 };

    it.each<[string, Annotation, string, Record<string, unknown>]>([
        [
            "pen: a smoothed line with round ends",
            shape("p", "pen", { color: "#34C759", stroke: 2, points: [0, 0, 5, 5, 9, 2], ...turned }),
            "line",
            {
                ...turned,
                points: [0, 0, 5, 5, 9, 2],
                stroke: "#34C759",
                strokeWidth: 2,
                tension: 0.4,
                lineCap: "round",
                lineJoin: "round",
                hitStrokeWidth: 12,
            },
        ],
        [
            "marker: four times as wide, translucent, multiplied, hit by its drawn width",
            shape("m", "marker", { stroke: 4, points: [0, 0, 20, 0] }),
            "line",
            { strokeWidth: 16, opacity: 0.4, tension: 0.4, globalCompositeOperation: "multiply", hitStrokeWidth: 16 },
        ],
        [
            "line: straight, round caps, hit band widened to 12",
            shape("l", "line", { stroke: 8, points: [0, 0, 30, 40] }),
            "line",
            { points: [0, 0, 30, 40], strokeWidth: 8, lineCap: "round", hitStrokeWidth: 12 },
        ],
        [
            "arrow: a filled head at the end only, sized from the stroke",
            shape("a", "arrow", { color: "#0A84FF", stroke: 4, points: [0, 0, 50, 0] }),
            "arrow",
            {
                pointerAtBeginning: false,
                pointerAtEnding: true,
                pointerLength: 16,
                pointerWidth: 16,
                fill: "#0A84FF",
                hitStrokeWidth: 12,
            },
        ],
        [
            "a stroke wider than the minimum hit band is hit by itself",
            shape("a", "arrow", { stroke: 20, points: [0, 0, 50, 0] }),
            "arrow",
            { pointerLength: 56, hitStrokeWidth: 20 },
        ],
        [
            "rect: unfilled, rounded corners, hit band of 14",
            shape("r", "rect", { w: 40, h: 30, stroke: 2, ...turned }),
            "rect",
            { ...turned, width: 40, height: 30, cornerRadius: 2, hitStrokeWidth: 14 },
        ],
        [
            "ellipse: centred in its box, the origin at the box's corner",
            shape("e", "ellipse", { w: 40, h: 30, stroke: 16 }),
            "ellipse",
            { radiusX: 20, radiusY: 15, offsetX: -20, offsetY: -15, hitStrokeWidth: 16 },
        ],
        [
            "ellipse dragged inside out: positive radii, the box on the other side",
            shape("e", "ellipse", { w: -40, h: -30 }),
            "ellipse",
            { radiusX: 20, radiusY: 15, offsetX: 20, offsetY: 15 },
        ],
        [
            "text: its size, semibold, filled with its colour",
            shape("t", "text", { text: "two\nlines", fontSize: 34, color: "#FF9500", ...turned }),
            "text",
            {
                ...turned,
                text: "two\nlines",
                fontSize: 34,
                fontStyle: "600",
                fill: "#FF9500",
                shadowBlur: 2,
                shadowOpacity: 0.5,
            },
        ],
        ["text without a size: 22", shape("t", "text", { text: "x" }), "text", { fontSize: 22 }],
        ["blur: a filter region", shape("b", "blur", { w: 10, h: 10, ...turned }), "region", turned],
        ["pixelate: a filter region", shape("x", "pixelate", { w: 10, h: 10 }), "region", {}],
    ])("%s", (_, annotation, kind, expected) => {
        const node = shapeNode(annotation, [annotation]);
        expect(node.kind).toBe(kind);
        expect(node.props).toMatchObject(expected);
    });

    it("leaves the inside of a box out of the shape, for the pointer too", () => {
        for (const type of ["rect", "ellipse"] as const) {
            const props = propsOf(shape("b", type, { w: 5, h: 5 }));
            expect([props.fill, props.fillEnabled]).toEqual([undefined, false]);
        }
    });

    it("fills a text without outlining it", () => {
        expect(propsOf(shape("t", "text", { text: "x" })).stroke).toBeUndefined();
    });
});

describe("step markers", () => {
    const steps = [
        shape("s1", "step"),
        shape("r", "rect"),
        shape("s2", "step", { stroke: 8 }),
        shape("s3", "step", { stroke: 2 }),
    ];

    it("number themselves by their place among the markers, in a disc sized by the stroke", () => {
        const seen = steps
            .filter((annotation) => annotation.type === "step")
            .map((annotation) => {
                const node = shapeNode(annotation, steps);
                if (node.kind !== "step") throw new Error(node.kind);
                return [node.label.text, node.circle.radius, node.label.fontSize, node.label.x, node.label.width];
            });
        expect(seen).toEqual([
            ["1", 16, 1.1 * 16, -16, 32],
            ["2", 22, 1.1 * 22, -22, 44],
            ["3", 13, 1.1 * 13, -13, 26],
        ]);
    });

    it("draw the disc in the shape's colour with a white ring, the number centred and bold", () => {
        const marker = shape("s", "step", { color: "#7702FF", x: 30, y: 40, rotation: 15 });
        const node = shapeNode(marker, [marker]);
        expect(node).toMatchObject({
            kind: "step",
            props: { x: 30, y: 40, rotation: 15 },
            circle: { x: 0, y: 0, fill: "#7702FF", stroke: "#fff", strokeWidth: 2, shadowBlur: 3, shadowOpacity: 0.3 },
            label: { fill: "#fff", fontStyle: "bold", align: "center", verticalAlign: "middle" },
        });
    });
});

describe("contrast rules", () => {
    it.each([
        ["#FFFFFF", "#000"],
        ["#FFCC00", "#000"],
        ["#FF3B30", "#fff"],
        ["#000000", "#fff"],
        ["#34C759", "#fff"],
        // Exact texts only: the rule is about the palette's two light colours.
        ["#ffffff", "#fff"],
        ["#ffcc00", "#fff"],
    ])("a step marker in %s has a %s number", (color, fill) => {
        expect(stepNumberFill(color)).toBe(fill);
        const marker = shape("s", "step", { color });
        const node = shapeNode(marker, [marker]);
        expect(node.kind === "step" && node.label.fill).toBe(fill);
    });

    it.each([
        ["#000000", "#fff"],
        ["#FFFFFF", "#000"],
        ["#FF3B30", "#000"],
        ["#000", "#000"],
    ])("a text in %s has a %s shadow", (color, shadow) => {
        expect(textShadowColor(color)).toBe(shadow);
        expect(propsOf(shape("t", "text", { color, text: "x" })).shadowColor).toBe(shadow);
    });
});

describe("shapes that need the scene's own copy of the frame under them", () => {
    it("is the marker alone, which multiplies with what it covers", () => {
        const types = [
            "pen",
            "marker",
            "line",
            "arrow",
            "rect",
            "ellipse",
            "text",
            "step",
            "blur",
            "pixelate",
        ] as const;
        const blending = types.filter((type) =>
            blendsWithBackground(shape("s", type, { points: [0, 0, 5, 5], w: 5, h: 5 })),
        );
        expect(blending).toEqual(["marker"]);
    });
});
