import Konva from "konva";
import { vi } from "vitest";

// jsdom has no 2-D canvas. Konva only needs a context that takes its calls; this one ignores every
// drawing call and records each read of a canvas's pixels, which is how Konva starts running a
// node's filters: one read, one filter run over a bitmap of that size.
export interface PixelReads {
    sizes: [number, number][];
    // Every clearRect, with the canvas it cleared.
    clears: { canvas: HTMLCanvasElement; rect: number[] }[];
}

export function stubKonvaCanvas(): PixelReads {
    const reads: PixelReads = { sizes: [], clears: [] };
    const contexts = new WeakMap<HTMLCanvasElement, object>();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
        let context = contexts.get(this);
        if (!context) {
            // The proxy's handler methods below have a this of their own.
            // eslint-disable-next-line @typescript-eslint/no-this-alias
            const canvas = this;
            const state: Record<string | symbol, unknown> = { canvas };
            context = new Proxy(state, {
                get(target, name) {
                    if (name in target) return target[name];
                    if (name === "getImageData") {
                        return (_x: number, _y: number, width: number, height: number) => {
                            reads.sizes.push([width, height]);
                            return { width, height, data: new Uint8ClampedArray(width * height * 4) };
                        };
                    }
                    if (name === "clearRect") return (...rect: number[]) => reads.clears.push({ canvas, rect });
                    if (name === "measureText") return () => ({ width: 0 });
                    if (name === "getTransform") return () => new DOMMatrix();
                    return () => {};
                },
                set(target, name, value) {
                    target[name] = value;
                    return true;
                },
            });
            contexts.set(this, context);
        }
        return context as never;
    });
    // Konva reads a small canvas once to learn whether the browser adds noise to reads: not a
    // filter run.
    Konva.Util.isCanvasFarblingActive();
    reads.sizes = [];
    reads.clears = [];
    return reads;
}
