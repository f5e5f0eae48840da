// Raw pixels and image files come from the program's own URI scheme, "gln".
import { createCanvas } from "./canvases";

// The address of a scheme path ("frame/overlay-0", "pin/…", "hist/…"). The path is used as it is:
// the native side hands out paths of letters, digits, "-" and one "/" only.
export function schemeUrl(path: string): string {
    // The Windows web view reaches custom schemes only through its HTTP form.
    return navigator.userAgent.includes("Windows") ? `http://gln.localhost/${path}` : `gln://localhost/${path}`;
}

// Fetches width × height pixels of raw RGBA (rows top to bottom, no padding) into a canvas of that
// size, which stays detached from the document. Frames and pins share the messages.
export async function loadRawImage(path: string, width: number, height: number): Promise<HTMLCanvasElement> {
    const response = await fetch(schemeUrl(path));
    if (!response.ok) throw new Error(`Failed to load frame (${response.status})`);
    const bytes = await response.arrayBuffer();
    const expected = width * height * 4;
    if (bytes.byteLength !== expected) throw new Error(`Frame has ${bytes.byteLength} bytes, expected ${expected}`);

    const canvas = createCanvas(width, height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Canvas is not available");
    // An image without pixels has nothing to write, and ImageData refuses a zero size.
    if (expected > 0) {
        // Wraps the fetched buffer without a copy: a 4K frame is 33 MB.
        context.putImageData(new ImageData(new Uint8ClampedArray(bytes), width, height), 0, 0);
        // The canvas holds its own copy now: the fetched one goes at once, not when the engine next
        // collects (an engine without transfer keeps it until then).
        (bytes as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
    }
    return canvas;
}
