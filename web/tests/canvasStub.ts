import { vi } from "vitest";

// jsdom has no 2-D canvas. A drawing context here takes every call: drawing calls do nothing,
// measureText measures nothing, getTransform is the identity and getImageData gives blank pixels;
// `calls` puts any of them in place of these, to record what a test watches.
export type ContextCalls = Record<string, (...args: never[]) => unknown>;

export function drawingContext(canvas: HTMLCanvasElement, calls: ContextCalls = {}): CanvasRenderingContext2D {
    const state: Record<string | symbol, unknown> = { canvas };
    const standard: ContextCalls = {
        measureText: () => ({ width: 0 }),
        getTransform: () => new DOMMatrix(),
        getImageData: (_x: number, _y: number, width: number, height: number) => ({
            width,
            height,
            data: new Uint8ClampedArray(width * height * 4),
        }),
    };
    return new Proxy(state, {
        get(target, name) {
            if (name in target) return target[name];
            if (typeof name === "string") return calls[name] ?? standard[name] ?? (() => {});
            return undefined;
        },
        set(target, name, value) {
            target[name] = value;
            return true;
        },
    }) as unknown as CanvasRenderingContext2D;
}

// One drawing context per canvas, as a browser keeps it.
export function stubDrawingContexts(calls: (canvas: HTMLCanvasElement) => ContextCalls = () => ({})): void {
    const contexts = new WeakMap<HTMLCanvasElement, CanvasRenderingContext2D>();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
        let context = contexts.get(this);
        if (!context) {
            context = drawingContext(this, calls(this));
            contexts.set(this, context);
        }
        return context as never;
    });
}

// Views that draw a loaded frame put its pixels on a canvas, as ImageData, a plain holder of them
// here; the annotation scene beside them draws with Konva. A canvas cannot be encoded (toBlob gives
// null, as a browser's does when it cannot), so the panels go without their frosted glass.
export function stubFrameCanvas(): void {
    stubDrawingContexts();
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done) => done(null));
    vi.stubGlobal(
        "ImageData",
        class {
            constructor(
                readonly data: Uint8ClampedArray,
                readonly width: number,
                readonly height: number,
            ) {}
        },
    );
}
