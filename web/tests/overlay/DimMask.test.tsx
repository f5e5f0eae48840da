import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DimMask } from "../../src/overlay/components/DimMask";
import type { CssRect } from "../../src/geometry";

const shade = "0 0 0 100000px rgba(0,0,0,0.35)";

// A frame canvas, with jsdom's missing 2-D context replaced by one that records what is drawn.
function drawableFrame(width = 16, height = 9) {
    const drawn: [CanvasImageSource, number, number][] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
        () => ({ drawImage: (source: CanvasImageSource, x: number, y: number) => drawn.push([source, x, y]) }) as never,
    );
    const frame = document.createElement("canvas");
    frame.width = width;
    frame.height = height;
    return { frame, drawn };
}

function box(element: HTMLElement) {
    return [element.style.left, element.style.top, element.style.width, element.style.height];
}

// The copy of a frame is made on a task after the one that brought the frame.
const copyMade = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

const mask = () => screen.getByTestId("dim-mask");
const clear = () => mask().querySelector<HTMLElement>("[data-dim-clear]");

afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
});

describe("DimMask", () => {
    it("dims the whole window without a selection, with or without a frame, and never takes the pointer", () => {
        const { frame } = drawableFrame();
        for (const props of [{ selection: null }, { selection: null, frame }]) {
            render(<DimMask {...props} />);
            expect(mask().className).toContain("inset-0");
            expect(mask().className).toContain("pointer-events-none");
            expect(mask().style.background).toBe("rgba(0, 0, 0, 0.35)");
            expect(mask().children).toHaveLength(0);
            cleanup();
        }
    });

    it("shows an undimmed copy of the frame through the selection, over a dim that does not move", async () => {
        const { frame, drawn } = drawableFrame(32, 18);
        const selection: CssRect = { x: 100.5, y: 40, w: 200, h: 150 };
        render(<DimMask selection={selection} frame={frame} />);
        // Until the copy is made, the dim is cut around the selection.
        expect(drawn).toEqual([]);
        expect(mask().style.boxShadow).toBe(shade);
        expect(clear()).toBeNull();
        await copyMade();

        expect(mask().className).toContain("pointer-events-none");
        // The dim: a shadow cast over everything from a box just outside the window's corner, so
        // no part of the window is left clear by it.
        const [shadeBox, window] = [...mask().children] as HTMLElement[];
        expect(shadeBox.style.boxShadow).toBe(shade);
        expect(Number.parseFloat(shadeBox.style.left) + Number.parseFloat(shadeBox.style.width)).toBeLessThanOrEqual(0);
        expect(Number.parseFloat(shadeBox.style.top) + Number.parseFloat(shadeBox.style.height)).toBeLessThanOrEqual(0);

        // Above it, the selection's window onto the copy, which lies exactly over the frame.
        expect(window).toBe(clear());
        expect(box(window)).toEqual(["100.5px", "40px", "200px", "150px"]);
        expect(window.className).toContain("overflow-hidden");
        const copy = window.querySelector("canvas")!;
        expect(copy).not.toBe(frame);
        expect([copy.width, copy.height]).toEqual([32, 18]);
        expect(drawn).toEqual([[frame, 0, 0]]);
        const sheet = copy.parentElement!.parentElement!;
        expect(box(sheet)).toEqual(["-100.5px", "-40px", "100vw", "100vh"]);
        expect([copy.style.width, copy.style.height]).toEqual(["100%", "100%"]);
    });

    it("copies a frame once: moving and resizing the selection only moves the window", async () => {
        const { frame, drawn } = drawableFrame();
        const { rerender } = render(<DimMask selection={{ x: 10, y: 10, w: 50, h: 40 }} frame={frame} />);
        await copyMade();
        const copy = clear()!.querySelector("canvas");
        const shadeBox = mask().firstElementChild;
        rerender(<DimMask selection={null} frame={frame} />);
        rerender(<DimMask selection={{ x: 300, y: 200, w: 80, h: 60 }} frame={frame} />);

        expect(box(clear()!)).toEqual(["300px", "200px", "80px", "60px"]);
        expect(clear()!.querySelector("canvas")).toBe(copy);
        expect(mask().firstElementChild?.getAttribute("style")).toBe(shadeBox?.getAttribute("style"));
        expect(drawn).toHaveLength(1);

        // A new frame gets a copy of its own, and only that copy is shown.
        const second = drawableFrame();
        rerender(<DimMask selection={{ x: 300, y: 200, w: 80, h: 60 }} frame={second.frame} />);
        // The old copy is not shown over the new frame meanwhile.
        expect(mask().querySelector("canvas")).toBeNull();
        await copyMade();
        expect(second.drawn).toEqual([[second.frame, 0, 0]]);
        expect(mask().querySelectorAll("canvas")).toHaveLength(1);
        expect(mask().querySelector("canvas")).not.toBe(copy);
    });

    it("cuts the dim around the selection when there is no frame to copy", async () => {
        const cases: { name: string; frame: () => HTMLCanvasElement | undefined }[] = [
            { name: "no frame", frame: () => undefined },
            {
                name: "no 2-D context",
                frame: () => {
                    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
                    return document.createElement("canvas");
                },
            },
            {
                name: "a frame that cannot be drawn",
                frame: () => {
                    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
                        () =>
                            ({
                                drawImage: () => {
                                    throw new DOMException("no pixels", "InvalidStateError");
                                },
                            }) as never,
                    );
                    return document.createElement("canvas");
                },
            },
        ];
        for (const { name, frame } of cases) {
            render(<DimMask selection={{ x: 100, y: 80, w: 200, h: 150 }} frame={frame()} />);
            await copyMade();
            expect(box(mask()), name).toEqual(["100px", "80px", "200px", "150px"]);
            expect(mask().style.boxShadow, name).toBe(shade);
            expect(mask().className, name).toContain("pointer-events-none");
            expect(mask().querySelector("canvas"), name).toBeNull();
            cleanup();
            vi.restoreAllMocks();
        }
    });
});
