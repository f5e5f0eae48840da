// The overlay's text editor: where the next text shape is typed. The open editor lives in a slot
// that is read and written synchronously, because a commit can follow a keystroke before the view
// has re-rendered (a blur right after typing, a press that opens the next editor) and must see the
// latest text.

import { fontSizeForStroke, newAnnotationId, type Annotation } from "../editor/annotation";
import type { AnnotationStore } from "../editor/store";
import type { CssRect, Point } from "../geometry";

// The open editor: its id, its position relative to the selection, and the text typed so far.
export interface TextDraft {
    id: string;
    x: number;
    y: number;
    value: string;
}

// The text shape a draft becomes, or null when it holds nothing but white space. The text is kept
// as typed, leading spaces and line breaks included.
export function textAnnotation(
    draft: TextDraft,
    style: { color: string; stroke: number },
    newId: () => string = newAnnotationId,
): Annotation | null {
    if (draft.value.trim() === "") return null;
    return {
        id: newId(),
        type: "text",
        color: style.color,
        stroke: style.stroke,
        x: draft.x,
        y: draft.y,
        rotation: 0,
        scaleX: 1,
        scaleY: 1,
        text: draft.value,
        fontSize: fontSizeForStroke(style.stroke),
    };
}

export class TextEditorSlot {
    #draft: TextDraft | null = null;
    readonly #store: AnnotationStore;
    readonly #onChange: (draft: TextDraft | null) => void;
    readonly #newId: () => string;

    // onChange hears every change of the open editor, for the view to re-render.
    constructor(
        store: AnnotationStore,
        onChange: (draft: TextDraft | null) => void,
        newId: () => string = newAnnotationId,
    ) {
        this.#store = store;
        this.#onChange = onChange;
        this.#newId = newId;
    }

    get draft(): TextDraft | null {
        return this.#draft;
    }

    get isOpen(): boolean {
        return this.#draft !== null;
    }

    // The scene's text request: the open editor is committed first, then a new empty one opens at
    // the point (relative to the selection).
    open(point: Point): void {
        this.commit();
        this.#set({ id: this.#newId(), x: point.x, y: point.y, value: "" });
    }

    setValue(value: string): void {
        if (this.#draft) this.#set({ ...this.#draft, value });
    }

    // Adds the open editor's text as a shape and closes it. Given an id, only that editor is
    // committed: a late blur of an editor already replaced by another must not commit the new one.
    commit(id?: string): void {
        const draft = this.#draft;
        if (!draft || (id !== undefined && id !== draft.id)) return;
        const { color, stroke } = this.#store.getState();
        const annotation = textAnnotation(draft, { color, stroke }, this.#newId);
        if (annotation) this.#store.add(annotation);
        this.#set(null);
    }

    // Closes without adding anything (Escape in the editor, another overlay's new selection).
    close(): void {
        if (this.#draft) this.#set(null);
    }

    #set(draft: TextDraft | null): void {
        this.#draft = draft;
        this.#onChange(draft);
    }
}

export interface TextEditorBox {
    left: number;
    top: number;
    fontSize: number;
    rows: number;
    width: number;
}

const MIN_EDITOR_WIDTH = 90;

// Where and how large the editor's text area is, in window coordinates. It is raised by 0.15 of the
// font size so its first line sits where the committed text shape will draw it.
export function textEditorBox(draft: TextDraft, selection: CssRect, stroke: number): TextEditorBox {
    const fontSize = fontSizeForStroke(stroke);
    const lines = draft.value.split("\n");
    const longest = Math.max(...lines.map((line) => line.length));
    return {
        left: selection.x + draft.x,
        top: selection.y + draft.y - 0.15 * fontSize,
        fontSize,
        rows: lines.length,
        width: Math.max(MIN_EDITOR_WIDTH, longest * fontSize * 0.62 + 20),
    };
}

// Keys inside the editor: Escape closes it, Enter commits it, Shift+Enter is an ordinary new line.
// "commit" must also suppress the key's default so no line break is typed.
export function textEditorKey(key: string, shiftKey: boolean): "close" | "commit" | null {
    if (key === "Escape") return "close";
    if (key === "Enter" && !shiftKey) return "commit";
    return null;
}
