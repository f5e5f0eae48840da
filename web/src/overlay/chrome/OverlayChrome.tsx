import { useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { annotationStore, type AnnotationStore } from "../../editor/store";
import type { OverlayChromeProps } from "../plugins";
import { ActionBar } from "./ActionBar";
import { ColourPopover } from "./ColourPopover";
import { popoverPosition, POPOVER_WIDTH } from "./layout";
import { StrokePopover } from "./StrokePopover";
import { ToolPalette, type PopoverKind } from "./ToolPalette";

export interface ChromeProps extends OverlayChromeProps {
    // The page's store unless a test hands in its own.
    store?: AnnotationStore;
}

// A press on a panel must not reach the overlay view, where it would start a move or a new selection.
const keepPress = (event: ReactPointerEvent) => event.stopPropagation();

function Panel({
    testId,
    x,
    y,
    className,
    children,
}: {
    testId: string;
    x: number;
    y: number;
    className: string;
    children: ReactNode;
}) {
    return (
        <div
            data-testid={testId}
            className={`glass chrome-in absolute ${className}`}
            style={{ left: x, top: y }}
            onPointerDown={keepPress}
        >
            {children}
        </div>
    );
}

// The palette, the open popover and the action bar, at the places the layout gives. The open
// popover lives only as long as the chrome: when it comes back, none is open.
export function OverlayChrome({ layout, view, busy, onAction, onClose, store = annotationStore }: ChromeProps) {
    const editor = useSyncExternalStore(store.subscribe, store.getState);
    const [popover, setPopover] = useState<PopoverKind | null>(null);
    const popoverAt = popoverPosition(layout.tool, view);

    return (
        <>
            <Panel testId="tool-palette" x={layout.tool.x} y={layout.tool.y} className="rounded-2xl">
                <ToolPalette
                    tool={editor.tool}
                    color={editor.color}
                    stroke={editor.stroke}
                    canUndo={editor.past.length > 0}
                    canRedo={editor.future.length > 0}
                    openPopover={popover}
                    onTool={store.setTool}
                    onTogglePopover={(kind) => setPopover((open) => (open === kind ? null : kind))}
                    onUndo={store.undo}
                    onRedo={store.redo}
                />
            </Panel>
            {popover !== null && (
                <div
                    data-testid={`${popover}-popover`}
                    className="glass chrome-in absolute text-xs text-white"
                    style={{ left: popoverAt.x, top: popoverAt.y, width: POPOVER_WIDTH, borderRadius: 22, padding: 12 }}
                    onPointerDown={keepPress}
                >
                    {popover === "colour" ? (
                        <ColourPopover
                            color={editor.color}
                            onPick={(color) => {
                                store.setColor(color);
                                setPopover(null);
                            }}
                            onCustom={store.setColor}
                        />
                    ) : (
                        <StrokePopover
                            stroke={editor.stroke}
                            strength={editor.strength}
                            onStroke={store.setStroke}
                            onStrength={store.setStrength}
                        />
                    )}
                </div>
            )}
            <Panel testId="action-bar" x={layout.action.x} y={layout.action.y} className="rounded-full">
                <ActionBar busy={busy} onAction={onAction} onClose={onClose} />
            </Panel>
        </>
    );
}
