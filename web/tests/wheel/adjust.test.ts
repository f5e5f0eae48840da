import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Annotation, ToolId } from "../../src/editor/annotation";
import {
    createAnnotationStore,
    initialEditorState,
    type AnnotationStore,
    type EditorState,
} from "../../src/editor/store";
import { createWheelAdjuster, type WheelAdjuster, type WheelInput } from "../../src/wheel/adjust";
import { createWheelHintStore, type WheelHintStore } from "../../src/wheel/hintStore";
import { annotationSize } from "../../src/wheel/size";
import { shape } from "../editor/shapes";

const NOTCH = 100; // one mouse-wheel notch as browsers report it

interface Rig {
    store: AnnotationStore;
    hints: WheelHintStore;
    adjuster: WheelAdjuster;
    // The id the hit test answers with.
    under: string | null;
    wheel(delta: number, input?: Partial<WheelInput> & { enabled?: boolean }): void;
    shape(id: string): Annotation;
    label(): string | undefined;
}

function rig(editor: Partial<EditorState> = {}, ...shapes: Annotation[]): Rig {
    const store = createAnnotationStore({
        ...initialEditorState(),
        stroke: 4,
        strength: 12,
        annotations: shapes,
        ...editor,
    });
    const hints = createWheelHintStore();
    const adjuster = createWheelAdjuster({ store, hints });
    const r: Rig = {
        store,
        hints,
        adjuster,
        under: null,
        wheel(delta, { enabled = true, ...input } = {}) {
            adjuster.wheelAdjust(
                enabled,
                () => r.under,
            )({
                deltaX: 0,
                deltaY: delta,
                clientX: 300,
                clientY: 200,
                altKey: false,
                ...input,
            });
        },
        shape: (id) => store.getState().annotations.find((a) => a.id === id)!,
        label: () => hints.getState().hint?.label,
    };
    return r;
}

// Enough silence to end a gesture.
const pause = () => vi.advanceTimersByTime(401);

beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
});

afterEach(() => {
    vi.useRealTimers();
});

