import { isMac } from "../bridge/platform";

// The parts of a key event a hotkey is made of.
export type KeyPress = Pick<KeyboardEvent, "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

// The key's name in an accelerator, taken from the physical key so that the same key gives the same
// hotkey whatever the keyboard layout types with it; null for keys a hotkey may not use (modifiers
// alone, punctuation, the number pad, editing keys such as Tab, Enter or Delete).
function keyName(code: string): string | null {
    if (/^Key[A-Z]$/.test(code)) return code.slice(3);
    if (/^Digit[0-9]$/.test(code)) return code.slice(5);
    if (/^F[0-9]{1,2}$/.test(code)) return code;
    if (["PrintScreen", "Space", "Insert", "Home", "End"].includes(code)) return code;
    if (code.startsWith("Arrow") && code.length > "Arrow".length) return code.slice("Arrow".length);
    return null;
}

// The accelerator text of a key press, modifiers first ("CmdOrCtrl+Shift+2"), or null when the key
// cannot make a hotkey. CmdOrCtrl is the platform's command key: Command on macOS, Control elsewhere.
export function acceleratorFromEvent(event: KeyPress, mac: boolean): string | null {
    const key = keyName(event.code);
    if (key === null) return null;
    const parts: string[] = [];
    if (mac) {
        if (event.metaKey) parts.push("CmdOrCtrl");
        if (event.ctrlKey) parts.push("Ctrl");
    } else {
        if (event.ctrlKey) parts.push("CmdOrCtrl");
        if (event.metaKey) parts.push("Super");
    }
    if (event.altKey) parts.push("Alt");
    if (event.shiftKey) parts.push("Shift");
    parts.push(key);
    return parts.join("+");
}

// How a hotkey reads on a button: "Ctrl+Shift+2" outside macOS, "⌘⇧2" on macOS; "Not set" for none.
export function formatAccelerator(accelerator: string | null | undefined, mac: boolean = isMac): string {
    if (!accelerator) return "Not set";
    let text = accelerator.replace("CmdOrCtrl", mac ? "⌘" : "Ctrl");
    if (!mac) return text;
    // Each word only once: an accelerator names each modifier at most once.
    text = text.replace("Shift", "⇧").replace("Alt", "⌥").replace("Ctrl+", "⌃");
    return text.replaceAll("+", "");
}
