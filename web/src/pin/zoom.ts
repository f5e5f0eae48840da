// A pin zooms by resizing its window; the image is stretched over the window, so these numbers are
// all the zoom there is.

export const pinZoomStep = 1.1;
export const minPinZoom = 0.2;
export const maxPinZoom = 4;

export interface PinSize {
    width: number;
    height: number;
}

// One wheel event is one step, however far the wheel turned. A wheel turned away from the user
// (negative vertical delta) zooms in; anything else, a purely horizontal scroll included, zooms out.
export function nextPinZoom(zoom: number, deltaY: number): number {
    const factor = deltaY < 0 ? pinZoomStep : 1 / pinZoomStep;
    return Math.min(maxPinZoom, Math.max(minPinZoom, zoom * factor));
}

// The window's logical inner size at a zoom, always taken from the size the view started with so
// that rounding never accumulates from step to step.
export function zoomedPinSize(base: PinSize, zoom: number): PinSize {
    return { width: Math.round(base.width * zoom), height: Math.round(base.height * zoom) };
}