describe("adjusting the shape under the pointer", () => {
    // One notch up or down is three steps.
    it.each<[string, Annotation, number, Partial<Annotation>, string]>([
        [
            "blur strength up",
            shape("s", "blur", { strength: 12, w: 50, h: 50 }),
            NOTCH,
            { strength: 15 },
            "Strength 15",
        ],
        ["pixelate strength down", shape("s", "pixelate", { strength: 12 }), -NOTCH, { strength: 9 }, "Strength 9"],
        ["blur strength stops at 48", shape("s", "blur", { strength: 47 }), NOTCH, { strength: 48 }, "Strength 48"],
        [
            "pixelate strength stops at 2",
            shape("s", "pixelate", { strength: 3 }),
            -NOTCH,
            { strength: 2 },
            "Strength 2",
        ],
        ["a blur without strength starts from the store's", shape("s", "blur"), NOTCH, { strength: 23 }, "Strength 23"],
        ["text size up by 2 a step", shape("s", "text", { fontSize: 22 }), NOTCH, { fontSize: 28 }, "28 pt"],
        ["text size down", shape("s", "text", { fontSize: 22 }), -NOTCH, { fontSize: 16 }, "16 pt"],
        ["text size stops at 160", shape("s", "text", { fontSize: 157 }), NOTCH, { fontSize: 160 }, "160 pt"],
        ["text size stops at 8", shape("s", "text", { fontSize: 11 }), -NOTCH, { fontSize: 8 }, "8 pt"],
        [
            "a text without size starts from its stroke's",
            shape("s", "text", { stroke: 8 }),
            -NOTCH,
            { fontSize: 28 },
            "28 pt",
        ],
        ["step stroke up", shape("s", "step", { stroke: 4 }), NOTCH, { stroke: 7 }, "7 px"],
        ["step stroke stops at 40", shape("s", "step", { stroke: 39 }), NOTCH, { stroke: 40 }, "40 px"],
        ["step stroke stops at 1", shape("s", "step", { stroke: 2 }), -NOTCH, { stroke: 1 }, "1 px"],
    ])("%s", (_, target, delta, expected, label) => {
        const r = rig({ tool: "rect", strength: 20 }, target);
        r.under = "s";
        r.wheel(delta);
        expect(r.shape("s")).toEqual({ ...target, ...expected });
        expect(r.label()).toBe(label);
        // A shape change leaves the tool's values alone.
        expect(r.store.getState()).toMatchObject({ stroke: 4, strength: 20 });
    });

    it.each<[string, Annotation, number, string]>([
        ["rect", shape("s", "rect", { x: 10, y: 20, w: 100, h: 50 }), NOTCH, "116 × 58"],
        ["ellipse", shape("s", "ellipse", { x: 10, y: 20, w: 100, h: 50 }), -NOTCH, "86 × 43"],
        ["line", shape("s", "line", { points: [0, 0, 100, 40] }), NOTCH, "116 × 46"],
        ["arrow", shape("s", "arrow", { points: [0, 0, -100, 40] }), -NOTCH, "86 × 35"],
        ["pen", shape("s", "pen", { points: [0, 0, 60, 20, 100, 0] }), NOTCH, "116 × 23"],
        ["marker", shape("s", "marker", { points: [0, 0, 60, 20, 100, 0] }), -NOTCH, "86 × 17"],
    ])("a %s is resized by 1.05 per step about its middle", (_, target, delta, label) => {
        const r = rig({ tool: "select" }, target);
        r.under = "s";
        r.wheel(delta);
        const factor = 1.05 ** (3 * Math.sign(delta));
        const before = annotationSize(target);
        const after = annotationSize(r.shape("s"));
        expect(after.width).toBeCloseTo(before.width * factor, 9);
        expect(after.height).toBeCloseTo(before.height * factor, 9);
        expect(r.shape("s").stroke).toBe(target.stroke);
        expect(r.label()).toBe(label);
    });

    it("keeps a box's centre and stops at 4 by 4", () => {
        const r = rig({}, shape("s", "rect", { x: 40, y: 60, w: 10, h: 8 }));
        r.under = "s";
        for (let i = 0; i < 10; i++) r.wheel(-NOTCH);
        const box = r.shape("s");
        expect([box.w, box.h]).toEqual([4, 4]);
        expect(box.x).toBeCloseTo(43, 9);
        expect(box.y).toBeCloseTo(62, 9);
        expect(r.label()).toBe("4 × 4");
    });

    it.each(["rect", "ellipse", "line", "arrow", "pen", "marker"] as const)(
        "Alt over a %s changes its stroke instead of its size",
        (type) => {
            const target = shape("s", type, { stroke: 4, w: 30, h: 30, points: [0, 0, 30, 30] });
            const r = rig({}, target);
            r.under = "s";
            r.wheel(NOTCH, { altKey: true });
            expect(r.shape("s")).toEqual({ ...target, stroke: 7 });
            expect(r.label()).toBe("7 px");
        },
    );

    it("adjusts the selected shape wherever the pointer is", () => {
        const r = rig({ selectedId: "picked", tool: "select" }, shape("picked", "step"), shape("other", "step"));
        r.under = "other";
        r.wheel(NOTCH);
        expect(r.shape("picked").stroke).toBe(7);
        expect(r.shape("other").stroke).toBe(4);
        r.under = null;
        r.wheel(NOTCH);
        expect(r.shape("picked").stroke).toBe(10);
    });

    it("falls back to the hit test when the selection names no shape, and to the tool when the hit does", () => {
        const r = rig({ selectedId: "gone", tool: "pen" }, shape("s", "step"));
        r.under = "s";
        r.wheel(NOTCH);
        expect(r.shape("s").stroke).toBe(7);
        r.under = "also-gone";
        r.wheel(NOTCH);
        expect(r.store.getState().stroke).toBe(7);
        expect(r.shape("s").stroke).toBe(7);
    });
});

