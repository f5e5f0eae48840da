import { vi } from "vitest";

// jsdom has no 2-D canvas: views that draw a loaded frame only need a context that takes pixels,
// and ImageData as a plain holder of them.
export function stubFrameCanvas(): void {
    HTMLCanvasElement.prototype.getContext = (() => ({ putImageData() {} })) as never;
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
