import { describe, expect, it } from "vitest";
import { acceleratorFromEvent, formatAccelerator, type KeyPress } from "../../src/settings/accelerator";

type Modifier = "ctrl" | "meta" | "alt" | "shift";

function press(code: string, ...modifiers: Modifier[]): KeyPress {
    return {
        code,
        ctrlKey: modifiers.includes("ctrl"),
        metaKey: modifiers.includes("meta"),
        altKey: modifiers.includes("alt"),
        shiftKey: modifiers.includes("shift"),
    };
}

describe("acceleratorFromEvent", () => {
    const accepted: [what: string, event: KeyPress, linux: string, mac: string][] = [
        ["Control+Shift+2", press("Digit2", "ctrl", "shift"), "CmdOrCtrl+Shift+2", "Ctrl+Shift+2"],
        ["Super+Alt+P", press("KeyP", "meta", "alt"), "Super+Alt+P", "CmdOrCtrl+Alt+P"],
        ["PrintScreen alone", press("PrintScreen"), "PrintScreen", "PrintScreen"],
        ["a letter alone", press("KeyA"), "A", "A"],
        ["Alt+Up", press("ArrowUp", "alt"), "Alt+Up", "Alt+Up"],
        ["the other arrows", press("ArrowLeft", "shift"), "Shift+Left", "Shift+Left"],
        [
            "every modifier, in order",
            press("KeyZ", "shift", "alt", "meta", "ctrl"),
            "CmdOrCtrl+Super+Alt+Shift+Z",
            "CmdOrCtrl+Ctrl+Alt+Shift+Z",
        ],
        ["F1", press("F1", "ctrl"), "CmdOrCtrl+F1", "Ctrl+F1"],
        ["F12", press("F12"), "F12", "F12"],
        ["F24", press("F24", "shift"), "Shift+F24", "Shift+F24"],
        ["Digit0", press("Digit0", "alt"), "Alt+0", "Alt+0"],
        ["Space", press("Space", "ctrl"), "CmdOrCtrl+Space", "Ctrl+Space"],
        ["Insert", press("Insert", "ctrl"), "CmdOrCtrl+Insert", "Ctrl+Insert"],
        ["Home", press("Home"), "Home", "Home"],
        ["End", press("End", "alt"), "Alt+End", "Alt+End"],
    ];

    it.each(accepted)("%s", (_, event, linux, mac) => {
        expect(acceleratorFromEvent(event, false)).toBe(linux);
        expect(acceleratorFromEvent(event, true)).toBe(mac);
    });

    // The key is named by where it sits: on a French layout the key that types "a" is where a US
    // keyboard has Q, and its code says so whatever character the layout gives it.
    it("names the key by its position, not by the character it types", () => {
        const frenchA = { ...press("KeyQ", "ctrl"), key: "a" };
        expect(acceleratorFromEvent(frenchA, false)).toBe("CmdOrCtrl+Q");
    });

    const refused: [what: string, code: string][] = [
        ["Tab", "Tab"],
        ["Enter", "Enter"],
        ["Delete", "Delete"],
        ["Page Up", "PageUp"],
        ["Escape", "Escape"],
        ["a number pad digit", "Numpad1"],
        ["the number pad's Enter", "NumpadEnter"],
        ["punctuation", "Comma"],
        ["a bracket", "BracketLeft"],
        ["F with three digits", "F123"],
        ["F alone", "F"],
        ["Control alone", "ControlLeft"],
        ["Shift alone", "ShiftRight"],
        ["Alt alone", "AltLeft"],
        ["Meta alone", "MetaLeft"],
        ["a lower-case letter code", "Keya"],
        ["no code", ""],
    ];

    it.each(refused)("refuses %s", (_, code) => {
        expect(acceleratorFromEvent(press(code), false)).toBeNull();
        expect(acceleratorFromEvent(press(code, "ctrl", "shift"), false)).toBeNull();
        expect(acceleratorFromEvent(press(code, "meta"), true)).toBeNull();
    });
});

describe("formatAccelerator", () => {
    const cases: [accelerator: string | null | undefined, linux: string, mac: string][] = [
        ["", "Not set", "Not set"],
        [null, "Not set", "Not set"],
        [undefined, "Not set", "Not set"],
        ["CmdOrCtrl+Shift+2", "Ctrl+Shift+2", "⌘⇧2"],
        ["Super+Alt+P", "Super+Alt+P", "Super⌥P"],
        ["PrintScreen", "PrintScreen", "PrintScreen"],
        ["Alt+Up", "Alt+Up", "⌥Up"],
        ["CmdOrCtrl+Ctrl+Alt+Shift+Z", "Ctrl+Ctrl+Alt+Shift+Z", "⌘⌃⌥⇧Z"],
        ["Ctrl+F1", "Ctrl+F1", "⌃F1"],
    ];

    it.each(cases)("shows %j", (accelerator, linux, mac) => {
        expect(formatAccelerator(accelerator, false)).toBe(linux);
        expect(formatAccelerator(accelerator, true)).toBe(mac);
    });
});
