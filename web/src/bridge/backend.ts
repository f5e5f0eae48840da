import { invoke } from "../shell/core";
import type {
    CaptureMode,
    CssRect,
    FinishAction,
    FinishResult,
    FrameInfo,
    HistoryItem,
    PinAction,
    PinInfo,
    Settings,
} from "./types";

// The header that carries the arguments of the one raw request, whose body is image bytes.
export const finishArgsHeader = "x-args";

function finishArgsText(rect: CssRect, action: FinishAction): string {
    const { x, y, w, h } = rect;
    return JSON.stringify({ rect: { x, y, w, h }, action });
}

// One method per native command the page may need. Each promise resolves with the command's answer
// or rejects with its error value, untouched: every view decides what to show of a failure.
export const backend = {
    getFrameInfo: () => invoke<FrameInfo>("get_frame_info"),
    overlayReady: (focus: boolean) => invoke<null>("overlay_ready", { focus }),
    // The body is the annotated PNG of the selection, or empty when the native side crops the frame
    // itself. The header holds {rect, action}, rect first and with its members in a fixed order
    // whatever object the caller built it from.
    finishCapture: (rect: CssRect, action: FinishAction, png?: Uint8Array) =>
        invoke<FinishResult>("finish_capture", png ?? new Uint8Array(0), {
            headers: { [finishArgsHeader]: finishArgsText(rect, action) },
        }),
    cancelCapture: () => invoke<null>("cancel_capture"),
    // Without a delay the key is left out, which the command reads as none.
    startCapture: (mode: CaptureMode, delayS?: number) =>
        invoke<null>("start_capture", delayS === undefined ? { mode } : { mode, delayS }),
    getPinInfo: () => invoke<PinInfo>("get_pin_info"),
    pinAction: (action: PinAction) => invoke<null>("pin_action", { action }),
    closePin: () => invoke<null>("close_pin"),
    getSettings: () => invoke<Settings>("get_settings"),
    setSettings: (settings: Settings) => invoke<Settings>("set_settings", { settings }),
    // While suspended, the program's global hotkeys let their keys reach this window.
    suspendHotkeys: (suspended: boolean) => invoke<null>("suspend_hotkeys", { suspended }),
    // Why global hotkeys cannot exist on this desktop, or null where they can.
    hotkeysUnavailable: () => invoke<string | null>("hotkeys_unavailable"),
    listHistory: () => invoke<HistoryItem[]>("list_history"),
    deleteHistoryItem: (id: string) => invoke<null>("delete_history_item", { id }),
    revealInFolder: (id: string) => invoke<null>("reveal_in_folder", { id }),
    openHistoryItem: (id: string) => invoke<null>("open_history_item", { id }),
    copyHistoryItem: (id: string) => invoke<null>("copy_history_item", { id }),
    openSaveFolder: () => invoke<null>("open_save_folder"),
    checkScreenPermission: () => invoke<boolean>("check_screen_permission"),
    requestScreenPermission: () => invoke<boolean>("request_screen_permission"),
    // Never settles: the process that would answer is replaced by a new one.
    restartApp: () => invoke<never>("restart_app"),
};

export type Backend = typeof backend;
