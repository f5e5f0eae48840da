// The records the native commands answer with, as the page receives them.

export type CaptureMode = "area" | "fullscreen" | "window";

export type FinishAction = "copy" | "save" | "save_as" | "pin";

export type PinAction = "copy" | "save" | "save_as";

export type AfterCapture = "none" | "copy" | "save";

export interface Settings {
    hotkeyArea: string;
    hotkeyFullscreen: string;
    hotkeyWindow: string;
    saveFolder: string;
    fileNamePattern: string;
    format: "png" | "jpg";
    jpgQuality: number;
    afterCaptureDefault: AfterCapture;
    autoSaveCopies: boolean;
    launchAtLogin: boolean;
    showSizeLabel: boolean;
    defaultColor: string;
    defaultStroke: number;
}

// A window the user may pick in window mode, in CSS pixels relative to the monitor.
export interface WindowInfo {
    title: string;
    appName: string;
    x: number;
    y: number;
    w: number;
    h: number;
}

export interface FrameInfo {
    imageUrl: string;
    imageW: number;
    imageH: number;
    scaleFactor: number;
    logicalW: number;
    logicalH: number;
    isPrimary: boolean;
    mode: string;
    windows: WindowInfo[];
    settings: Settings;
}

export interface PinInfo {
    imageUrl: string;
    width: number;
    height: number;
}

// A rectangle in the overlay page's CSS pixels.
export interface CssRect {
    x: number;
    y: number;
    w: number;
    h: number;
}

export interface FinishResult {
    path: string | null;
}

export interface HistoryItem {
    id: string;
    path: string;
    width: number;
    height: number;
    createdAt: string;
}