describe("adjusting the current tool", () => {
    it.each<[string, ToolId, Partial<EditorState>, number, Partial<EditorState>, string]>([
        ["a drawing tool's stroke up", "rect", { stroke: 4 }, NOTCH, { stroke: 7 }, "7 px"],
        ["a drawing tool's stroke down", "arrow", { stroke: 8 }, -NOTCH, { stroke: 5 }, "5 px"],
        ["stroke reaches 40, past the largest preset", "pen", { stroke: 38 }, NOTCH, { stroke: 40 }, "40 px"],
        ["stroke reaches 1, past the smallest preset", "line", { stroke: 2 }, -NOTCH, { stroke: 1 }, "1 px"],
        ["the step tool's stroke", "step", { stroke: 4 }, NOTCH, { stroke: 7 }, "7 px"],
        ["the text tool shows the text size of the stroke", "text", { stroke: 4 }, NOTCH, { stroke: 7 }, "31 pt"],
        ["blur strength up", "blur", { strength: 12 }, NOTCH, { strength: 15 }, "Strength 15"],
        ["pixelate strength down", "pixelate", { strength: 12 }, -NOTCH, { strength: 9 }, "Strength 9"],
        ["strength reaches 48, past the slider's 32", "blur", { strength: 46 }, NOTCH, { strength: 48 }, "Strength 48"],
        ["strength reaches 2, past the slider's 4", "pixelate", { strength: 4 }, -NOTCH, { strength: 2 }, "Strength 2"],
    ])("%s", (_, tool, editor, delta, expected, label) => {
        const r = rig({ tool, stroke: 4, strength: 12, ...editor });
        r.wheel(delta);
        const untouched = { stroke: 4, strength: 12, ...editor };
        expect(r.store.getState()).toMatchObject({ ...untouched, ...expected });
        expect(r.label()).toBe(label);
        // Tool values are no undo step.
        expect(r.store.getState().past).toEqual([]);
    });

    it.each<[string, ToolId | null]>([
        ["no tool", null],
        ["the select tool", "select"],
    ])("does nothing and shows no hint with %s and no shape", (_, tool) => {
        const r = rig({ tool });
        const before = r.store.getState();
        r.wheel(NOTCH);
        expect(r.store.getState()).toBe(before);
        expect(r.hints.getState().hint).toBeNull();
    });

    it("drops what was gathered with nothing to adjust", () => {
        const r = rig({ tool: null });
        r.wheel(6);
        r.store.setTool("rect");
        r.wheel(6);
        expect(r.store.getState().stroke).toBe(4);
    });
});

describe("turning deltas into steps", () => {
    it("counts a notch of 100 as 30 units: three steps", () => {
        const r = rig({ tool: "rect" });
        r.wheel(100);
        expect(r.store.getState().stroke).toBe(7);
        r.wheel(-1000);
        expect(r.store.getState().stroke).toBe(4);
    });

    it("adds the horizontal delta to the vertical one before clamping", () => {
        const r = rig({ tool: "rect" });
        r.wheel(5, { deltaX: 5 });
        expect(r.store.getState().stroke).toBe(5);
        r.wheel(25, { deltaX: 25 });
        expect(r.store.getState().stroke).toBe(8);
        r.wheel(20, { deltaX: -30 });
        expect(r.store.getState().stroke).toBe(7);
    });

    it("makes a step of every 10 touchpad units: the third and the fifth event of 4", () => {
        const r = rig({ tool: "rect" });
        const strokes = [];
        for (let i = 0; i < 5; i++) {
            r.wheel(4);
            strokes.push(r.store.getState().stroke);
        }
        expect(strokes).toEqual([4, 4, 5, 5, 6]);
    });

    it("keeps the remainder's sign when reducing", () => {
        const r = rig({ tool: "rect" });
        const strokes = [];
        for (let i = 0; i < 5; i++) {
            r.wheel(-4);
            strokes.push(r.store.getState().stroke);
        }
        expect(strokes).toEqual([4, 4, 3, 3, 2]);
    });

    it("shows the current value for an event below one step", () => {
        const r = rig({ tool: "text", stroke: 4 });
        r.wheel(4);
        expect(r.label()).toBe("22 pt");
    });

    it("drops the remainder after a pause of more than 400 ms, not after 400 ms", () => {
        const r = rig({ tool: "rect" });
        r.wheel(6);
        pause();
        r.wheel(6);
        expect(r.store.getState().stroke).toBe(4);
        vi.advanceTimersByTime(400);
        r.wheel(6);
        expect(r.store.getState().stroke).toBe(5);
    });
});

describe("undo", () => {
    it("records one step per gesture, at its first change, however many events it has", () => {
        const original = shape("s", "rect", { x: 0, y: 0, w: 100, h: 100 });
        const r = rig({}, original);
        r.under = "s";
        // Below one step at first: the step is recorded when the size first changes.
        r.wheel(4);
        r.wheel(4);
        expect(r.store.getState().past).toHaveLength(0);
        for (let i = 0; i < 6; i++) r.wheel(NOTCH);
        expect(r.store.getState().past).toHaveLength(1);
        expect(r.shape("s").w).toBeGreaterThan(200);
        r.store.undo();
        expect(r.shape("s")).toEqual(original);
    });

    it("makes each gesture an undo step of its own", () => {
        const r = rig({}, shape("s", "step", { stroke: 4 }));
        r.under = "s";
        r.wheel(NOTCH);
        pause();
        r.wheel(NOTCH);
        expect(r.store.getState().past).toHaveLength(2);
        r.store.undo();
        expect(r.shape("s").stroke).toBe(7);
    });

    it("restores every shape a gesture touched with one undo", () => {
        const r = rig({}, shape("a", "step", { stroke: 4 }), shape("b", "text", { fontSize: 20 }));
        r.under = "a";
        r.wheel(NOTCH);
        r.under = "b";
        r.wheel(NOTCH);
        expect([r.shape("a").stroke, r.shape("b").fontSize]).toEqual([7, 26]);
        expect(r.store.getState().past).toHaveLength(1);
        r.store.undo();
        expect([r.shape("a").stroke, r.shape("b").fontSize]).toEqual([4, 20]);
    });

    it("records nothing while a value stays at its limit", () => {
        const r = rig({}, shape("s", "blur", { strength: 48 }), shape("b", "rect", { w: 4, h: 4 }));
        r.under = "s";
        r.wheel(NOTCH);
        pause();
        r.under = "b";
        r.wheel(-NOTCH);
        expect(r.store.getState().past).toHaveLength(0);
        expect(r.label()).toBe("4 × 4");
    });
});

