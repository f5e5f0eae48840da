// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ToolId } from "../../src/editor/annotation";
import type { CssRect, Point, Size } from "../../src/geometry";
import {
    annotationStageShown,
    chromeShown,
    initialSelectionState,
    nudgeSelection,
    overlayActivated,
    pointerMove,
    pointerRelease,
    pressOnHandle,
    pressOnView,
    selectionFrameInteractive,
    setSpaceHeld,
    sizeLabelText,
    startHintText,
    viewCursor,
    wheelEnabled,
    type DragState,
    type SelectionEffect,
    type SelectionState,
    type ViewPress,
} from "../../src/overlay/selection";

interface WindowInfo extends CssRect {
    title: string;
    appName: string;
}

const view: Size = { w: 1920, h: 1080 };
const terminal: WindowInfo = { title: "Terminal", appName: "xterm", x: 50, y: 60, w: 640, h: 400 };
const browser: WindowInfo = { title: "Browser", appName: "web", x: 0, y: 0, w: 1920, h: 1080 };
// Top-most first: the terminal lies over the browser.
const windows: WindowInfo[] = [terminal, browser];

function state(partial: Partial<SelectionState<WindowInfo>> = {}): SelectionState<WindowInfo> {
    return { ...initialSelectionState<WindowInfo>(), ...partial };
}

function press(point: Point, partial: Partial<ViewPress<WindowInfo>> = {}): ViewPress<WindowInfo> {
    return {
        point,
        button: 0,
        busy: false,
        tool: null,
        textEditorOpen: false,
        hasAnnotations: false,
        hitAnnotation: () => null,
        windows: null,
        ...partial,
    };
}

// Drives a whole drag: press, moves, release.
function drag(
    from: Point,
    moves: Point[],
    options: { windowMode?: boolean; start?: SelectionState<WindowInfo> } = {},
): SelectionState<WindowInfo> {
    const list = options.windowMode ? windows : null;
    let current = pressOnView(options.start ?? state(), press(from, { windows: list })).state;
    for (const point of moves) current = pointerMove(current, point, view, list);
    return pointerRelease(current, options.windowMode ?? false);
}

const selected: CssRect = { x: 100, y: 100, w: 300, h: 200 };
const inside: Point = { x: 200, y: 150 };
const outside: Point = { x: 800, y: 800 };

describe("a press on the view", () => {
    const createEffects: SelectionEffect[] = ["resetStore", "emitActivated", "capturePointer"];
    const moveDrag: DragState = { kind: "move", start: inside, startRect: selected };
    const createAt = (p: Point): DragState => ({ kind: "create", anchor: p, last: p });

    it.each<[string, CssRect | null, Point, Partial<ViewPress<WindowInfo>>, DragState | null, SelectionEffect[]]>([
        [
            "select tool inside, off any shape: commit and move",
            selected,
            inside,
            { tool: "select" },
            moveDrag,
            ["commitText", "capturePointer"],
        ],
        [
            "select tool inside, on a shape: left to the scene",
            selected,
            inside,
            { tool: "select", hitAnnotation: () => "a1" },
            null,
            [],
        ],
        ["drawing tool inside: left to the scene", selected, inside, { tool: "pen" }, null, []],
        [
            "drawing tool inside with an open editor: left to the scene",
            selected,
            inside,
            { tool: "text", textEditorOpen: true },
            null,
            [],
        ],
        ["open editor, outside: commit only", selected, outside, { textEditorOpen: true }, null, ["commitText"]],
        ["open editor, no tool, inside: commit only", selected, inside, { textEditorOpen: true }, null, ["commitText"]],
        ["tool active, outside: nothing", selected, outside, { tool: "rect" }, null, []],
        ["select tool, outside: nothing", selected, outside, { tool: "select" }, null, []],
        ["no tool, inside: move", selected, inside, {}, moveDrag, ["capturePointer"]],
        [
            "no tool, on the edge: move",
            selected,
            { x: 400, y: 300 },
            {},
            { kind: "move", start: { x: 400, y: 300 }, startRect: selected },
            ["capturePointer"],
        ],
        ["no tool, outside, with shapes: nothing", selected, outside, { hasAnnotations: true }, null, []],
        ["no tool, outside, no shapes: new selection", selected, outside, {}, createAt(outside), createEffects],
        ["no selection: new selection", null, inside, {}, createAt(inside), createEffects],
        [
            "no selection, with a tool left over: new selection",
            null,
            inside,
            { tool: "pen" },
            createAt(inside),
            createEffects,
        ],
        ["secondary button: ignored", null, inside, { button: 2 }, null, []],
        ["middle button on the selection: ignored", selected, inside, { button: 1 }, null, []],
        ["finish in progress: ignored", null, inside, { busy: true }, null, []],
    ])("%s", (_name, selection, point, options, expectedDrag, effects) => {
        const step = pressOnView(state({ selection }), press(point, options));
        expect(step.state.drag).toEqual(expectedDrag);
        expect(step.effects).toEqual(effects);
        if (expectedDrag?.kind === "create") expect(step.state.selection).toBeNull();
        else expect(step.state.selection).toEqual(selection);
    });

    it("asks the hit test only for the select tool inside the selection", () => {
        const asked: Point[] = [];
        const hitAnnotation = (p: Point) => {
            asked.push(p);
            return null;
        };
        pressOnView(state({ selection: selected }), press(inside, { tool: "pen", hitAnnotation }));
        pressOnView(state({ selection: selected }), press(outside, { tool: "select", hitAnnotation }));
        expect(asked).toEqual([]);
        pressOnView(state({ selection: selected }), press(inside, { tool: "select", hitAnnotation }));
        expect(asked).toEqual([inside]);
    });
});

