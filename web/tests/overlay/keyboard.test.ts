import { beforeEach, describe, expect, it } from "vitest";
import { createAnnotationStore, initialEditorState, type AnnotationStore } from "../../src/editor/store";
import {
    enterAction,
    overlayKeyMap,
    runOverlayCommand,
    type KeyContext,
    type KeyInput,
    type OverlayCommand,
} from "../../src/overlay/keyboard";
import type { FinishAction } from "../../src/overlay/plugins";
import { shape } from "../editor/shapes";

// "Ctrl+Shift+s" style descriptions keep the table readable: modifiers, then the key's name.
function key(description: string, type: KeyInput["type"] = "keydown"): KeyInput {
    const parts = description === "+" ? ["+"] : description.split("+");
    const name = parts.pop()!;
    return {
        type,
        key: name === "Space" ? " " : name,
        ctrlKey: parts.includes("Ctrl"),
        metaKey: parts.includes("Meta"),
        shiftKey: parts.includes("Shift"),
        altKey: parts.includes("Alt"),
    };
}

const base: KeyContext = {
    textEditorOpen: false,
    hasSelection: true,
    selectedId: null,
    tool: null,
    afterCaptureDefault: "copy",
};

describe("overlay keyboard map", () => {
    const finish = (action: FinishAction): OverlayCommand => ({ kind: "finish", action });
    const move = (dx: number, dy: number): OverlayCommand => ({ kind: "move", dx, dy });
    const noSelection: Partial<KeyContext> = { hasSelection: false };

    it.each<[string, Partial<KeyContext>, OverlayCommand | null, boolean]>([
        // The Escape chain, one layer at a time.
        ["Escape", { selectedId: "a1", tool: "select" }, { kind: "deselect" }, true],
        ["Escape", { tool: "pen" }, { kind: "toolOff" }, true],
        ["Escape", {}, { kind: "clearSelection" }, true],
        ["Escape", noSelection, { kind: "cancel" }, true],
        ["Shift+Escape", noSelection, { kind: "cancel" }, true],
        // Enter follows afterCaptureDefault; anything but "save" copies.
        ["Enter", { afterCaptureDefault: "save" }, finish("save"), true],
        ["Enter", { afterCaptureDefault: "copy" }, finish("copy"), true],
        ["Enter", { afterCaptureDefault: "none" }, finish("copy"), true],
        ["Enter", { afterCaptureDefault: null }, finish("copy"), true],
        ["Enter", noSelection, null, false],
        // The Mod combinations, Ctrl or Meta, letters compared in lower case.
        ["Ctrl+c", {}, finish("copy"), true],
        ["Meta+c", {}, finish("copy"), true],
        ["Ctrl+C", {}, finish("copy"), true],
        ["Ctrl+s", { afterCaptureDefault: "copy" }, finish("save"), true],
        ["Ctrl+Shift+S", {}, finish("save_as"), true],
        ["Meta+Shift+s", {}, finish("save_as"), true],
        ["Ctrl+z", {}, { kind: "undo" }, true],
        ["Ctrl+Shift+Z", {}, { kind: "redo" }, true],
        ["Meta+z", {}, { kind: "undo" }, true],
        ["Ctrl+y", {}, { kind: "redo" }, true],
        ["Ctrl+c", noSelection, null, false],
        ["Ctrl+z", noSelection, null, false],
        // Delete and Backspace act only on a selected shape.
        ["Delete", { selectedId: "a7" }, { kind: "remove", id: "a7" }, true],
        ["Backspace", { selectedId: "a7" }, { kind: "remove", id: "a7" }, true],
        ["Delete", {}, null, false],
        // Arrows move by 1 px, 10 with Shift; Mod does not matter.
        ["ArrowLeft", {}, move(-1, 0), true],
        ["ArrowRight", {}, move(1, 0), true],
        ["ArrowUp", {}, move(0, -1), true],
        ["ArrowDown", {}, move(0, 1), true],
        ["Shift+ArrowLeft", {}, move(-10, 0), true],
        ["Shift+ArrowDown", {}, move(0, 10), true],
        ["Ctrl+ArrowRight", {}, move(1, 0), true],
        ["ArrowLeft", noSelection, null, false],
        // Tool letters toggle; Shift does not matter, Mod and Alt do; the default action stays.
        ["p", {}, { kind: "setTool", tool: "pen" }, false],
        ["P", {}, { kind: "setTool", tool: "pen" }, false],
        ["Shift+R", {}, { kind: "setTool", tool: "rect" }, false],
        ["x", { tool: "pen" }, { kind: "setTool", tool: "pixelate" }, false],
        ["v", { tool: "select" }, { kind: "setTool", tool: null }, false],
        ["n", {}, { kind: "setTool", tool: "step" }, false],
        ["Ctrl+p", {}, null, false],
        ["Meta+v", {}, null, false],
        ["Alt+p", {}, null, false],
        ["p", noSelection, null, false],
        // Keys with no row.
        ["q", {}, null, false],
        ["Tab", {}, null, false],
        ["Ctrl+a", {}, null, false],
        ["Space", {}, null, false],
    ])("%s with %j", (description, context, command, preventDefault) => {
        const outcome = overlayKeyMap(key(description), { ...base, ...context });
        expect(outcome.command).toEqual(command);
        expect(outcome.preventDefault).toBe(preventDefault);
    });

    it.each<[string, KeyInput["type"], Partial<KeyContext>, boolean | null]>([
        ["Space", "keydown", {}, true],
        ["Space", "keyup", {}, false],
        // Tracked before anything else, even while typing.
        ["Space", "keydown", { textEditorOpen: true }, true],
        ["Space", "keyup", { textEditorOpen: true }, false],
        ["Shift+Space", "keydown", noSelection, true],
        ["a", "keydown", {}, null],
        ["Escape", "keyup", {}, null],
    ])("%s %s sets Space held to %s", (description, type, context, held) => {
        expect(overlayKeyMap(key(description, type), { ...base, ...context }).spaceHeld).toBe(held);
    });

    it.each(["Escape", "Enter", "Ctrl+c", "Delete", "ArrowLeft", "p"])(
        "%s does nothing while the text editor is open",
        (description) => {
            const outcome = overlayKeyMap(key(description), { ...base, selectedId: "a1", textEditorOpen: true });
            expect(outcome).toEqual({ spaceHeld: null, command: null, preventDefault: false });
        },
    );

    it.each(["Escape", "Enter", "Ctrl+s", "ArrowUp"])("%s does nothing on release", (description) => {
        expect(overlayKeyMap(key(description, "keyup"), base).command).toBeNull();
    });
});