describe("the hint", () => {
    it("describes the adjusted shape at the pointer", () => {
        const r = rig({ strength: 30 }, shape("s", "rect", { color: "#34C759", stroke: 8, w: 20, h: 10 }));
        r.under = "s";
        r.wheel(NOTCH, { clientX: 123, clientY: 45 });
        expect(r.hints.getState().hint).toEqual({
            x: 123,
            y: 45,
            kind: "rect",
            stroke: 8,
            strength: 30,
            fontSize: 34,
            color: "#34C759",
            label: "23 × 12",
        });
    });

    it("describes the tool with the store's colour and the new stroke", () => {
        const r = rig({ tool: "text", color: "#0A84FF", stroke: 2, strength: 7 });
        r.wheel(NOTCH, { clientX: 1, clientY: 2 });
        expect(r.hints.getState().hint).toEqual({
            x: 1,
            y: 2,
            kind: "text",
            stroke: 5,
            strength: 7,
            fontSize: 25,
            color: "#0A84FF",
            label: "25 pt",
        });
    });

    it("goes 900 ms after the last event that set it", () => {
        const r = rig({ tool: "rect" });
        r.wheel(NOTCH);
        vi.advanceTimersByTime(899);
        expect(r.label()).toBe("7 px");
        vi.advanceTimersByTime(1);
        expect(r.hints.getState().hint).toBeNull();

        r.wheel(NOTCH);
        vi.advanceTimersByTime(500);
        r.wheel(NOTCH);
        vi.advanceTimersByTime(899);
        expect(r.label()).toBe("13 px");
        vi.advanceTimersByTime(1);
        expect(r.hints.getState().hint).toBeNull();
        expect(vi.getTimerCount()).toBe(0);
    });

    it("is not replaced by an equal one, yet its time starts again", () => {
        const r = rig({ tool: "rect" });
        r.wheel(4);
        const notified = vi.fn();
        r.hints.subscribe(notified);
        vi.advanceTimersByTime(800);
        r.wheel(4);
        expect(notified).not.toHaveBeenCalled();
        vi.advanceTimersByTime(800);
        expect(r.label()).toBe("4 px");
        r.wheel(4, { clientX: 301 });
        expect(notified).toHaveBeenCalledTimes(1);
    });

    it("is taken down and its timer cancelled on dispose", () => {
        const r = rig({ tool: "rect" });
        r.wheel(NOTCH);
        r.adjuster.dispose();
        expect(r.hints.getState().hint).toBeNull();
        expect(vi.getTimerCount()).toBe(0);
    });
});

describe("a disabled handler", () => {
    it("changes nothing and shows no hint", () => {
        const r = rig({ tool: "rect", selectedId: "s" }, shape("s", "step"));
        const before = r.store.getState();
        r.wheel(NOTCH, { enabled: false });
        expect(r.store.getState()).toBe(before);
        expect(r.hints.getState().hint).toBeNull();
        expect(vi.getTimerCount()).toBe(0);
    });

    it("leaves the gesture as it was: its events neither count nor keep the gesture alive", () => {
        const r = rig({ tool: "rect" });
        r.wheel(6);
        vi.advanceTimersByTime(300);
        r.wheel(NOTCH, { enabled: false });
        vi.advanceTimersByTime(300);
        r.wheel(6);
        expect(r.store.getState().stroke).toBe(4);

        r.wheel(2);
        r.wheel(NOTCH, { enabled: false });
        r.wheel(2);
        expect(r.store.getState().stroke).toBe(5);
    });
});
