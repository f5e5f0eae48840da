import type { PointerEvent as ReactPointerEvent } from "react";
import type { CssRect, Point } from "../../geometry";
import {
    EDGE_STRIP_THICKNESS,
    HANDLE_DIAMETER,
    SIZE_LABEL_HEIGHT,
    handleCursors,
    handleOffset,
    resizeHandles,
    type HandleId,
} from "../geometry";
import { placeAt } from "./place";

type EdgeId = Extract<HandleId, "n" | "s" | "w" | "e">;

export interface SelectionFrameProps {
    selection: CssRect;
    // null hides the size label.
    labelText: string | null;
    // In window coordinates.
    labelPosition: Point;
    // Strips and handles are left out while a new band is being drawn.
    interactive: boolean;
    onHandlePress: (handle: HandleId, event: ReactPointerEvent<HTMLElement>) => void;
}

const edges: readonly EdgeId[] = ["n", "s", "w", "e"];

// Strips straddle their edge, so the pointer finds them a little inside and a little outside.
function stripStyle(edge: EdgeId, rect: CssRect) {
    const half = EDGE_STRIP_THICKNESS / 2;
    switch (edge) {
        case "n":
            return { left: 0, top: -half, width: rect.w, height: EDGE_STRIP_THICKNESS };
        case "s":
            return { left: 0, top: rect.h - half, width: rect.w, height: EDGE_STRIP_THICKNESS };
        case "w":
            return { left: -half, top: 0, width: EDGE_STRIP_THICKNESS, height: rect.h };
        case "e":
            return { left: rect.w - half, top: 0, width: EDGE_STRIP_THICKNESS, height: rect.h };
    }
}

// The selection's outline with its resize strips and handles, and the size label. The box itself
// lets the pointer through, so presses inside reach the view (move) or the annotation scene.
export function SelectionFrame({
    selection,
    labelText,
    labelPosition,
    interactive,
    onHandlePress,
}: SelectionFrameProps) {
    const press = (handle: HandleId) => (event: ReactPointerEvent<HTMLElement>) => onHandlePress(handle, event);
    return (
        <>
            <div
                data-testid="selection-frame"
                className="pointer-events-none absolute"
                style={{
                    ...placeAt(selection),
                    outline: "1px solid rgba(170,170,178,0.95)",
                    boxShadow: "0 0 0 1px rgba(0,0,0,0.25)",
                }}
            >
                {interactive &&
                    edges.map((edge) => (
                        <div
                            key={`strip-${edge}`}
                            data-handle={edge}
                            data-kind="strip"
                            className="pointer-events-auto absolute"
                            style={{ ...stripStyle(edge, selection), cursor: handleCursors[edge] }}
                            onPointerDown={press(edge)}
                        />
                    ))}
                {interactive &&
                    resizeHandles.map((handle) => {
                        const offset = handleOffset(handle, selection);
                        return (
                            <div
                                key={`handle-${handle}`}
                                data-handle={handle}
                                data-kind="handle"
                                className="pointer-events-auto absolute rounded-full border border-neutral-400 bg-white"
                                style={{
                                    left: offset.x,
                                    top: offset.y,
                                    width: HANDLE_DIAMETER,
                                    height: HANDLE_DIAMETER,
                                    boxShadow: "0 1px 3px rgba(0,0,0,0.35)",
                                    cursor: handleCursors[handle],
                                }}
                                onPointerDown={press(handle)}
                            />
                        );
                    })}
            </div>
            {labelText !== null && (
                <div
                    data-testid="size-label"
                    className="glass-chip pointer-events-none absolute rounded-full px-2.5 font-mono text-[11px] font-medium whitespace-nowrap text-white"
                    style={{
                        left: labelPosition.x,
                        top: labelPosition.y,
                        height: SIZE_LABEL_HEIGHT,
                        lineHeight: "20px",
                    }}
                >
                    {labelText}
                </div>
            )}
        </>
    );
}
