// The editor store of one overlay page: tool, colour, stroke, strength, the shapes and their undo
// history. Every overlay window runs its own page, hence its own store; only the remembered colour is
// shared between them.

import { FALLBACK_COLOR, type Annotation, type AnnotationPatch, type ToolId } from "./annotation";
import { createExternalStore, type ExternalStore } from "./externalStore";
import { hasLastColor, readLastColor, saveLastColor } from "./lastColor";

export const HISTORY_LIMIT = 100;
export const DEFAULT_STROKE = 4;
export const DEFAULT_STRENGTH = 12;

export interface EditorState {
    tool: ToolId | null;
    color: string;
    stroke: number;
    strength: number;
    // Drawing order, later shapes on top.
    annotations: readonly Annotation[];
    // Earlier lists for undo, oldest first.
    past: readonly (readonly Annotation[])[];
    // Lists taken back by undo, the next one to redo first.
    future: readonly (readonly Annotation[])[];
    selectedId: string | null;
}

export interface EditorActions {
    // Clears the shape selection: a shape is only selected while the select tool is in use.
    setTool(tool: ToolId | null): void;
    // Remembers the colour for later overlays; recolours the selected shape as one undo step.
    setColor(color: string): void;
    setStroke(stroke: number): void;
    setStrength(strength: number): void;
    select(id: string | null): void;
    add(annotation: Annotation): void;
    update(id: string, patch: AnnotationPatch): void;
    // For continuous gestures (the wheel): only the change that begins one is an undo step.
    updateLive(id: string, patch: AnnotationPatch, push: boolean): void;
    remove(id: string): void;
    undo(): void;
    redo(): void;
    // A new selection starts with no shapes, no history and no tool; colour, stroke and strength stay.
    reset(): void;
}

export type AnnotationStore = ExternalStore<EditorState> & EditorActions;

export function initialEditorState(): EditorState {
    return {
        tool: null,
        color: readLastColor() ?? FALLBACK_COLOR,
        stroke: DEFAULT_STROKE,
        strength: DEFAULT_STRENGTH,
        annotations: [],
        past: [],
        future: [],
        selectedId: null,
    };
}

// The state change of one undo step: the current list goes to the history (the oldest dropped past
// the limit) and whatever was undone can no longer be redone.
function withUndo(state: EditorState, annotations: readonly Annotation[]): Partial<EditorState> {
    const past = [...state.past, state.annotations];
    if (past.length > HISTORY_LIMIT) past.splice(0, past.length - HISTORY_LIMIT);
    return { annotations, past, future: [] };
}

// Lists are never changed in place, so the lists kept in the history stay whole snapshots. An id
// that no shape has leaves the shapes as they are.
function patched(annotations: readonly Annotation[], id: string, patch: AnnotationPatch): Annotation[] {
    return annotations.map((annotation) => (annotation.id === id ? { ...annotation, ...patch } : annotation));
}

export function createAnnotationStore(initial: EditorState = initialEditorState()): AnnotationStore {
    const store = createExternalStore<EditorState>(initial);
    const { getState, setState } = store;

    return {
        ...store,
        setTool: (tool) => setState({ tool, selectedId: null }),
        setColor(color) {
            saveLastColor(color);
            setState((state) =>
                state.selectedId === null
                    ? { color }
                    : { color, ...withUndo(state, patched(state.annotations, state.selectedId, { color })) },
            );
        },
        setStroke: (stroke) => setState({ stroke }),
        setStrength: (strength) => setState({ strength }),
        select: (selectedId) => setState({ selectedId }),
        add: (annotation) => setState((state) => withUndo(state, [...state.annotations, annotation])),
        update: (id, patch) => setState((state) => withUndo(state, patched(state.annotations, id, patch))),
        updateLive(id, patch, push) {
            setState((state) => {
                const annotations = patched(state.annotations, id, patch);
                return push ? withUndo(state, annotations) : { annotations };
            });
        },
        remove(id) {
            setState((state) => ({
                ...withUndo(
                    state,
                    state.annotations.filter((annotation) => annotation.id !== id),
                ),
                selectedId: state.selectedId === id ? null : state.selectedId,
            }));
        },
        undo() {
            const state = getState();
            if (state.past.length === 0) return;
            setState({
                annotations: state.past[state.past.length - 1],
                past: state.past.slice(0, -1),
                future: [state.annotations, ...state.future],
                selectedId: null,
            });
        },
        redo() {
            const state = getState();
            if (state.future.length === 0) return;
            // Redo only gives back what undo took, so the history cannot outgrow its limit here.
            setState({
                annotations: state.future[0],
                past: [...state.past, state.annotations],
                future: state.future.slice(1),
                selectedId: null,
            });
        },
        reset: () => setState({ annotations: [], past: [], future: [], selectedId: null, tool: null }),
    };
}

// Once the overlay has its settings: their stroke, and their colour unless a colour chosen in an
// earlier overlay is remembered, which wins. The settings' colour is not remembered itself, so a
// later change of the setting still reaches overlays while the user has chosen nothing.
export function applySettingsDefaults(
    store: AnnotationStore,
    settings: { defaultStroke: number; defaultColor: string },
): void {
    store.setState(
        hasLastColor()
            ? { stroke: settings.defaultStroke }
            : { stroke: settings.defaultStroke, color: settings.defaultColor },
    );
}

// The store of this page, created when the script loads.
export const annotationStore: AnnotationStore = createAnnotationStore();
