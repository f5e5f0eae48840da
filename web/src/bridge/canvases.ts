// A window that closes leaves its page in the web process until the engine collects the page's
// objects, which can be several captures later, and each canvas keeps its pixels until then: a
// screenful for a frame and one for its copy. The screen-sized canvases are made here, so that a
// page that goes for good gives them back as it goes.

const made = new Set<WeakRef<HTMLCanvasElement>>();

// A canvas of width × height pixels, given back when the page goes.
export function createCanvas(width: number, height: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    for (const ref of made) {
        if (!ref.deref()) made.delete(ref);
    }
    made.add(new WeakRef(canvas));
    return canvas;
}

// Empties a canvas: its pixels go now rather than when the engine collects it.
export function releaseCanvas(canvas: HTMLCanvasElement): void {
    canvas.width = 0;
    canvas.height = 0;
}

// From now on, the canvases made by createCanvas are emptied when the page goes for good; a page
// kept for a return keeps them. Each is taken out of the document first: emptied in place, the
// page's canvases left the web process larger after a few captures than the pixels they held.
// Gives the way to stop.
export function releaseCanvasesWhenPageGoes(target: Window = window): () => void {
    const onHide = (event: PageTransitionEvent) => {
        if (event.persisted) return;
        for (const ref of made) {
            const canvas = ref.deref();
            if (!canvas) continue;
            canvas.remove();
            releaseCanvas(canvas);
        }
        made.clear();
    };
    target.addEventListener("pagehide", onHide);
    return () => target.removeEventListener("pagehide", onHide);
}
