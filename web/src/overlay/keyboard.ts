// The overlay's keyboard map: a pure function from a key event and the view's state to the command
// it stands for, plus a small dispatcher that carries a command out on the store and the view.

import { toolByKey, type ToolId } from "../editor/annotation";
import type { AnnotationStore } from "../editor/store";
import { ARROW_STEP, ARROW_STEP_SHIFT } from "./geometry";
import type { FinishAction } from "./plugins";

// The parts of a KeyboardEvent the map reads.
export interface KeyInput {
    type: "keydown" | "keyup";
    key: string;
    ctrlKey: boolean;
    metaKey: boolean;
    shiftKey: boolean;
    altKey: boolean;
}

export interface KeyContext {
    textEditorOpen: boolean;
    hasSelection: boolean;
    selectedId: string | null;
    tool: ToolId | null;
    // The settings' afterCaptureDefault; null while the settings are missing.
    afterCaptureDefault: string | null;
}

export type OverlayCommand =
    | { kind: "deselect" }
    | { kind: "toolOff" }
    | { kind: "clearSelection" }
    | { kind: "cancel" }
    | { kind: "finish"; action: FinishAction }
    | { kind: "undo" }
    | { kind: "redo" }
    | { kind: "remove"; id: string }
    | { kind: "move"; dx: number; dy: number }
    | { kind: "setTool"; tool: ToolId | null };

export interface KeyOutcome {
    // Set when the event is a press or release of Space: the new "Space held".
    spaceHeld: boolean | null;
    command: OverlayCommand | null;
    preventDefault: boolean;
}

// Enter finishes with the user's default action; anything but "save" copies, "none" included.
export function enterAction(afterCaptureDefault: string | null): FinishAction {
    return afterCaptureDefault === "save" ? "save" : "copy";
}

// Escape undoes one layer at a time: the selected shape, then the tool, then the selection, and with
// nothing left it cancels the capture.
function escapeCommand(context: KeyContext): OverlayCommand {
    if (context.selectedId !== null) return { kind: "deselect" };
    if (context.tool !== null) return { kind: "toolOff" };
    if (context.hasSelection) return { kind: "clearSelection" };
    return { kind: "cancel" };
}

const arrowDirections: Readonly<Record<string, readonly [number, number]>> = {
    arrowleft: [-1, 0],
    arrowright: [1, 0],
    arrowup: [0, -1],
    arrowdown: [0, 1],
};

function selectionCommand(key: string, input: KeyInput, context: KeyContext): OverlayCommand | null {
    const mod = input.ctrlKey || input.metaKey;
    if (key === "enter") return { kind: "finish", action: enterAction(context.afterCaptureDefault) };
    if (mod && key === "c") return { kind: "finish", action: "copy" };
    if (mod && key === "s") return { kind: "finish", action: input.shiftKey ? "save_as" : "save" };
    if (mod && key === "z") return { kind: input.shiftKey ? "redo" : "undo" };
    if (mod && key === "y") return { kind: "redo" };
    if ((key === "delete" || key === "backspace") && context.selectedId !== null) {
        return { kind: "remove", id: context.selectedId };
    }
    if (key.startsWith("arrow")) {
        // Any other key named Arrow… is taken (and its default suppressed) but goes nowhere.
        const [x, y] = arrowDirections[key] ?? [0, 0];
        const step = input.shiftKey ? ARROW_STEP_SHIFT : ARROW_STEP;
        return { kind: "move", dx: x * step, dy: y * step };
    }
    const tool = toolByKey[key];
    if (tool !== undefined && !mod && !input.altKey) {
        return { kind: "setTool", tool: context.tool === tool ? null : tool };
    }
    return null;
}

// Tool letters keep their default action; every other command suppresses it.
function suppressesDefault(command: OverlayCommand): boolean {
    return command.kind !== "setTool";
}

export function overlayKeyMap(input: KeyInput, context: KeyContext): KeyOutcome {
    // Space is tracked before anything else, even while typing, so a band drawn afterwards does not
    // move by itself.
    const spaceHeld = input.key === " " ? input.type === "keydown" : null;
    if (input.type === "keyup" || context.textEditorOpen) {
        return { spaceHeld, command: null, preventDefault: false };
    }
    const key = input.key.toLowerCase();
    let command: OverlayCommand | null = null;
    if (key === "escape") command = escapeCommand(context);
    else if (context.hasSelection) command = selectionCommand(key, input, context);
    return { spaceHeld, command, preventDefault: command !== null && suppressesDefault(command) };
}

// What a command needs from the view besides the store.
export interface CommandTarget {
    store: AnnotationStore;
    // Clears the selection (the store reset is done here).
    clearSelection(): void;
    moveSelection(dx: number, dy: number): void;
    finish(action: FinishAction): void;
    cancel(): void;
}

export function runOverlayCommand(command: OverlayCommand, target: CommandTarget): void {
    const { store } = target;
    switch (command.kind) {
        case "deselect":
            store.select(null);
            return;
        case "toolOff":
            store.setTool(null);
            return;
        case "clearSelection":
            target.clearSelection();
            store.reset();
            return;
        case "cancel":
            target.cancel();
            return;
        case "finish":
            target.finish(command.action);
            return;
        case "undo":
            store.undo();
            return;
        case "redo":
            store.redo();
            return;
        case "remove":
            store.remove(command.id);
            return;
        case "move":
            target.moveSelection(command.dx, command.dy);
            return;
        case "setTool":
            store.setTool(command.tool);
            return;
    }
}
