import Konva from "konva";
import { stubDrawingContexts } from "../canvasStub";

// Konva on jsdom's canvas-less page: each read of a canvas's pixels is recorded, which is how Konva
// starts running a node's filters: one read, one filter run over a bitmap of that size.
export interface PixelReads {
    sizes: [number, number][];
    // Every clearRect, with the canvas it cleared.
    clears: { canvas: HTMLCanvasElement; rect: number[] }[];
}

export function stubKonvaCanvas(): PixelReads {
    const reads: PixelReads = { sizes: [], clears: [] };
    stubDrawingContexts((canvas) => ({
        getImageData: (_x: number, _y: number, width: number, height: number) => {
            reads.sizes.push([width, height]);
            return { width, height, data: new Uint8ClampedArray(width * height * 4) };
        },
        clearRect: (...rect: number[]) => reads.clears.push({ canvas, rect }),
    }));
    // Konva reads a small canvas once to learn whether the browser adds noise to reads: not a
    // filter run.
    Konva.Util.isCanvasFarblingActive();
    reads.sizes = [];
    reads.clears = [];
    return reads;
}
