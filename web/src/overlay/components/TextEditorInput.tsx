import { useEffect, useRef } from "react";
import { textEditorBox, textEditorKey, type TextDraft } from "../textEditor";
import type { CssRect } from "../../geometry";

export interface TextEditorInputProps {
    draft: TextDraft;
    selection: CssRect;
    color: string;
    stroke: number;
    onChange: (value: string) => void;
    // Given the editor's id: a blur that arrives after the editor was replaced commits nothing.
    onCommit: (id: string) => void;
    onClose: () => void;
}

// Where a text shape is typed before it is added. Every key stays inside it, so typing never
// triggers the overlay's shortcuts.
export function TextEditorInput({
    draft,
    selection,
    color,
    stroke,
    onChange,
    onCommit,
    onClose,
}: TextEditorInputProps) {
    const area = useRef<HTMLTextAreaElement>(null);
    const box = textEditorBox(draft, selection, stroke);

    // On the next tick: the press that opened the editor would otherwise take the focus back.
    useEffect(() => {
        const timer = window.setTimeout(() => area.current?.focus(), 0);
        return () => window.clearTimeout(timer);
    }, [draft.id]);

    return (
        <textarea
            ref={area}
            data-testid="text-editor"
            className="absolute resize-none overflow-hidden rounded-md font-semibold leading-tight outline-none"
            style={{
                left: box.left,
                top: box.top,
                width: box.width,
                fontSize: box.fontSize,
                color,
                border: "1px dashed rgba(255,255,255,0.8)",
                background: "rgba(0,0,0,0.25)",
            }}
            rows={box.rows}
            placeholder="Type…"
            spellCheck={false}
            value={draft.value}
            onChange={(event) => onChange(event.target.value)}
            onKeyDown={(event) => {
                event.stopPropagation();
                const action = textEditorKey(event.key, event.shiftKey);
                if (action === "close") {
                    event.preventDefault();
                    onClose();
                } else if (action === "commit") {
                    event.preventDefault();
                    onCommit(draft.id);
                }
            }}
            onBlur={() => onCommit(draft.id)}
            onPointerDown={(event) => event.stopPropagation()}
        />
    );
}
