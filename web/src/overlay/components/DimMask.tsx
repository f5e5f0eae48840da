import { useEffect, useState } from "react";
import { createCanvas } from "../../bridge/canvases";
import { CanvasHost } from "../../bridge/CanvasHost";
import type { CssRect } from "../../geometry";
import { placeAt } from "./place";

export const DIM = "rgba(0,0,0,0.35)";
const SHADE = `0 0 0 100000px ${DIM}`;

export interface DimMaskProps {
    selection: CssRect | null;
    // The frozen frame under the mask. With it the selection shows an undimmed copy of the frame
    // above a dim that never changes; without it (or before the copy is made) the dim is cut
    // around the selection.
    frame?: HTMLCanvasElement | null;
}

// A copy of the frame's pixels, or null when it cannot be drawn (the mask then cuts the dim).
function copyOf(frame: HTMLCanvasElement): HTMLCanvasElement | null {
    const copy = createCanvas(frame.width, frame.height);
    try {
        const context = copy.getContext("2d");
        if (!context) return null;
        context.drawImage(frame, 0, 0);
    } catch {
        // A frame without pixels (or a canvas that cannot draw) is not worth failing the view for.
        return null;
    }
    return copy;
}

// The copy of the frame, made on a later task than the one that brings the frame: the overlay asks
// to be shown from a zero-delay timer set when the frame arrives, and copying a whole screen first
// would only hold that back. Until the copy is there, null.
function useFrameCopy(frame: HTMLCanvasElement | null | undefined): HTMLCanvasElement | null {
    const [made, setMade] = useState<{ frame: HTMLCanvasElement; copy: HTMLCanvasElement | null } | null>(null);
    useEffect(() => {
        if (!frame) return;
        const timer = window.setTimeout(() => setMade({ frame, copy: copyOf(frame) }), 0);
        return () => window.clearTimeout(timer);
    }, [frame]);
    return made && made.frame === frame ? made.copy : null;
}

// Darkens the frozen frame everywhere but the selection.
//
// The browser paints this page in software, and whatever changes position is repainted over its
// old and new box together with everything beneath. A dim that moves with the selection (a cut-out,
// or a box whose shadow spreads beyond the screen) therefore repaints and blends the whole window on
// every pointer move of a drag. Here the dim stays put, and the selection is a window onto a copy of
// the frame, laid exactly over the frame itself: a move repaints only the selection's old and new
// place. The frame is opaque, so the copy shows the very pixels of the frame without the dim.
export function DimMask({ selection, frame }: DimMaskProps) {
    const copy = useFrameCopy(frame);
    if (!selection) {
        return (
            <div data-testid="dim-mask" className="pointer-events-none absolute inset-0" style={{ background: DIM }} />
        );
    }
    if (!copy) {
        return (
            <div
                data-testid="dim-mask"
                className="pointer-events-none absolute"
                style={{ ...placeAt(selection), boxShadow: SHADE }}
            />
        );
    }
    return (
        <div data-testid="dim-mask" className="pointer-events-none absolute inset-0">
            <div className="absolute" style={{ left: -2, top: -2, width: 1, height: 1, boxShadow: SHADE }} />
            <div data-dim-clear="" className="absolute overflow-hidden" style={placeAt(selection)}>
                <div
                    className="absolute"
                    style={{ left: -selection.x, top: -selection.y, width: "100vw", height: "100vh" }}
                >
                    <CanvasHost canvas={copy} />
                </div>
            </div>
        </div>
    );
}
