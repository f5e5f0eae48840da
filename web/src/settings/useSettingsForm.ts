import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../bridge/backend";
import { errorText } from "../bridge/errorText";
import type { Settings } from "../bridge/types";
import { pickFolder } from "../shell/dialog";
import { logError } from "../shell/log";

export const savedStatus = "Settings saved";
export const statusMilliseconds = 1800;

export type HotkeyKey = "hotkeyArea" | "hotkeyFullscreen" | "hotkeyWindow";

export interface SettingsForm {
    // Null until get_settings has answered.
    edited: Settings | null;
    error: string | null;
    status: string | null;
    recording: HotkeyKey | null;
    // Why the hotkeys do nothing on this desktop (they are still stored), or null where they work.
    hotkeysUnavailable: string | null;
    dirty: boolean;
    update: <K extends keyof Settings>(key: K, value: Settings[K]) => void;
    setRecording: (key: HotkeyKey | null) => void;
    chooseFolder: () => void;
    save: () => void;
    revert: () => void;
}

// Both copies are built from one answer of the native side and changed key by key, so their JSON
// texts keep one key order and are equal exactly when the values are.
function sameSettings(a: Settings | null, b: Settings | null): boolean {
    return JSON.stringify(a) === JSON.stringify(b);
}

// The settings window's state: the copy being edited, the copy last stored, and what the footer
// says. Nothing reaches the native side until save().
export function useSettingsForm(): SettingsForm {
    const [edited, setEdited] = useState<Settings | null>(null);
    const [saved, setSaved] = useState<Settings | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [status, setStatus] = useState<string | null>(null);
    const [recording, setRecording] = useState<HotkeyKey | null>(null);
    const [hotkeysUnavailable, setHotkeysUnavailable] = useState<string | null>(null);
    const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
    const loadStarted = useRef(false);

    useEffect(() => {
        // Once per view, also when strict mode runs the effect twice.
        if (loadStarted.current) return;
        loadStarted.current = true;
        backend.getSettings().then(
            (settings) => {
                setSaved(settings);
                setEdited(settings);
            },
            (failure) => setError(errorText(failure)),
        );
        // Only a note: without an answer the form stays as it is.
        backend.hotkeysUnavailable().then(setHotkeysUnavailable, () => undefined);
    }, []);

    useEffect(() => () => clearTimeout(statusTimer.current), []);

    // A combination the program itself uses would otherwise start a capture instead of reaching the
    // recorder. The native side also lets go when the window closes or its page goes.
    const anyRecording = recording !== null;
    useEffect(() => {
        if (!anyRecording) return;
        const suspend = (suspended: boolean) =>
            backend.suspendHotkeys(suspended).catch((failure) => logError(`hotkeys: ${errorText(failure)}`));
        void suspend(true);
        return () => void suspend(false);
    }, [anyRecording]);

    const update = useCallback(<K extends keyof Settings>(key: K, value: Settings[K]) => {
        setEdited((current) => (current ? { ...current, [key]: value } : current));
    }, []);

    const chooseFolder = useCallback(() => {
        if (!edited) return;
        pickFolder(edited.saveFolder).then(
            (path) => {
                if (typeof path === "string") update("saveFolder", path);
            },
            // The picker failing is like the user cancelling it.
            () => undefined,
        );
    }, [edited, update]);

    const save = useCallback(() => {
        if (!edited) return;
        setError(null);
        backend.setSettings(edited).then(
            (stored) => {
                setSaved(stored);
                setEdited(stored);
                setStatus(savedStatus);
                clearTimeout(statusTimer.current);
                statusTimer.current = setTimeout(() => setStatus(null), statusMilliseconds);
            },
            (failure) => setError(errorText(failure)),
        );
    }, [edited]);

    const revert = useCallback(() => setEdited(saved), [saved]);

    return {
        edited,
        error,
        status,
        recording,
        hotkeysUnavailable,
        dirty: !sameSettings(edited, saved),
        update,
        setRecording,
        chooseFolder,
        save,
        revert,
    };
}
