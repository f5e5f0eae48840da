// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import {
    drawTools,
    fontSizeForStroke,
    isBoxType,
    isDrawTool,
    newAnnotationId,
    paletteColors,
    stepNumber,
    stepRadius,
    strokePresets,
    toolByKey,
    tools,
} from "../../src/editor/annotation";
import { shape } from "./shapes";

describe("tools", () => {
    it.each([
        ["v", "select"],
        ["p", "pen"],
        ["l", "line"],
        ["a", "arrow"],
        ["r", "rect"],
        ["e", "ellipse"],
        ["m", "marker"],
        ["t", "text"],
        ["n", "step"],
        ["b", "blur"],
        ["x", "pixelate"],
    ])("key %s picks %s", (key, tool) => {
        expect(toolByKey[key]).toBe(tool);
    });

    it("has a key for every tool and only lower-case keys in the map", () => {
        expect(Object.keys(toolByKey)).toHaveLength(tools.length);
        expect(toolByKey.V).toBeUndefined();
    });

    it("lists the palette in order with the button titles", () => {
        expect(tools.map((tool) => `${tool.label} (${tool.key})`)).toEqual([
            "Move area / select shapes (V)",
            "Pen (P)",
            "Line (L)",
            "Arrow (A)",
            "Rectangle (R)",
            "Ellipse (E)",
            "Marker (M)",
            "Text (T)",
            "Step number (N)",
            "Blur (B)",
            "Pixelate (X)",
        ]);
    });

    it("draws by dragging with every tool but select, text and step", () => {
        expect(drawTools).toEqual(["pen", "line", "arrow", "rect", "ellipse", "marker", "blur", "pixelate"]);
    });

    it.each<[string, boolean]>([
        ["rect", true],
        ["ellipse", true],
        ["blur", true],
        ["pixelate", true],
        ["pen", false],
        ["line", false],
        ["arrow", false],
        ["marker", false],
        ["text", false],
        ["step", false],
        ["select", false],
        ["", false],
    ])("isBoxType(%j) is %s", (type, box) => {
        expect(isBoxType(type)).toBe(box);
    });

    it.each<[string | null, boolean]>([
        ["pen", true],
        ["pixelate", true],
        ["select", false],
        ["text", false],
        ["step", false],
        [null, false],
    ])("isDrawTool(%j) is %s", (tool, draws) => {
        expect(isDrawTool(tool)).toBe(draws);
    });

    it("offers the palette and stroke presets in order", () => {
        expect(paletteColors).toEqual([
            "#FF3B30",
            "#FF9500",
            "#FFCC00",
            "#34C759",
            "#0A84FF",
            "#7702FF",
            "#FFFFFF",
            "#000000",
        ]);
        expect(strokePresets).toEqual([
            { label: "S", value: 2 },
            { label: "M", value: 4 },
            { label: "L", value: 8 },
        ]);
    });
});

describe("sizes derived from the stroke", () => {
    it.each([
        [2, 16, 13],
        [4, 22, 16],
        [8, 34, 22],
        [1, 13, 11.5],
        // 10 + 3 × 0.5 = 11.5 rounds up; 10 + 3 × 1.5 = 14.5 too.
        [0.5, 12, 10.75],
        [1.5, 15, 12.25],
        [40, 130, 70],
    ])("stroke %d: font %d, step radius %d", (stroke, font, radius) => {
        expect(fontSizeForStroke(stroke)).toBe(font);
        expect(stepRadius(stroke)).toBe(radius);
    });
});

describe("stepNumber", () => {
    const list = [
        shape("r", "rect"),
        shape("s1", "step"),
        shape("t", "text"),
        shape("s2", "step"),
        shape("s3", "step"),
    ];

    it.each([
        ["s1", 1],
        ["s2", 2],
        ["s3", 3],
        // Not a step marker, or no shape at all.
        ["r", 0],
        ["t", 0],
        ["missing", 0],
    ])("%s is %d", (id, number) => {
        expect(stepNumber(list, id)).toBe(number);
    });
});

describe("newAnnotationId", () => {
    afterEach(() => {
        vi.useRealTimers();
    });

    it("is a, the time in base 36 and a counter that goes up by one", () => {
        vi.useFakeTimers();
        vi.setSystemTime(1_700_000_000_000);
        const time = (1_700_000_000_000).toString(36);
        const first = newAnnotationId();
        const second = newAnnotationId();
        expect(first).toMatch(new RegExp(`^a${time}\\d+$`));
        const counter = Number(first.slice(1 + time.length));
        expect(second).toBe(`a${time}${counter + 1}`);
    });

    it("never repeats within the page", () => {
        const seen = new Set(Array.from({ length: 500 }, () => newAnnotationId()));
        expect(seen.size).toBe(500);
    });
});