describe("drawing a selection", () => {
    it.each<[string, Point, Point[], CssRect | null]>([
        [
            "down and right",
            { x: 100, y: 100 },
            [
                { x: 250, y: 200 },
                { x: 400, y: 300 },
            ],
            { x: 100, y: 100, w: 300, h: 200 },
        ],
        ["up and left gives the same", { x: 400, y: 300 }, [{ x: 100, y: 100 }], { x: 100, y: 100, w: 300, h: 200 }],
        [
            "beyond the window's edge stops there",
            { x: 1800, y: 1000 },
            [{ x: 2500, y: 1400 }],
            { x: 1800, y: 1000, w: 120, h: 80 },
        ],
        ["a click leaves nothing", { x: 100, y: 100 }, [], null],
        ["200 × 2 px counts as a click", { x: 100, y: 100 }, [{ x: 300, y: 102 }], null],
        ["2 × 200 px counts as a click", { x: 100, y: 100 }, [{ x: 102, y: 300 }], null],
        ["3 × 3 px is kept", { x: 100, y: 100 }, [{ x: 103, y: 103 }], { x: 100, y: 100, w: 3, h: 3 }],
        [
            "a band dragged back to nothing",
            { x: 100, y: 100 },
            [
                { x: 300, y: 300 },
                { x: 100, y: 100 },
            ],
            null,
        ],
    ])("%s", (_name, from, moves, expected) => {
        const end = drag(from, moves);
        expect(end.selection).toEqual(expected);
        expect(end.drag).toBeNull();
    });

    it("has no selection while the band is empty", () => {
        let current = pressOnView(state(), press({ x: 100, y: 100 })).state;
        current = pointerMove(current, { x: 100, y: 100 }, view, null);
        expect(current.selection).toBeNull();
        current = pointerMove(current, { x: 100, y: 130 }, view, null);
        expect(current.selection).toEqual({ x: 100, y: 100, w: 0, h: 30 });
    });

    it("moves the band at constant size while Space is held", () => {
        let current = pressOnView(state(), press({ x: 100, y: 100 })).state;
        current = pointerMove(current, { x: 200, y: 150 }, view, null);
        expect(current.selection).toEqual({ x: 100, y: 100, w: 100, h: 50 });

        current = setSpaceHeld(current, true);
        current = pointerMove(current, { x: 230, y: 170 }, view, null);
        expect(current.selection).toEqual({ x: 130, y: 120, w: 100, h: 50 });
        current = pointerMove(current, { x: 180, y: 160 }, view, null);
        expect(current.selection).toEqual({ x: 80, y: 110, w: 100, h: 50 });

        // Released, the band grows again from the shifted anchor.
        current = setSpaceHeld(current, false);
        current = pointerMove(current, { x: 260, y: 200 }, view, null);
        expect(current.selection).toEqual({ x: 80, y: 110, w: 180, h: 90 });
        expect(pointerRelease(current, false).selection).toEqual({ x: 80, y: 110, w: 180, h: 90 });
    });

    it("keeps a Space-moved band inside the view", () => {
        let current = pressOnView(state(), press({ x: 1800, y: 100 })).state;
        current = pointerMove(current, { x: 1900, y: 200 }, view, null);
        current = setSpaceHeld(current, true);
        current = pointerMove(current, { x: 1950, y: 200 }, view, null);
        expect(current.selection).toEqual({ x: 1850, y: 100, w: 70, h: 100 });
    });
});