describe("enterAction", () => {
    it.each<[string | null, FinishAction]>([
        ["save", "save"],
        ["copy", "copy"],
        ["none", "copy"],
        [null, "copy"],
        ["Save", "copy"],
    ])("%j → %s", (setting, action) => {
        expect(enterAction(setting)).toBe(action);
    });
});

describe("runOverlayCommand", () => {
    let store: AnnotationStore;
    let calls: string[];

    beforeEach(() => {
        store = createAnnotationStore(initialEditorState());
        calls = [];
        store.add(shape("a1", "step"));
        store.add(shape("a2", "step"));
        store.setTool("select");
        store.select("a2");
    });

    const run = (command: OverlayCommand) =>
        runOverlayCommand(command, {
            store,
            clearSelection: () => calls.push("clearSelection"),
            moveSelection: (dx, dy) => calls.push(`move ${dx} ${dy}`),
            finish: (action) => calls.push(`finish ${action}`),
            cancel: () => calls.push("cancel"),
        });

    it("walks the Escape chain down to cancelling the capture", () => {
        const escape = () => {
            const state = store.getState();
            const context = {
                ...base,
                selectedId: state.selectedId,
                tool: state.tool,
                hasSelection: !calls.includes("clearSelection"),
            };
            run(overlayKeyMap(key("Escape"), context).command!);
        };
        escape();
        expect(store.getState()).toMatchObject({ selectedId: null, tool: "select" });
        escape();
        expect(store.getState().tool).toBeNull();
        expect(store.getState().annotations).toHaveLength(2);
        escape();
        expect(calls).toEqual(["clearSelection"]);
        expect(store.getState()).toMatchObject({ annotations: [], past: [] });
        escape();
        expect(calls).toEqual(["clearSelection", "cancel"]);
    });

    it("removes the selected shape as one undo step", () => {
        run({ kind: "remove", id: "a2" });
        expect(store.getState().annotations.map((a) => a.id)).toEqual(["a1"]);
        expect(store.getState().selectedId).toBeNull();
        run({ kind: "undo" });
        expect(store.getState().annotations.map((a) => a.id)).toEqual(["a1", "a2"]);
        run({ kind: "redo" });
        expect(store.getState().annotations.map((a) => a.id)).toEqual(["a1"]);
    });

    it("hands finishing, moving and cancelling to the view", () => {
        run({ kind: "finish", action: "save_as" });
        run({ kind: "move", dx: -10, dy: 0 });
        run({ kind: "cancel" });
        expect(calls).toEqual(["finish save_as", "move -10 0", "cancel"]);
        expect(store.getState().annotations).toHaveLength(2);
    });

    it("switches tools", () => {
        run({ kind: "setTool", tool: "blur" });
        expect(store.getState()).toMatchObject({ tool: "blur", selectedId: null });
        run({ kind: "setTool", tool: null });
        expect(store.getState().tool).toBeNull();
    });
});
