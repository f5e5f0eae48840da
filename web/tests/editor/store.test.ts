import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stepNumber } from "../../src/editor/annotation";
import { hasLastColor, LAST_COLOR_KEY, readLastColor, saveLastColor } from "../../src/editor/lastColor";
import {
    applySettingsDefaults,
    createAnnotationStore,
    initialEditorState,
    type AnnotationStore,
    type EditorState,
} from "../../src/editor/store";
import { shape } from "./shapes";

const ids = (state: EditorState) => state.annotations.map((a) => a.id);

beforeEach(() => {
    localStorage.clear();
});

afterEach(() => {
    vi.restoreAllMocks();
});

describe("undo history", () => {
    let store: AnnotationStore;
    beforeEach(() => {
        store = createAnnotationStore();
    });

    it("keeps 100 steps: 101 adds, then 101 undos leave the first shape", () => {
        for (let i = 1; i <= 101; i++) store.add(shape(`s${i}`));
        expect(store.getState().past).toHaveLength(100);
        for (let i = 1; i <= 100; i++) {
            store.undo();
            expect(store.getState().annotations).toHaveLength(101 - i);
        }
        const before = store.getState();
        store.undo();
        expect(store.getState()).toBe(before);
        expect(ids(store.getState())).toEqual(["s1"]);
        expect(store.getState().future).toHaveLength(100);
    });

    it("redoes what undo took, in order, and never trims the history", () => {
        for (let i = 1; i <= 100; i++) store.add(shape(`s${i}`));
        store.undo();
        store.undo();
        expect(ids(store.getState())).toHaveLength(98);
        store.redo();
        expect(ids(store.getState()).at(-1)).toBe("s99");
        store.redo();
        expect(ids(store.getState()).at(-1)).toBe("s100");
        expect(store.getState().past).toHaveLength(100);
        const before = store.getState();
        store.redo();
        expect(store.getState()).toBe(before);
    });

    it.each<[string, (store: AnnotationStore) => void]>([
        ["add", (s) => s.add(shape("c"))],
        ["update", (s) => s.update("a", { x: 5 })],
        ["update of an unknown id", (s) => s.update("nobody", { x: 5 })],
        ["updateLive with push", (s) => s.updateLive("a", { stroke: 9 }, true)],
        ["remove", (s) => s.remove("a")],
        ["remove of an unknown id", (s) => s.remove("nobody")],
        [
            "setColor with a shape selected",
            (s) => {
                s.select("a");
                s.setColor("#34C759");
            },
        ],
    ])("%s after an undo records a step and empties future", (_name, action) => {
        store.add(shape("a"));
        store.add(shape("b"));
        store.undo();
        const pastBefore = store.getState().past.length;
        action(store);
        expect(store.getState().future).toEqual([]);
        expect(store.getState().past).toHaveLength(pastBefore + 1);
        store.redo();
        expect(store.getState().future).toEqual([]);
    });

    it.each<[string, (store: AnnotationStore) => void]>([
        ["updateLive without push", (s) => s.updateLive("a", { stroke: 9 }, false)],
        ["setTool", (s) => s.setTool("pen")],
        ["setStroke", (s) => s.setStroke(8)],
        ["setStrength", (s) => s.setStrength(20)],
        ["select", (s) => s.select("a")],
        ["setColor with nothing selected", (s) => s.setColor("#000000")],
    ])("%s records nothing and keeps future", (_name, action) => {
        store.add(shape("a"));
        store.add(shape("b"));
        store.undo();
        const { past, future } = store.getState();
        action(store);
        expect(store.getState().past).toBe(past);
        expect(store.getState().future).toBe(future);
        store.redo();
        expect(ids(store.getState())).toEqual(["a", "b"]);
    });

    it("undo and redo clear the selected shape", () => {
        store.add(shape("a"));
        store.select("a");
        store.undo();
        expect(store.getState().selectedId).toBeNull();
        store.select("a");
        store.redo();
        expect(store.getState().selectedId).toBeNull();
    });

    it("a live gesture is one step: undo restores the shape from before it", () => {
        store.add(shape("a", "rect", { w: 100, h: 50 }));
        store.add(shape("b", "rect", { w: 10, h: 10 }));
        store.updateLive("a", { w: 105, h: 52.5 }, true);
        store.updateLive("a", { w: 110.25, h: 55.125 }, false);
        store.updateLive("b", { w: 11 }, false);
        expect(store.getState().past).toHaveLength(3);
        store.undo();
        expect(store.getState().annotations.map(({ w, h }) => [w, h])).toEqual([
            [100, 50],
            [10, 10],
        ]);
    });

    it("keeps every history list a snapshot", () => {
        store.add(shape("a", "rect", { x: 1 }));
        const first = store.getState().annotations;
        store.update("a", { x: 2 });
        expect(first[0].x).toBe(1);
        expect(store.getState().past.at(-1)).toBe(first);
        expect(store.getState().annotations[0]).not.toBe(first[0]);
    });

    it("reset drops shapes, history, selection and tool but keeps the style", () => {
        store.setColor("#0A84FF");
        store.setStroke(8);
        store.setStrength(30);
        store.add(shape("a"));
        store.undo();
        store.add(shape("b"));
        store.setTool("select");
        store.select("b");
        store.reset();
        expect(store.getState()).toEqual({
            ...initialEditorState(),
            color: "#0A84FF",
            stroke: 8,
            strength: 30,
        });
    });
});

