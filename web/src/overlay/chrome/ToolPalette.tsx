import { Redo2, Undo2 } from "lucide-react";
import type { ReactNode } from "react";
import { modKeyLabel } from "../../bridge/platform";
import { tools, type ToolId } from "../../editor/annotation";
import { GlassButton } from "./GlassButton";
import { PALETTE_BUTTON, PALETTE_PADDING } from "./layout";
import { toolIcons } from "./toolIcons";

export type PopoverKind = "colour" | "stroke";

export interface ToolPaletteProps {
    tool: ToolId | null;
    color: string;
    stroke: number;
    canUndo: boolean;
    canRedo: boolean;
    openPopover: PopoverKind | null;
    onTool: (tool: ToolId | null) => void;
    onTogglePopover: (kind: PopoverKind) => void;
    onUndo: () => void;
    onRedo: () => void;
}

const ICON = 14;

// The stroke button's bar shows the width, kept readable for thin strokes and inside the button for
// thick ones.
export function strokeBarHeight(stroke: number): number {
    return Math.max(2, Math.min(5, stroke));
}

// A palette button that shows a setting instead of an icon and opens its popover.
function PopoverButton(props: {
    title: string;
    name: string;
    open: boolean;
    onClick: () => void;
    children: ReactNode;
}) {
    return (
        <button
            type="button"
            title={props.title}
            aria-label={props.name}
            aria-expanded={props.open}
            className="glass-btn flex items-center justify-center rounded-full transition-all"
            style={{ width: PALETTE_BUTTON, height: PALETTE_BUTTON }}
            onClick={props.onClick}
        >
            {props.children}
        </button>
    );
}

// The vertical column of tools, then Colour, Stroke, Undo and Redo.
export function ToolPalette(props: ToolPaletteProps) {
    const { tool, color, stroke, canUndo, canRedo, openPopover } = props;
    return (
        <div className="flex flex-col gap-px" style={{ padding: PALETTE_PADDING }}>
            {tools.map((info) => (
                <GlassButton
                    key={info.id}
                    icon={toolIcons[info.id]}
                    title={`${info.label} (${info.key})`}
                    active={tool === info.id}
                    size={PALETTE_BUTTON}
                    iconSize={ICON}
                    // The active tool's button switches it off again.
                    onClick={() => props.onTool(tool === info.id ? null : info.id)}
                />
            ))}
            <div data-testid="palette-separator" className="mx-1.5 my-0.5 h-px bg-white/20" />
            <PopoverButton
                title="Colour"
                name="Colour"
                open={openPopover === "colour"}
                onClick={() => props.onTogglePopover("colour")}
            >
                <span
                    data-testid="colour-disc"
                    className="block rounded-full"
                    style={{
                        width: ICON,
                        height: ICON,
                        background: color,
                        boxShadow: "inset 0 0 0 1.5px rgba(255,255,255,0.85), 0 1px 2px rgba(0,0,0,0.35)",
                    }}
                />
            </PopoverButton>
            <PopoverButton
                title="Stroke width & strength"
                name="Stroke width"
                open={openPopover === "stroke"}
                onClick={() => props.onTogglePopover("stroke")}
            >
                <span
                    data-testid="stroke-bar"
                    className="block rounded-full bg-white"
                    style={{ width: 12, height: strokeBarHeight(stroke) }}
                />
            </PopoverButton>
            <GlassButton
                icon={Undo2}
                title={`Undo (${modKeyLabel}Z)`}
                disabled={!canUndo}
                size={PALETTE_BUTTON}
                iconSize={ICON}
                onClick={props.onUndo}
            />
            <GlassButton
                icon={Redo2}
                title={`Redo (${modKeyLabel}⇧Z)`}
                disabled={!canRedo}
                size={PALETTE_BUTTON}
                iconSize={ICON}
                onClick={props.onRedo}
            />
        </div>
    );
}