describe("window mode", () => {
    const hover = (point: Point, start = state()) => pointerMove(start, point, view, windows);

    it.each<[string, Point, WindowInfo | null]>([
        ["over the top-most window", { x: 60, y: 70 }, terminal],
        ["on its far corner", { x: 690, y: 460 }, terminal],
        ["beside it, over the window below", { x: 800, y: 70 }, browser],
    ])("hovering %s", (_name, point, expected) => {
        expect(hover(point).hoveredWindow).toBe(expected);
    });

    it("hovers nothing where there is no window", () => {
        expect(
            pointerMove(state({ hoveredWindow: terminal }), { x: 10, y: 10 }, view, [terminal]).hoveredWindow,
        ).toBeNull();
    });

    it("does not track windows in area mode, with a selection or during a drag", () => {
        expect(pointerMove(state(), { x: 60, y: 70 }, view, null).hoveredWindow).toBeNull();
        expect(hover({ x: 60, y: 70 }, state({ selection: selected, hoveredWindow: browser })).hoveredWindow).toBe(
            browser,
        );
        const dragging = pressOnView(hover({ x: 800, y: 70 }), press({ x: 800, y: 70 }, { windows })).state;
        expect(pointerMove(dragging, { x: 60, y: 70 }, view, windows).hoveredWindow).toBe(browser);
    });

    it("a click picks the window under it", () => {
        const end = drag({ x: 60, y: 70 }, [{ x: 61, y: 71 }], { windowMode: true, start: hover({ x: 60, y: 70 }) });
        expect(end.selection).toEqual({ x: 50, y: 60, w: 640, h: 400 });
    });

    it("a click picks the window under it even after an earlier pick", () => {
        // The first click picks the terminal; moves over that selection do not track windows, and a
        // click beside it picks the browser, not the terminal again.
        const first = drag({ x: 60, y: 70 }, [], { windowMode: true, start: hover({ x: 60, y: 70 }) });
        const moved = pointerMove(first, { x: 800, y: 70 }, view, windows);
        expect(drag({ x: 800, y: 70 }, [], { windowMode: true, start: moved }).selection).toEqual({
            x: 0,
            y: 0,
            w: 1920,
            h: 1080,
        });
    });

    it("a short drag counts as a click", () => {
        const end = drag({ x: 60, y: 70 }, [{ x: 260, y: 72 }], { windowMode: true, start: hover({ x: 60, y: 70 }) });
        expect(end.selection).toEqual({ x: 50, y: 60, w: 640, h: 400 });
    });

    it("a drag selects its band, not the window", () => {
        const end = drag({ x: 60, y: 70 }, [{ x: 160, y: 170 }], { windowMode: true });
        expect(end.selection).toEqual({ x: 60, y: 70, w: 100, h: 100 });
    });

    it("a click on no window leaves nothing", () => {
        const end = pointerRelease(pressOnView(state(), press({ x: 5, y: 5 }, { windows: [terminal] })).state, true);
        expect(end.selection).toBeNull();
    });
});

describe("moving and resizing", () => {
    it("moves the selection with the pointer, inside the view", () => {
        let current = pressOnView(state({ selection: selected }), press(inside)).state;
        current = pointerMove(current, { x: 250, y: 120 }, view, null);
        expect(current.selection).toEqual({ x: 150, y: 70, w: 300, h: 200 });
        current = pointerMove(current, { x: -500, y: 2000 }, view, null);
        expect(current.selection).toEqual({ x: 0, y: 880, w: 300, h: 200 });
        expect(pointerRelease(current, false)).toEqual(state({ selection: { x: 0, y: 880, w: 300, h: 200 } }));
    });

    it("flips the selection when the east handle is dragged past the west edge", () => {
        const step = pressOnHandle(state({ selection: selected }), "e", { x: 400, y: 200 }, false);
        expect(step.effects).toEqual(["commitText", "capturePointer"]);
        let current = pointerMove(step.state, { x: 50, y: 260 }, view, null);
        expect(current.selection).toEqual({ x: 50, y: 100, w: 50, h: 200 });
        // The west edge now follows the pointer.
        current = pointerMove(current, { x: 20, y: 0 }, view, null);
        expect(current.selection).toEqual({ x: 20, y: 100, w: 80, h: 200 });
        // A release after a resize keeps even a thin selection: only a new band counts as a click.
        current = pointerMove(current, { x: 99, y: 0 }, view, null);
        expect(pointerRelease(current, false).selection).toEqual({ x: 99, y: 100, w: 1, h: 200 });
    });

    it.each<[string, CssRect | null, number, number, CssRect | null]>([
        [
            "ArrowRight against the right edge stays",
            { x: 1820, y: 10, w: 100, h: 100 },
            1,
            0,
            { x: 1820, y: 10, w: 100, h: 100 },
        ],
        ["Shift+ArrowLeft moves 10 px", { x: 500, y: 10, w: 100, h: 100 }, -10, 0, { x: 490, y: 10, w: 100, h: 100 }],
        [
            "Shift+ArrowUp near the top stops there",
            { x: 500, y: 4, w: 100, h: 100 },
            0,
            -10,
            { x: 500, y: 0, w: 100, h: 100 },
        ],
        ["nothing to move", null, 1, 0, null],
    ])("arrow keys: %s", (_name, selection, dx, dy, expected) => {
        expect(nudgeSelection(state({ selection }), dx, dy, view).selection).toEqual(expected);
    });

    it("starts no resize without a selection or during a finish", () => {
        expect(pressOnHandle(state(), "n", inside, false)).toEqual({ state: state(), effects: [] });
        const busy = state({ selection: selected });
        expect(pressOnHandle(busy, "n", inside, true)).toEqual({ state: busy, effects: [] });
    });
});

