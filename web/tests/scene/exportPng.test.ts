// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { exportAnnotatedPng, type CanvasFactory, type ExportStage } from "../../src/scene/exportPng";
import type { CssRect } from "../../src/geometry";

// A node whose visibility the export switches.
function fakeNode(shown: boolean) {
    const node = {
        shown,
        visible: () => node.shown,
        hide: () => (node.shown = false),
        show: () => (node.shown = true),
    };
    return node;
}

// A stage with one transformer and the background (hidden on screen unless told), recording what
// was visible when it rendered.
function fakeStage(
    render: () => HTMLCanvasElement = () => ({ width: 1, height: 1 }) as HTMLCanvasElement,
    backgroundShown = false,
) {
    const transformer = fakeNode(true);
    const background = fakeNode(backgroundShown);
    const seen: { transformerVisible: boolean; backgroundVisible: boolean; pixelRatio: number }[] = [];
    const stage: ExportStage = {
        getIntersection: () => null,
        find: (selector) =>
            selector === "Transformer" ? [transformer] : selector === ".background" ? [background] : [],
        toCanvas: ({ pixelRatio }) => {
            seen.push({ transformerVisible: transformer.shown, backgroundVisible: background.shown, pixelRatio });
            return render();
        },
    };
    return { stage, transformer, background, seen };
}

interface Target {
    width: number;
    height: number;
    drawn: unknown[][];
    smoothing: string;
}

// A canvas whose context records its drawing and whose encoder gives `blob`.
function fakeCanvases(options: { context?: boolean; blob?: Blob | null } = {}) {
    const targets: Target[] = [];
    const create: CanvasFactory = (width, height) => {
        const target: Target = { width, height, drawn: [], smoothing: "" };
        targets.push(target);
        const context = {
            imageSmoothingEnabled: false,
            set imageSmoothingQuality(value: string) {
                target.smoothing = value;
            },
            drawImage: (...args: unknown[]) => target.drawn.push(args),
        };
        return {
            width,
            height,
            getContext: () => (options.context === false ? null : context),
            toBlob: (callback: (blob: Blob | null) => void, type: string) =>
                callback(options.blob !== undefined ? options.blob : new Blob([type])),
        } as unknown as HTMLCanvasElement;
    };
    return { create, targets };
}

describe("exportAnnotatedPng", () => {
    it.each<[string, CssRect, number, [number, number]]>([
        // round(167.25) - round(15.3) by round(76.05) - 0
        ["edges snapped one by one", { x: 10.2, y: 0, w: 101.3, h: 50.7 }, 1.5, [152, 76]],
        ["a whole selection at scale 1", { x: 100, y: 100, w: 300, h: 200 }, 1, [300, 200]],
        // 3 - 2, not round(1.5)
        ["one pixel at 1.5 stays one", { x: 1, y: 1, w: 1, h: 1 }, 1.5, [1, 1]],
        ["twice the size at scale 2", { x: 0.25, y: 3, w: 10.5, h: 7 }, 2, [21, 14]],
    ])("renders at the scale onto a canvas of the selection's image size: %s", async (_, selection, scale, size) => {
        const rendered = { width: 999, height: 999 } as HTMLCanvasElement;
        const { stage, seen } = fakeStage(() => rendered);
        const { create, targets } = fakeCanvases();
        await exportAnnotatedPng(stage, selection, scale, create);
        expect(seen.map((render) => render.pixelRatio)).toEqual([scale]);
        expect(targets.map((target) => [target.width, target.height])).toEqual([size]);
        // Stretched over the whole target, smoothly.
        expect(targets[0].drawn).toEqual([[rendered, 0, 0, ...size]]);
        expect(targets[0].smoothing).toBe("high");
    });

    it("gives the encoded PNG's bytes", async () => {
        const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
        const { create } = fakeCanvases({ blob: new Blob([png]) });
        const bytes = await exportAnnotatedPng(fakeStage().stage, { x: 0, y: 0, w: 4, h: 4 }, 1, create);
        expect([...bytes]).toEqual([...png]);
    });

    it("asks the encoder for PNG", async () => {
        const { create } = fakeCanvases();
        const bytes = await exportAnnotatedPng(fakeStage().stage, { x: 0, y: 0, w: 4, h: 4 }, 1, create);
        expect(new TextDecoder().decode(bytes)).toBe("image/png");
    });

    it.each([
        ["left to the page on screen", false],
        ["drawn on screen", true],
    ])("renders without the transformer and with the background %s, for the render only", async (_, shown) => {
        const { stage, transformer, background, seen } = fakeStage(undefined, shown);
        await exportAnnotatedPng(stage, { x: 0, y: 0, w: 4, h: 4 }, 1, fakeCanvases().create);
        expect(seen.map((render) => [render.transformerVisible, render.backgroundVisible])).toEqual([[false, true]]);
        expect([transformer.shown, background.shown]).toEqual([true, shown]);
    });

    it("puts the transformer and the background back when the render throws", async () => {
        const { stage, transformer, background } = fakeStage(() => {
            throw new Error("render failed");
        });
        const create = vi.fn(fakeCanvases().create);
        await expect(exportAnnotatedPng(stage, { x: 0, y: 0, w: 4, h: 4 }, 1, create)).rejects.toThrow("render failed");
        expect([transformer.shown, background.shown]).toEqual([true, false]);
        expect(create).not.toHaveBeenCalled();
    });

    it.each([
        ["a canvas without a 2-D context", { context: false }, "Canvas is not available"],
        ["an encoder that gives nothing", { blob: null }, "Could not encode image"],
    ])("rejects on %s", async (_, options, message) => {
        const { stage, transformer } = fakeStage();
        const { create } = fakeCanvases(options);
        const error = await exportAnnotatedPng(stage, { x: 0, y: 0, w: 4, h: 4 }, 1, create).catch((caught) => caught);
        expect(error).toBeInstanceOf(Error);
        expect((error as Error).message).toBe(message);
        expect(transformer.shown).toBe(true);
    });
});
