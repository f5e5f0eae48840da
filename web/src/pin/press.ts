// How far, in CSS pixels, the pointer moves with the button held before a press becomes a drag: a
// hand's tremble during a double-click stays below it.
export const pinDragThreshold = 3;

export interface PressPoint {
    x: number;
    y: number;
}

// Follows the rest of a primary-button press until it becomes a drag (onDrag, once) or ends: the
// button's release, or a motion without it (a release the page never saw). Gives the function that
// stops following.
//
// The moves are read on the window, not on the element pressed: a quick flick, or any drag on a busy
// machine whose motion arrives coalesced, gives the press its first motion already outside the view,
// where it targets no element of the page; while the button is held, the view still receives it.
export function followPress(target: Window, start: PressPoint, onDrag: () => void): () => void {
    const stop = () => {
        target.removeEventListener("mousemove", onMove);
        target.removeEventListener("mouseup", stop);
    };
    const onMove = (event: MouseEvent) => {
        if ((event.buttons & 1) === 0) {
            stop();
            return;
        }
        if (Math.hypot(event.clientX - start.x, event.clientY - start.y) < pinDragThreshold) return;
        stop();
        onDrag();
    };
    target.addEventListener("mousemove", onMove);
    target.addEventListener("mouseup", stop);
    return stop;
}
