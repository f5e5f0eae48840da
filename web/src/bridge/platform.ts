// The user agent decides once per page which platform's texts, glyphs and modifier keys to use.
export const isMac: boolean = navigator.userAgent.includes("Mac");

// Put before a letter in the overlay's tooltips: "⌘S" on macOS, "Ctrl+S" elsewhere.
export const modKeyLabel: string = isMac ? "⌘" : "Ctrl+";
