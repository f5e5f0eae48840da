import { Copy, Download, FolderDown, Pin, X } from "lucide-react";
import { modKeyLabel } from "../../bridge/platform";
import type { FinishAction } from "../plugins";
import { GlassButton } from "./GlassButton";

export interface ActionBarProps {
    busy: boolean;
    onAction: (action: FinishAction) => void;
    onClose: () => void;
}

// The finishing actions, Copy first and set apart. While a finish is in progress only Close works.
export function ActionBar({ busy, onAction, onClose }: ActionBarProps) {
    return (
        <div className="flex items-center gap-0.5 p-1">
            <button
                type="button"
                // Enter copies only by default; the tooltip names it whatever the settings say.
                title={`Copy (${modKeyLabel}C / Enter)`}
                aria-label="Copy"
                disabled={busy}
                className={`glass-active flex shrink-0 items-center justify-center rounded-full transition-all${busy ? " opacity-40" : ""}`}
                style={{ width: 28, height: 28 }}
                onClick={() => onAction("copy")}
            >
                <Copy size={15} strokeWidth={2.2} color="white" aria-hidden="true" />
            </button>
            <div data-testid="action-separator" className="mx-0.5 h-4 w-px shrink-0 bg-white/20" />
            <GlassButton
                icon={Download}
                title={`Save (${modKeyLabel}S)`}
                disabled={busy}
                onClick={() => onAction("save")}
            />
            <GlassButton
                icon={FolderDown}
                title={`Save as… (${modKeyLabel}⇧S)`}
                disabled={busy}
                onClick={() => onAction("save_as")}
            />
            <GlassButton icon={Pin} title="Pin to screen" disabled={busy} onClick={() => onAction("pin")} />
            <GlassButton icon={X} title="Close (Esc)" onClick={onClose} />
        </div>
    );
}
