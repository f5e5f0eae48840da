// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Annotation, ToolId } from "../../src/editor/annotation";
import {
    dragEndPatch,
    stageCursor,
    stagePress,
    stageTakesPointer,
    transformEndPatch,
    type StagePress,
} from "../../src/scene/pointer";
import { shape } from "../editor/shapes";

const pen = { color: "#0A84FF", stroke: 8, strength: 20 };
// The scene passes the store's whole state; nothing but the pen may end up in a shape.
const state = { ...pen, tool: "rect", annotations: [], past: [], future: [], selectedId: "x" };
const point = { x: 12, y: 34 };
const press = (tool: ToolId | null, onBackground: boolean, at: { x: number; y: number } | null = point) =>
    stagePress(tool, at, onBackground, state, () => "new");

describe("a press on the stage", () => {
    it.each<[string, ToolId | null, boolean, StagePress]>([
        ["with no tool does nothing", null, true, { kind: "none" }],
        ["with the select tool beside every shape clears the selected shape", "select", true, { kind: "deselect" }],
        ["with the select tool on a shape or the transformer leaves it to them", "select", false, { kind: "none" }],
        ["with the text tool asks for a text editor at the point", "text", true, { kind: "text", point }],
        ["with the text tool over a shape does so too", "text", false, { kind: "text", point }],
    ])("%s", (_, tool, onBackground, expected) => {
        expect(press(tool, onBackground)).toEqual(expected);
    });

    it("with the step tool places a marker in the store's colour and stroke, without a strength", () => {
        expect(press("step", false)).toEqual({
            kind: "step",
            shape: {
                id: "new",
                type: "step",
                color: "#0A84FF",
                stroke: 8,
                x: 12,
                y: 34,
                rotation: 0,
                scaleX: 1,
                scaleY: 1,
            },
        });
    });

    it.each<ToolId>(["pen", "line", "arrow", "rect", "ellipse", "marker", "blur", "pixelate"])(
        "with the %s tool starts a draft with the store's pen",
        (tool) => {
            const result = press(tool, true);
            expect(result.kind).toBe("draft");
            const draft = (result as { draft: Annotation }).draft;
            const { w, h, points } = draft;
            expect(draft).toEqual({
                id: "new",
                type: tool,
                x: 12,
                y: 34,
                rotation: 0,
                scaleX: 1,
                scaleY: 1,
                color: "#0A84FF",
                stroke: 8,
                strength: 20,
                ...(points ? { points } : { w, h }),
            });
        },
    );

    it.each<ToolId | null>([null, "select", "text", "step", "rect"])(
        "without a stage position does nothing (%s)",
        (tool) => {
            expect(press(tool, true, null)).toEqual({ kind: "none" });
        },
    );
});

describe("the stage's pointer and cursor", () => {
    it.each<[ToolId | null, boolean, string]>([
        [null, false, "default"],
        ["select", true, "default"],
        ["text", true, "text"],
        ["pen", true, "crosshair"],
        ["step", true, "crosshair"],
        ["pixelate", true, "crosshair"],
    ])("tool %s: takes the pointer %s, cursor %s", (tool, takes, cursor) => {
        expect(stageTakesPointer(tool)).toBe(takes);
        expect(stageCursor(tool)).toBe(cursor);
    });
});

describe("a dragged shape", () => {
    it.each<[string, Annotation, { x: number; y: number }, { x: number; y: number }]>([
        [
            "takes the node's place",
            shape("r", "rect", { x: 10, y: 20, w: 5, h: 5 }),
            { x: 40, y: 25 },
            { x: 40, y: 25 },
        ],
        ["a step marker too", shape("s", "step", { x: 10, y: 20 }), { x: 0, y: -3 }, { x: 0, y: -3 }],
        // The region's node stands at its box's corner, 30 left of and 40 above the origin.
        [
            "a region turned inside out keeps its origin beside the box",
            shape("b", "blur", { x: 50, y: 60, w: -30, h: -40 }),
            { x: 25, y: 20 },
            { x: 55, y: 60 },
        ],
    ])("%s", (_, annotation, node, expected) => {
        expect(dragEndPatch(annotation, node)).toEqual(expected);
    });
});

describe("the end of a transform", () => {
    const node = { x: 5, y: 6, rotation: 45, scaleX: 2, scaleY: 0.5 };

    it.each<[string, Annotation, { w: number; h: number }]>([
        ["a rectangle takes the scale into its size", shape("r", "rect", { w: 40, h: 30 }), { w: 80, h: 15 }],
        ["an ellipse too", shape("e", "ellipse", { w: 40, h: 30 }), { w: 80, h: 15 }],
        ["a region from its drawn box", shape("b", "pixelate", { w: -40, h: 30 }), { w: 80, h: 15 }],
        ["a region of no size from its one-pixel box", shape("b", "blur", { w: 0, h: 0 }), { w: 2, h: 0.5 }],
    ])("%s, keeps its stroke and is set back to scale 1", (_, annotation, size) => {
        expect(transformEndPatch(annotation, node)).toEqual({
            patch: { x: 5, y: 6, rotation: 45, ...size },
            resetScale: true,
        });
    });

    it.each<Annotation>([
        shape("p", "pen", { points: [0, 0, 4, 4] }),
        shape("a", "arrow", { points: [0, 0, 4, 4] }),
        shape("t", "text", { text: "x" }),
        shape("s", "step"),
    ])("a $type scales as a whole, its stroke with it", (annotation) => {
        expect(transformEndPatch(annotation, node)).toEqual({ patch: node, resetScale: false });
    });
});
