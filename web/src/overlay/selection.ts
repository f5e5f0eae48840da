// The overlay's selection rules as pure state transitions: pointer presses, moves and releases,
// the Space key that moves the band being drawn, and the announcement of another overlay's new
// selection. Each transition returns the next state and the side effects the view must carry out,
// so the view only wires input to these functions and effects to the store and the shell.

import type { ToolId } from "../editor/annotation";
import { physicalSize, type CssRect, type Point, type Size } from "../geometry";
import { MIN_SELECTION_SIDE, moveRect, rectContains, rectFromPoints, resizeRect, type HandleId } from "./geometry";

export type DragState =
    | { kind: "create"; anchor: Point; last: Point }
    | { kind: "move"; start: Point; startRect: CssRect }
    | { kind: "resize"; handle: HandleId; start: Point; startRect: CssRect };

// A window the user may pick in window mode, in CSS pixels of the overlay (other members, such as
// the title, travel along untouched).
export type PickableWindow = CssRect;

export interface SelectionState<W extends PickableWindow = PickableWindow> {
    selection: CssRect | null;
    drag: DragState | null;
    hoveredWindow: W | null;
    spaceHeld: boolean;
}

export function initialSelectionState<W extends PickableWindow = PickableWindow>(): SelectionState<W> {
    return { selection: null, drag: null, hoveredWindow: null, spaceHeld: false };
}

// What the view does beside taking the new state:
// - commitText: commit the open text editor (adds its text as a shape);
// - closeTextEditor: close it without adding anything;
// - resetStore: drop the shapes, their history, the selected shape and the tool;
// - emitActivated: tell the other overlays that this one begins a selection;
// - capturePointer: capture the pointer on the view's root so the drag's moves and release arrive
//   wherever the pointer goes.
export type SelectionEffect = "commitText" | "closeTextEditor" | "resetStore" | "emitActivated" | "capturePointer";

export interface SelectionStep<W extends PickableWindow = PickableWindow> {
    state: SelectionState<W>;
    effects: SelectionEffect[];
}

const PRIMARY_BUTTON = 0;

export interface ViewPress<W extends PickableWindow = PickableWindow> {
    point: Point;
    button: number;
    busy: boolean;
    tool: ToolId | null;
    textEditorOpen: boolean;
    hasAnnotations: boolean;
    // The annotation under a window point; only asked when the select tool is pressed inside.
    hitAnnotation: (point: Point) => string | null;
    // In window mode the windows to pick from, top-most first; null in area mode.
    windows: readonly W[] | null;
}

// A press on the view itself (presses on the chrome, the text editor and the banner never get here).
// The rows are tried in order; the annotation scene takes the presses that a drawing tool makes
// inside the selection.
export function pressOnView<W extends PickableWindow>(state: SelectionState<W>, press: ViewPress<W>): SelectionStep<W> {
    if (press.button !== PRIMARY_BUTTON || press.busy) return { state, effects: [] };
    const { selection } = state;
    const inside = selection !== null && rectContains(selection, press.point);
    const beginMove = (effects: SelectionEffect[]): SelectionStep<W> => ({
        state: { ...state, drag: { kind: "move", start: press.point, startRect: selection! } },
        effects: [...effects, "capturePointer"],
    });

    if (selection && press.tool === "select" && inside && press.hitAnnotation(press.point) === null) {
        return beginMove(["commitText"]);
    }
    if (selection && press.tool !== null && inside) return { state, effects: [] };
    if (press.textEditorOpen) return { state, effects: ["commitText"] };
    if (selection && press.tool !== null) return { state, effects: [] };
    if (selection && inside) return beginMove([]);
    // An annotated selection is not thrown away by a stray press outside it.
    if (selection && press.hasAnnotations) return { state, effects: [] };

    return {
        state: {
            ...state,
            selection: null,
            drag: { kind: "create", anchor: press.point, last: press.point },
            // The window to pick on a click is the one under the press. Moves over an existing
            // selection do not track windows, so the one found before that selection was made
            // would be stale.
            hoveredWindow: press.windows ? windowAt(press.windows, press.point) : state.hoveredWindow,
        },
        effects: ["resetStore", "emitActivated", "capturePointer"],
    };
}

// A press on a handle or an edge strip, with any button.
export function pressOnHandle<W extends PickableWindow>(
    state: SelectionState<W>,
    handle: HandleId,
    point: Point,
    busy: boolean,
): SelectionStep<W> {
    if (!state.selection || busy) return { state, effects: [] };
    return {
        state: { ...state, drag: { kind: "resize", handle, start: point, startRect: state.selection } },
        effects: ["commitText", "capturePointer"],
    };
}

// The top-most window whose rectangle holds the point.
export function windowAt<W extends PickableWindow>(windows: readonly W[], point: Point): W | null {
    return windows.find((window) => rectContains(window, point)) ?? null;
}