describe("store actions", () => {
    let store: AnnotationStore;
    beforeEach(() => {
        store = createAnnotationStore();
        store.add(shape("a", "rect", { x: 1, y: 2, w: 10, h: 20 }));
        store.add(shape("b", "line", { points: [0, 0, 5, 5] }));
    });

    it("update merges into the shape with that id only", () => {
        store.update("a", { x: 50, rotation: 90 });
        expect(store.getState().annotations).toEqual([
            shape("a", "rect", { x: 50, y: 2, w: 10, h: 20, rotation: 90 }),
            shape("b", "line", { points: [0, 0, 5, 5] }),
        ]);
    });

    it("an unknown id leaves the shapes as they are", () => {
        const before = store.getState().annotations;
        store.update("zz", { x: 9 });
        store.updateLive("zz", { x: 9 }, false);
        store.remove("zz");
        expect(store.getState().annotations).toEqual(before);
    });

    it("remove clears the selection only when it named the removed shape", () => {
        store.select("a");
        store.remove("b");
        expect(store.getState().selectedId).toBe("a");
        store.remove("a");
        expect(store.getState().selectedId).toBeNull();
        expect(store.getState().annotations).toEqual([]);
    });

    it("setTool clears the selected shape", () => {
        store.setTool("select");
        store.select("a");
        store.setTool("select");
        expect(store.getState()).toMatchObject({ tool: "select", selectedId: null });
    });

    it("setStroke leaves the selected shape alone", () => {
        store.select("a");
        store.setStroke(8);
        expect(store.getState().annotations[0].stroke).toBe(4);
        expect(store.getState().stroke).toBe(8);
    });

    it("notifies subscribers of every change until they unsubscribe", () => {
        const seen: number[] = [];
        const stop = store.subscribe(() => seen.push(store.getState().annotations.length));
        store.add(shape("c"));
        store.remove("a");
        stop();
        store.remove("b");
        expect(seen).toEqual([3, 2]);
    });
});

describe("step numbers", () => {
    it("renumber when a marker is removed and come back on undo", () => {
        const store = createAnnotationStore();
        store.add(shape("s1", "step"));
        store.add(shape("r1", "rect"));
        store.add(shape("s2", "step"));
        store.add(shape("s3", "step"));
        const numbers = () => ["s1", "s2", "s3"].map((id) => stepNumber(store.getState().annotations, id));
        expect(numbers()).toEqual([1, 2, 3]);
        store.remove("s2");
        expect(numbers()).toEqual([1, 0, 2]);
        store.undo();
        expect(numbers()).toEqual([1, 2, 3]);
    });
});

