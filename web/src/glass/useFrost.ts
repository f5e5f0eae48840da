import { useEffect, useState } from "react";
import { releaseCanvas } from "../bridge/canvases";
import type { Size } from "../geometry";
import { chipLook, frostPixels, frostSize, glassLook, type GlassLook } from "./frost";

// Addresses of the frosted copies of a picture, one per look of the glass family.
export interface Frost {
    glass: string;
    chip: string;
}

function canvasOf(size: Size): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
    const canvas = document.createElement("canvas");
    canvas.width = size.w;
    canvas.height = size.h;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Canvas is not available");
    return { canvas, context };
}

// The picture's pixels shrunk to `size`. Halving at each step averages every pixel into the result,
// where one big step would pick a few and let sharp text through as noise. Each step's canvas is
// emptied once the next is drawn: the first is a quarter of a screen.
function shrink(picture: HTMLCanvasElement, size: Size): ImageData {
    let current = picture;
    const step = (next: { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D }) => {
        next.context.drawImage(current, 0, 0, next.canvas.width, next.canvas.height);
        if (current !== picture) releaseCanvas(current);
        current = next.canvas;
        return next.context;
    };
    while (current.width >= size.w * 2 && current.height >= size.h * 2) {
        step(canvasOf({ w: Math.ceil(current.width / 2), h: Math.ceil(current.height / 2) }));
    }
    const pixels = step(canvasOf(size)).getImageData(0, 0, size.w, size.h);
    releaseCanvas(current);
    return pixels;
}

// The frosted copy as an image address, once the image is decoded and a panel can paint it at once.
async function frostUrl(small: ImageData, css: Size, look: GlassLook): Promise<string> {
    const { canvas, context } = canvasOf({ w: small.width, h: small.height });
    context.putImageData(new ImageData(frostPixels(small, css, look), small.width, small.height), 0, 0);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    releaseCanvas(canvas);
    if (!blob) throw new Error("The frosted copy could not be encoded");
    const url = URL.createObjectURL(blob);
    const image = new Image();
    image.src = url;
    await image.decode().catch(() => {});
    return url;
}

// One look after the other, so that the page handles the input that came meanwhile in between.
async function makeFrost(picture: HTMLCanvasElement, css: Size): Promise<Frost> {
    const size = frostSize(css);
    const small = shrink(picture, size);
    const glass = await frostUrl(small, css, glassLook);
    try {
        return { glass, chip: await frostUrl(small, css, chipLook) };
    } catch (error) {
        URL.revokeObjectURL(glass);
        throw error;
    }
}

// Runs `work` on a task after the page has painted while shown: the window of an overlay is built
// hidden and shown once its page is ready, and its first picture must not wait for work that only
// the panels need. Gives a function that cancels what has not run yet.
function afterShownPaint(work: () => void): () => void {
    let frame = 0;
    let timer = 0;
    const start = () => {
        if (document.visibilityState !== "visible") return;
        document.removeEventListener("visibilitychange", start);
        frame = requestAnimationFrame(() => {
            timer = window.setTimeout(work, 0);
        });
    };
    document.addEventListener("visibilitychange", start);
    start();
    return () => {
        document.removeEventListener("visibilitychange", start);
        cancelAnimationFrame(frame);
        window.clearTimeout(timer);
    };
}

// The frosted copies of a picture that covers `css` CSS pixels, or null until they are made (or when
// they cannot be: the panels then show only their own tint).
export function useFrost(picture: HTMLCanvasElement | null, css: Size | null): Frost | null {
    const [made, setMade] = useState<{ key: readonly unknown[]; frost: Frost } | null>(null);
    const cssW = css?.w ?? 0;
    const cssH = css?.h ?? 0;
    const current = (key: readonly unknown[]) => key[0] === picture && key[1] === cssW && key[2] === cssH;
    useEffect(() => {
        if (!picture || picture.width === 0 || picture.height === 0 || cssW <= 0 || cssH <= 0) return;
        let live = true;
        let frost: Frost | null = null;
        const cancel = afterShownPaint(() => {
            makeFrost(picture, { w: cssW, h: cssH }).then(
                (result) => {
                    frost = result;
                    if (live) setMade({ key: [picture, cssW, cssH], frost: result });
                    else release(result);
                },
                () => {},
            );
        });
        return () => {
            live = false;
            cancel();
            if (frost) release(frost);
        };
    }, [picture, cssW, cssH]);
    return made && current(made.key) ? made.frost : null;
}

function release(frost: Frost) {
    URL.revokeObjectURL(frost.glass);
    URL.revokeObjectURL(frost.chip);
}