export function pointerMove<W extends PickableWindow>(
    state: SelectionState<W>,
    point: Point,
    view: Size,
    windows: readonly W[] | null,
): SelectionState<W> {
    const { drag } = state;
    if (!drag) {
        if (!windows || state.selection) return state;
        const hoveredWindow = windowAt(windows, point);
        return hoveredWindow === state.hoveredWindow ? state : { ...state, hoveredWindow };
    }
    const offset = (start: Point) => ({ dx: point.x - start.x, dy: point.y - start.y });
    switch (drag.kind) {
        case "create": {
            // With Space held the anchor follows the pointer, so the band keeps its size and moves.
            const anchor = state.spaceHeld
                ? { x: drag.anchor.x + point.x - drag.last.x, y: drag.anchor.y + point.y - drag.last.y }
                : drag.anchor;
            const band = rectFromPoints(anchor, point, view);
            return {
                ...state,
                drag: { kind: "create", anchor, last: point },
                selection: band.w > 0 || band.h > 0 ? band : null,
            };
        }
        case "move": {
            const { dx, dy } = offset(drag.start);
            return { ...state, selection: moveRect(drag.startRect, dx, dy, view) };
        }
        case "resize": {
            const { dx, dy } = offset(drag.start);
            return { ...state, selection: resizeRect(drag.startRect, drag.handle, dx, dy, view) };
        }
    }
}

// Ends the drag. A band under 3 px either way counts as a click: in window mode it picks the window
// under the press, otherwise it leaves no selection.
export function pointerRelease<W extends PickableWindow>(
    state: SelectionState<W>,
    windowMode: boolean,
): SelectionState<W> {
    if (!state.drag) return state;
    let { selection } = state;
    if (
        state.drag.kind === "create" &&
        (!selection || selection.w < MIN_SELECTION_SIDE || selection.h < MIN_SELECTION_SIDE)
    ) {
        const picked = windowMode ? state.hoveredWindow : null;
        selection = picked ? { x: picked.x, y: picked.y, w: picked.w, h: picked.h } : null;
    }
    return { ...state, drag: null, selection };
}

export function setSpaceHeld<W extends PickableWindow>(state: SelectionState<W>, held: boolean): SelectionState<W> {
    return state.spaceHeld === held ? state : { ...state, spaceHeld: held };
}

// Another overlay began a selection: this one drops its own, its shapes and its open text, which
// is not committed. The drag and the hovered window are left alone. An overlay hears its own
// announcement too and ignores it.
export function overlayActivated<W extends PickableWindow>(
    state: SelectionState<W>,
    payload: unknown,
    ownLabel: string,
): SelectionStep<W> {
    if (payload === ownLabel) return { state, effects: [] };
    return { state: { ...state, selection: null }, effects: ["closeTextEditor", "resetStore"] };
}

// Escape's third step and the store reset that goes with it are the view's; this is the state part.
export function clearSelection<W extends PickableWindow>(state: SelectionState<W>): SelectionState<W> {
    return { ...state, selection: null };
}

// The arrow keys' move.
export function nudgeSelection<W extends PickableWindow>(
    state: SelectionState<W>,
    dx: number,
    dy: number,
    view: Size,
): SelectionState<W> {
    return state.selection ? { ...state, selection: moveRect(state.selection, dx, dy, view) } : state;
}

// What the view shows for a state. A new band being drawn hides everything but itself and its label.

export function isDrawingBand(drag: DragState | null): boolean {
    return drag?.kind === "create";
}

// Handles and edge strips take the pointer except while a new band is being drawn.
export function selectionFrameInteractive(drag: DragState | null): boolean {
    return !isDrawingBand(drag);
}

// The annotation scene is taken away while a new band is drawn; moves and resizes keep it.
export function annotationStageShown(state: SelectionState<PickableWindow>, frameLoaded: boolean): boolean {
    return state.selection !== null && frameLoaded && !isDrawingBand(state.drag);
}

// The chrome and the text editor are shown beside a selection that is not being dragged.
export function chromeShown(state: SelectionState<PickableWindow>): boolean {
    return state.selection !== null && state.drag === null;
}

export function wheelEnabled(hasSelection: boolean, busy: boolean, textEditorOpen: boolean): boolean {
    return hasSelection && !busy && !textEditorOpen;
}

export function viewCursor(hasSelection: boolean, tool: ToolId | null): "default" | "crosshair" {
    return hasSelection && tool === null ? "default" : "crosshair";
}

// The size label reads the capture's size in image pixels, not in CSS pixels; null when hidden.
export function sizeLabelText(selection: CssRect | null, scale: number, showSizeLabel: boolean): string | null {
    if (!selection || !showSizeLabel) return null;
    const size = physicalSize(selection, scale);
    return `${size.w} \u00d7 ${size.h}`;
}

// The hint at the top of the primary monitor's overlay while nothing is selected; null when hidden.
export function startHintText(
    state: SelectionState<PickableWindow>,
    isPrimary: boolean,
    frameLoaded: boolean,
    windowMode: boolean,
): string | null {
    if (!isPrimary || !frameLoaded || state.selection || state.drag) return null;
    return windowMode
        ? "Click a window or drag to select \u00b7 Esc to cancel"
        : "Drag to select an area \u00b7 Esc to cancel";
}