describe("another overlay begins a selection", () => {
    const before = state({
        selection: selected,
        drag: { kind: "move", start: inside, startRect: selected },
        hoveredWindow: terminal,
        spaceHeld: true,
    });

    it("drops this overlay's selection, text and shapes", () => {
        const step = overlayActivated(before, "overlay-1", "overlay-0");
        expect(step.state).toEqual({ ...before, selection: null });
        expect(step.effects).toEqual(["closeTextEditor", "resetStore"]);
    });

    it("is ignored when this overlay sent it", () => {
        expect(overlayActivated(before, "overlay-0", "overlay-0")).toEqual({ state: before, effects: [] });
    });
});

describe("what the view shows", () => {
    const create: DragState = { kind: "create", anchor: inside, last: inside };
    const move: DragState = { kind: "move", start: inside, startRect: selected };
    const resize: DragState = { kind: "resize", handle: "se", start: inside, startRect: selected };

    it.each<[string, CssRect | null, DragState | null, boolean, boolean, boolean, boolean]>([
        // name, selection, drag, frame loaded → frame interactive, scene, chrome
        ["idle", null, null, true, true, false, false],
        ["drawing", selected, create, true, false, false, false],
        ["selected", selected, null, true, true, true, true],
        ["moving", selected, move, true, true, true, false],
        ["resizing", selected, resize, true, true, true, false],
        ["selected before the frame loaded", selected, null, false, true, false, true],
    ])("%s", (_name, selection, dragState, frameLoaded, interactive, scene, chrome) => {
        const current = state({ selection, drag: dragState });
        expect(selectionFrameInteractive(current.drag)).toBe(interactive);
        expect(annotationStageShown(current, frameLoaded)).toBe(scene);
        expect(chromeShown(current)).toBe(chrome);
    });

    it.each<[boolean, ToolId | null, string]>([
        [false, null, "crosshair"],
        [true, null, "default"],
        [true, "select", "crosshair"],
        [true, "pen", "crosshair"],
    ])("cursor with selection %s and tool %s is %s", (hasSelection, tool, cursor) => {
        expect(viewCursor(hasSelection, tool)).toBe(cursor);
    });

    it.each([
        [true, false, false, true],
        [false, false, false, false],
        [true, true, false, false],
        [true, false, true, false],
    ])("wheel with selection %s, busy %s, editor %s: %s", (hasSelection, busy, editor, enabled) => {
        expect(wheelEnabled(hasSelection, busy, editor)).toBe(enabled);
    });

    it.each<[CssRect | null, number, boolean, string | null]>([
        [{ x: 0.5, y: 0, w: 641, h: 100 }, 1.5, true, "961 \u00d7 150"],
        [{ x: 100, y: 100, w: 300, h: 200 }, 1, true, "300 \u00d7 200"],
        [{ x: 100, y: 100, w: 300, h: 200 }, 2, true, "600 \u00d7 400"],
        [{ x: 100, y: 100, w: 300, h: 200 }, 1, false, null],
        [null, 1, true, null],
    ])("size label of %j at %d (shown %s)", (selection, scale, shown, text) => {
        expect(sizeLabelText(selection, scale, shown)).toBe(text);
    });

    it.each<[string, SelectionState<WindowInfo>, boolean, boolean, boolean, string | null]>([
        ["area mode", state(), true, true, false, "Drag to select an area \u00b7 Esc to cancel"],
        ["window mode", state(), true, true, true, "Click a window or drag to select \u00b7 Esc to cancel"],
        ["another monitor", state(), false, true, false, null],
        ["frame not loaded", state(), true, false, false, null],
        ["with a selection", state({ selection: selected }), true, true, false, null],
        ["while drawing", state({ drag: create }), true, true, false, null],
    ])("start hint, %s", (_name, current, primary, loaded, windowMode, text) => {
        expect(startHintText(current, primary, loaded, windowMode)).toBe(text);
    });
});
