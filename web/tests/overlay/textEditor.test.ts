import { beforeEach, describe, expect, it } from "vitest";
import { createAnnotationStore, initialEditorState, type AnnotationStore } from "../../src/editor/store";
import { TextEditorSlot, textEditorBox, textEditorKey, type TextDraft } from "../../src/overlay/textEditor";

describe("TextEditorSlot", () => {
    let store: AnnotationStore;
    let slot: TextEditorSlot;
    let seen: (TextDraft | null)[];
    let nextId: number;

    beforeEach(() => {
        store = createAnnotationStore({ ...initialEditorState(), color: "#0A84FF", stroke: 8 });
        seen = [];
        nextId = 0;
        slot = new TextEditorSlot(
            store,
            (draft) => seen.push(draft),
            () => `id${++nextId}`,
        );
    });

    const texts = () => store.getState().annotations.map((a) => a.text);

    it("adds the typed text as a shape in the store's colour and stroke", () => {
        slot.open({ x: 12, y: 34 });
        slot.setValue("Hello\nworld");
        slot.commit();
        expect(store.getState().annotations).toEqual([
            {
                id: "id2",
                type: "text",
                color: "#0A84FF",
                stroke: 8,
                x: 12,
                y: 34,
                rotation: 0,
                scaleX: 1,
                scaleY: 1,
                text: "Hello\nworld",
                fontSize: 34,
            },
        ]);
        expect(slot.draft).toBeNull();
        expect(store.getState().past).toHaveLength(1);
    });

    it.each([
        ["spaces only", "   ", []],
        ["white space of every kind", " \n\t ", []],
        ["empty", "", []],
        ["leading spaces kept", "  indented", ["  indented"]],
    ])("%s", (_name, value, expected) => {
        slot.open({ x: 0, y: 0 });
        slot.setValue(value);
        slot.commit();
        expect(texts()).toEqual(expected);
        expect(slot.isOpen).toBe(false);
    });

    it("commits the open editor before opening the next one", () => {
        slot.open({ x: 1, y: 1 });
        slot.setValue("first");
        slot.open({ x: 50, y: 60 });
        expect(texts()).toEqual(["first"]);
        expect(slot.draft).toEqual({ id: "id3", x: 50, y: 60, value: "" });
    });

    it("commits only the editor named by the id", () => {
        slot.open({ x: 1, y: 1 });
        const first = slot.draft!.id;
        slot.setValue("first");
        slot.open({ x: 2, y: 2 });
        slot.setValue("second");
        // The first editor's late blur must not commit the second.
        slot.commit(first);
        expect(texts()).toEqual(["first"]);
        expect(slot.draft?.value).toBe("second");
        slot.commit(slot.draft!.id);
        expect(texts()).toEqual(["first", "second"]);
    });

    it("sees the latest text without waiting for a render", () => {
        slot.open({ x: 0, y: 0 });
        slot.setValue("a");
        slot.setValue("ab");
        slot.commit();
        expect(texts()).toEqual(["ab"]);
    });

    it("closes without committing", () => {
        slot.open({ x: 0, y: 0 });
        slot.setValue("dropped");
        slot.close();
        slot.commit();
        expect(texts()).toEqual([]);
        expect(seen.at(-1)).toBeNull();
    });

    it("tells the view about every change", () => {
        slot.open({ x: 3, y: 4 });
        slot.setValue("x");
        slot.commit();
        expect(seen).toEqual([{ id: "id1", x: 3, y: 4, value: "" }, { id: "id1", x: 3, y: 4, value: "x" }, null]);
    });

    it("ignores typing and commits with no editor open", () => {
        slot.setValue("nobody");
        slot.commit();
        slot.close();
        expect(seen).toEqual([]);
        expect(texts()).toEqual([]);
    });
});

describe("textEditorBox", () => {
    const selection = { x: 100, y: 200, w: 400, h: 300 };

    it.each<[string, string, number, { left: number; top: number; fontSize: number; rows: number; width: number }]>([
        ["empty at stroke 4", "", 4, { left: 110, top: 216.7, fontSize: 22, rows: 1, width: 90 }],
        [
            "one long line",
            "Hello there",
            4,
            { left: 110, top: 216.7, fontSize: 22, rows: 1, width: 11 * 22 * 0.62 + 20 },
        ],
        [
            "the longest line sets the width",
            "ab\nlonger line\nc",
            2,
            { left: 110, top: 217.6, fontSize: 16, rows: 3, width: 11 * 16 * 0.62 + 20 },
        ],
        ["a trailing new line is a row", "ab\n", 8, { left: 110, top: 214.9, fontSize: 34, rows: 2, width: 90 }],
    ])("%s", (_name, value, stroke, expected) => {
        const box = textEditorBox({ id: "t", x: 10, y: 20, value }, selection, stroke);
        expect(box.left).toBe(expected.left);
        expect(box.top).toBeCloseTo(expected.top, 10);
        expect(box.fontSize).toBe(expected.fontSize);
        expect(box.rows).toBe(expected.rows);
        expect(box.width).toBeCloseTo(expected.width, 10);
    });
});

describe("textEditorKey", () => {
    it.each<[string, boolean, string | null]>([
        ["Escape", false, "close"],
        ["Escape", true, "close"],
        ["Enter", false, "commit"],
        ["Enter", true, null],
        ["a", false, null],
        ["Backspace", false, null],
    ])("%s with Shift %s → %s", (key, shift, expected) => {
        expect(textEditorKey(key, shift)).toBe(expected);
    });
});