describe("colour", () => {
    it("setColor without a selected shape sets and remembers the colour only", () => {
        const store = createAnnotationStore();
        store.add(shape("a"));
        store.setColor("#34C759");
        expect(store.getState().color).toBe("#34C759");
        expect(store.getState().annotations[0].color).toBe("#FF3B30");
        expect(store.getState().past).toHaveLength(1);
        expect(localStorage.getItem(LAST_COLOR_KEY)).toBe("#34C759");
    });

    it("setColor with a shape selected recolours it as one step, even to its own colour", () => {
        const store = createAnnotationStore();
        store.add(shape("a"));
        store.add(shape("b"));
        store.select("b");
        store.setColor("#0A84FF");
        expect(store.getState().annotations.map((a) => a.color)).toEqual(["#FF3B30", "#0A84FF"]);
        expect(store.getState().past).toHaveLength(3);
        store.setColor("#0A84FF");
        expect(store.getState().past).toHaveLength(4);
        expect(localStorage.getItem(LAST_COLOR_KEY)).toBe("#0A84FF");
        store.undo();
        store.undo();
        expect(store.getState().annotations.map((a) => a.color)).toEqual(["#FF3B30", "#FF3B30"]);
        // The store's colour is not part of the history.
        expect(store.getState().color).toBe("#0A84FF");
    });

    it.each<[string, string | null, string]>([
        ["nothing remembered", null, "#FF3B30"],
        ["a remembered palette colour", "#FFCC00", "#FFCC00"],
        // The text is not checked.
        ["any remembered text", "teal", "teal"],
    ])("a new store starts with %s", (_name, remembered, color) => {
        if (remembered !== null) localStorage.setItem(LAST_COLOR_KEY, remembered);
        const store = createAnnotationStore();
        expect(store.getState()).toMatchObject({ color, stroke: 4, strength: 12, tool: null });
    });

    it.each<[string, string | null, string]>([
        ["with nothing remembered the settings' colour is used", null, "#34C759"],
        ["a remembered colour wins over the settings' colour", "#FFCC00", "#FFCC00"],
    ])("%s", (_name, remembered, color) => {
        if (remembered !== null) localStorage.setItem(LAST_COLOR_KEY, remembered);
        const store = createAnnotationStore();
        applySettingsDefaults(store, { defaultStroke: 8, defaultColor: "#34C759" });
        expect(store.getState()).toMatchObject({ color, stroke: 8 });
        // The settings' colour is never remembered as a choice of the user.
        expect(localStorage.getItem(LAST_COLOR_KEY)).toBe(remembered);
    });

    it("a colour set in one overlay's store is the next store's colour", () => {
        createAnnotationStore().setColor("#7702FF");
        expect(createAnnotationStore().getState().color).toBe("#7702FF");
        expect(hasLastColor()).toBe(true);
    });

    it("storage that throws counts as nothing remembered and takes no write", () => {
        vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
            throw new DOMException("denied", "SecurityError");
        });
        const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
            throw new DOMException("full", "QuotaExceededError");
        });
        expect(readLastColor()).toBeNull();
        expect(hasLastColor()).toBe(false);
        const store = createAnnotationStore();
        expect(store.getState().color).toBe("#FF3B30");
        store.setColor("#000000");
        expect(setItem).toHaveBeenCalledWith(LAST_COLOR_KEY, "#000000");
        expect(store.getState().color).toBe("#000000");
    });

    it("saveLastColor and readLastColor use the one key", () => {
        expect(readLastColor()).toBeNull();
        saveLastColor("#FFFFFF");
        expect(readLastColor()).toBe("#FFFFFF");
        expect(localStorage.getItem("glintra.lastColor")).toBe("#FFFFFF");
    });
});
