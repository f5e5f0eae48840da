import { useLayoutEffect, useRef } from "react";

// Without a class the host covers its positioned parent and lets every pointer event through.
export const defaultCanvasHostClass = "pointer-events-none absolute inset-0 h-full w-full";

export interface CanvasHostProps {
    canvas: HTMLCanvasElement;
    className?: string;
}

// Shows a canvas made outside React (a fetched frame or pin). The canvas keeps its pixel size and the
// browser scales its picture to the host's box, so a window that changes size never redraws it.
export function CanvasHost({ canvas, className }: CanvasHostProps) {
    const host = useRef<HTMLDivElement>(null);

    // A layout effect, so that the canvas is in place in the first frame that shows the host.
    // The canvas is a DOM element made outside React for this host to place and size, not React state.
    /* eslint-disable react-hooks/immutability */
    useLayoutEffect(() => {
        const div = host.current;
        if (!div) return;
        canvas.style.width = "100%";
        canvas.style.height = "100%";
        canvas.style.display = "block";
        div.appendChild(canvas);
        return () => {
            // The canvas may have moved to another host meanwhile; only take it out of this one.
            if (canvas.parentNode === div) div.removeChild(canvas);
        };
    }, [canvas]);
    /* eslint-enable react-hooks/immutability */

    return <div ref={host} className={className ?? defaultCanvasHostClass} />;
}
