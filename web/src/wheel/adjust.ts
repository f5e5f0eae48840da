// The wheel over the overlay: turns wheel deltas into steps and applies them to the shape under the
// pointer (or the selected one), or to the current tool's stroke or strength, and puts up the hint.

import { fontSizeForStroke, type Annotation, type AnnotationPatch, type AnnotationType } from "../editor/annotation";
import type { AnnotationStore, EditorState } from "../editor/store";
import type { WheelHint, WheelHintStore } from "./hintStore";
import { annotationSize, scaleAnnotation } from "./size";

// Delta units per step: a mouse notch (reported as 100 or so) is clamped to 3 steps, a touchpad's
// trickle of small deltas adds up to a step every few events.
export const DELTA_PER_STEP = 10;
export const MAX_EVENT_DELTA = 30;
// Silence longer than this ends a gesture: its remainder is dropped and the next change is a new undo step.
export const GESTURE_GAP_MS = 400;
export const HINT_LIFETIME_MS = 900;

export const STRENGTH_RANGE = { min: 2, max: 48 } as const;
export const STROKE_RANGE = { min: 1, max: 40 } as const;
export const FONT_SIZE_RANGE = { min: 8, max: 160 } as const;
export const FONT_SIZE_PER_STEP = 2;
export const SCALE_PER_STEP = 1.05;

type Range = { readonly min: number; readonly max: number };

const clamp = (value: number, { min, max }: Range) => Math.min(max, Math.max(min, value));

// The new value after steps; with no step the current value stays as it is, even out of range.
const stepped = (current: number, steps: number, perStep: number, range: Range) =>
    steps === 0 ? current : clamp(current + steps * perStep, range);

// The hint without the pointer's position.
export type HintValues = Omit<WheelHint, "x" | "y">;

export interface WheelOutcome {
    // The change to the target shape, or null when the shape stays as it is.
    patch: AnnotationPatch | null;
    // The change to the store's tool values.
    toolStroke?: number;
    toolStrength?: number;
    hint: HintValues;
}

export type WheelEditor = Pick<EditorState, "tool" | "color" | "stroke" | "strength">;

const sameValue = (a: unknown, b: unknown) =>
    Array.isArray(a) && Array.isArray(b) ? a.length === b.length && a.every((v, i) => v === b[i]) : a === b;

// A patch that leaves every value as it was is no change: it must not become an undo step.
function realChange(shape: Annotation, patch: AnnotationPatch): AnnotationPatch | null {
    const keys = Object.keys(patch) as (keyof AnnotationPatch)[];
    return keys.some((key) => !sameValue(shape[key], patch[key])) ? patch : null;
}

// What the wheel changes on a shape of each type: its size (Alt: its stroke instead), its stroke,
// its effect's strength or its font size. For the current tool with no shape under the pointer,
// the strength of an effect tool and the stroke of any other. Every type is listed: a new one is a
// type error here until it says which.
const wheelChanges = {
    pen: "size",
    line: "size",
    arrow: "size",
    rect: "size",
    ellipse: "size",
    marker: "size",
    text: "fontSize",
    step: "stroke",
    blur: "strength",
    pixelate: "strength",
} as const satisfies Record<AnnotationType, "size" | "stroke" | "strength" | "fontSize">;

function shapeOutcome(shape: Annotation, editor: WheelEditor, steps: number, alt: boolean): WheelOutcome {
    const base: HintValues = {
        kind: shape.type,
        stroke: shape.stroke,
        strength: shape.strength ?? editor.strength,
        fontSize: shape.fontSize ?? fontSizeForStroke(shape.stroke),
        color: shape.color,
        label: "",
    };
    const change = wheelChanges[shape.type];
    if (change === "strength") {
        const strength = stepped(base.strength, steps, 1, STRENGTH_RANGE);
        return {
            patch: steps === 0 ? null : realChange(shape, { strength }),
            hint: { ...base, strength, label: `Strength ${strength}` },
        };
    }
    if (change === "fontSize") {
        const fontSize = stepped(base.fontSize, steps, FONT_SIZE_PER_STEP, FONT_SIZE_RANGE);
        return {
            patch: steps === 0 ? null : realChange(shape, { fontSize }),
            hint: { ...base, fontSize, label: `${fontSize} pt` },
        };
    }
    if (change === "size" && !alt) {
        const patch = steps === 0 ? null : realChange(shape, scaleAnnotation(shape, SCALE_PER_STEP ** steps));
        const size = annotationSize(patch ? { ...shape, ...patch } : shape);
        return { patch, hint: { ...base, label: `${Math.round(size.width)} × ${Math.round(size.height)}` } };
    }
    const stroke = stepped(shape.stroke, steps, 1, STROKE_RANGE);
    return {
        patch: steps === 0 ? null : realChange(shape, { stroke }),
        hint: { ...base, stroke, fontSize: shape.fontSize ?? fontSizeForStroke(stroke), label: `${stroke} px` },
    };
}

