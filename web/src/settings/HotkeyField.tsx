import { useEffect } from "react";
import { isMac } from "../bridge/platform";
import { acceleratorFromEvent, formatAccelerator } from "./accelerator";

export interface HotkeyFieldProps {
    value: string;
    recording: boolean;
    // Starts recording this field, or stops it when it is the one recording.
    onToggle: () => void;
    onStop: () => void;
    onChange: (accelerator: string) => void;
}

// A button that shows the hotkey and records a new one from the next key press it accepts.
export function HotkeyField({ value, recording, onToggle, onStop, onChange }: HotkeyFieldProps) {
    useEffect(() => {
        if (!recording) return;
        // On the window in the capture phase, so the press reaches nothing else on the page: a
        // focused button would otherwise click itself on Enter or Space.
        const onKeyDown = (event: KeyboardEvent) => {
            event.preventDefault();
            if (event.key === "Escape") {
                onStop();
                return;
            }
            const accelerator = acceleratorFromEvent(event, isMac);
            if (accelerator === null) return;
            onChange(accelerator);
            onStop();
        };
        window.addEventListener("keydown", onKeyDown, true);
        return () => window.removeEventListener("keydown", onKeyDown, true);
    }, [recording, onStop, onChange]);

    return (
        <>
            <button
                type="button"
                className={`btn min-w-44 justify-center font-mono ${recording ? "ring-2 ring-neutral-400/60" : ""}`}
                aria-pressed={recording}
                onClick={onToggle}
            >
                {recording ? "Press keys… (Esc)" : formatAccelerator(value)}
            </button>
            {value !== "" && (
                <button type="button" className="btn" onClick={() => onChange("")}>
                    Clear
                </button>
            )}
        </>
    );
}
