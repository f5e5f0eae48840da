import type { Settings } from "../src/bridge/types";

// A whole settings record, in the order the native side writes it, with the defaults it gives.
export function settingsRecord(overrides: Partial<Settings> = {}): Settings {
    return {
        hotkeyArea: "CmdOrCtrl+Shift+2",
        hotkeyFullscreen: "CmdOrCtrl+Shift+1",
        hotkeyWindow: "CmdOrCtrl+Shift+7",
        saveFolder: "/home/u/Pictures/Glintra",
        fileNamePattern: "Glintra {YYYY-MM-DD} at {HH.mm.ss}",
        format: "png",
        jpgQuality: 90,
        afterCaptureDefault: "copy",
        autoSaveCopies: true,
        launchAtLogin: false,
        showSizeLabel: true,
        defaultColor: "#FF3B30",
        defaultStroke: 4,
        ...overrides,
    };
}