function toolOutcome(tool: AnnotationType, editor: WheelEditor, steps: number): WheelOutcome {
    if (wheelChanges[tool] === "strength") {
        const strength = stepped(editor.strength, steps, 1, STRENGTH_RANGE);
        return {
            patch: null,
            toolStrength: strength,
            hint: {
                kind: tool,
                stroke: editor.stroke,
                strength,
                fontSize: fontSizeForStroke(editor.stroke),
                color: editor.color,
                label: `Strength ${strength}`,
            },
        };
    }
    const stroke = stepped(editor.stroke, steps, 1, STROKE_RANGE);
    const fontSize = fontSizeForStroke(stroke);
    return {
        patch: null,
        toolStroke: stroke,
        hint: {
            kind: tool,
            stroke,
            strength: editor.strength,
            fontSize,
            color: editor.color,
            label: wheelChanges[tool] === "fontSize" ? `${fontSize} pt` : `${stroke} px`,
        },
    };
}

// What steps do to the target shape, or with no target to the current tool; null when there is
// nothing to adjust (no shape and no drawing tool). Alt turns a shape's resize into a stroke change.
export function wheelOutcome(
    target: Annotation | null,
    editor: WheelEditor,
    steps: number,
    alt: boolean,
): WheelOutcome | null {
    if (target) return shapeOutcome(target, editor, steps, alt);
    if (editor.tool === null || editor.tool === "select") return null;
    return toolOutcome(editor.tool, editor, steps);
}

// The parts of a wheel event the adjustment reads.
export interface WheelInput {
    deltaX: number;
    deltaY: number;
    clientX: number;
    clientY: number;
    altKey: boolean;
}

// Maps client coordinates to the id of the shape under them, or null.
export type HitTest = (x: number, y: number) => string | null;

export interface WheelAdjuster {
    // The handler for wheel events; a disabled one ignores them entirely.
    wheelAdjust(enabled: boolean, hit: HitTest): (event: WheelInput) => void;
    // Cancels the pending hint timer, takes the hint down and forgets the gesture.
    dispose(): void;
}

export interface WheelAdjusterOptions {
    store: AnnotationStore;
    hints: WheelHintStore;
    // The page's monotonic clock, in milliseconds.
    now?: () => number;
}

// One adjuster per overlay view. Its gesture state lives outside React: a wheel event re-renders
// nothing unless a value or the hint changes.
export function createWheelAdjuster({
    store,
    hints,
    now = () => performance.now(),
}: WheelAdjusterOptions): WheelAdjuster {
    let accumulator = 0;
    let lastEventAt = -Infinity;
    let gestureRecorded = false;
    let hintTimer: ReturnType<typeof setTimeout> | undefined;

    const cancelHintTimer = () => {
        if (hintTimer !== undefined) clearTimeout(hintTimer);
        hintTimer = undefined;
    };

    const showHint = (hint: WheelHint) => {
        const shown = hints.getState().hint;
        const same =
            shown !== null && (Object.keys(hint) as (keyof WheelHint)[]).every((key) => shown[key] === hint[key]);
        // The same hint again (a touchpad event below one step, the pointer still) re-renders nothing.
        if (!same) hints.setState({ hint });
        cancelHintTimer();
        hintTimer = setTimeout(() => {
            hintTimer = undefined;
            hints.setState({ hint: null });
        }, HINT_LIFETIME_MS);
    };

    const onWheel = (hit: HitTest, event: WheelInput) => {
        const time = now();
        if (time - lastEventAt > GESTURE_GAP_MS) {
            accumulator = 0;
            gestureRecorded = false;
        }
        lastEventAt = time;

        accumulator += clamp(event.deltaY + event.deltaX, { min: -MAX_EVENT_DELTA, max: MAX_EVENT_DELTA });
        // Truncated toward zero, so the remainder keeps the sign of the gesture; + 0 turns -0 into 0.
        const steps = Math.trunc(accumulator / DELTA_PER_STEP) + 0;
        accumulator -= steps * DELTA_PER_STEP;

        const editor = store.getState();
        const byId = (id: string | null) =>
            id === null ? null : (editor.annotations.find((annotation) => annotation.id === id) ?? null);
        const target = byId(editor.selectedId) ?? byId(hit(event.clientX, event.clientY));

        const outcome = wheelOutcome(target, editor, steps, event.altKey);
        if (!outcome) {
            accumulator = 0;
            return;
        }
        if (target && outcome.patch) {
            store.updateLive(target.id, outcome.patch, !gestureRecorded);
            gestureRecorded = true;
        }
        if (outcome.toolStroke !== undefined && outcome.toolStroke !== editor.stroke)
            store.setStroke(outcome.toolStroke);
        if (outcome.toolStrength !== undefined && outcome.toolStrength !== editor.strength) {
            store.setStrength(outcome.toolStrength);
        }
        showHint({ x: event.clientX, y: event.clientY, ...outcome.hint });
    };

    return {
        wheelAdjust: (enabled, hit) => (event) => {
            if (enabled) onWheel(hit, event);
        },
        dispose() {
            cancelHintTimer();
            accumulator = 0;
            lastEventAt = -Infinity;
            gestureRecorded = false;
            if (hints.getState().hint !== null) hints.setState({ hint: null });
        },
    };
}
