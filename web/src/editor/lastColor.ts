// The colour last chosen in any overlay, kept in the page's browser storage: it is shared by every
// overlay window and outlives the capture, and it wins over the settings' default colour.

export const LAST_COLOR_KEY = "glintra.lastColor";

// Storage may be missing or refuse access; either counts as nothing remembered.
export function readLastColor(): string | null {
    try {
        return globalThis.localStorage.getItem(LAST_COLOR_KEY);
    } catch {
        return null;
    }
}

export function hasLastColor(): boolean {
    return readLastColor() !== null;
}

// A storage that refuses the write (full, disabled) only costs the memory of the colour.
export function saveLastColor(color: string): void {
    try {
        globalThis.localStorage.setItem(LAST_COLOR_KEY, color);
    } catch {
        // nothing to do: the colour is still used in this overlay
    }
}
