import { act, cleanup, render } from "@testing-library/react";
import Konva from "konva";
import { Layer, Stage } from "react-konva";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Annotation } from "../../src/editor/annotation";
import { FilterRegion } from "../../src/scene/FilterRegion";
import { withExactRegions } from "../../src/scene/regionCache";
import { shape } from "../editor/shapes";
import { stubKonvaCanvas, type PixelReads } from "./konvaCanvas";

let reads: PixelReads;
let frame: HTMLCanvasElement;

beforeEach(() => {
    reads = stubKonvaCanvas();
    frame = document.createElement("canvas");
    frame.width = 1920;
    frame.height = 1080;
});

afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
});

interface Props {
    annotation: Annotation;
    selection?: { x: number; y: number };
    scale?: number;
    moving?: boolean;
}

function Scene({ annotation, selection = { x: 100, y: 100 }, scale = 1, moving = false }: Props) {
    return (
        <Stage width={1700} height={900}>
            <Layer>
                <FilterRegion
                    annotation={annotation}
                    selection={selection}
                    scale={scale}
                    frame={frame}
                    handlers={{ id: annotation.id }}
                    moving={moving}
                />
            </Layer>
        </Stage>
    );
}

// Renders the scene and gives a way to render it again with other props, and the layer to draw.
function mount(props: Props) {
    let rerender!: (ui: React.ReactNode) => void;
    act(() => {
        ({ rerender } = render(<Scene {...props} />));
    });
    const layer = Konva.stages[Konva.stages.length - 1].getLayers()[0];
    return {
        update: (next: Props) => act(() => rerender(<Scene {...next} />)),
        // One frame of the screen: Konva draws a layer once however many changes came before.
        frame: () => layer.draw(),
        // A render of the scene into an image, as the export makes it.
        exported: () => withExactRegions(() => layer.toCanvas()),
    };
}

const blur = (w: number, h: number) => shape("region", "blur", { x: 40, y: 30, w, h, strength: 12 });

describe("a blur region that moves (being drawn, or carried by the dragged selection)", () => {
    it("is filtered once a drawn frame, on the box of the last move, on a coarser bitmap", () => {
        const scene = mount({ annotation: blur(10, 10), moving: true });
        for (const w of [200, 400, 600, 800]) scene.update({ annotation: blur(w, 500), moving: true });
        expect(reads.sizes).toEqual([]);

        scene.frame();
        expect(reads.sizes).toHaveLength(1);
        const [width, height] = reads.sizes[0];
        // The box of the last move with its margin of 24 on each side, at a third of the
        // resolution (a blur radius of 4 bitmap pixels) instead of 848 by 548.
        expect(width).toBeCloseTo(848 / 3, -1);
        expect(height).toBeCloseTo(548 / 3, -1);

        scene.frame();
        expect(reads.sizes).toHaveLength(1);
    });

    it("is filtered at the frame's resolution into an export", () => {
        const scene = mount({ annotation: blur(300, 200), moving: true });
        scene.exported();
        expect(reads.sizes).toEqual([[348, 248]]);
    });

    it("is not filtered again for a move that leaves its box as it was", () => {
        const scene = mount({ annotation: blur(300, 200), moving: true });
        scene.frame();
        scene.update({ annotation: { ...blur(300, 200) }, moving: true });
        scene.frame();
        expect(reads.sizes).toHaveLength(1);
    });
});

describe("a finished region", () => {
    it.each<[string, Annotation, [number, number]]>([
        // 300 + 2 × 24 by 200 + 2 × 24, twice
        ["blur", blur(300, 200), [696, 496]],
        ["pixelate", shape("region", "pixelate", { x: 40, y: 30, w: 300, h: 200, strength: 12 }), [600, 400]],
    ])("%s: is filtered once at the frame's resolution, and again when the selection moves", (_, annotation, size) => {
        const scene = mount({ annotation, scale: 2 });
        scene.frame();
        scene.frame();
        expect(reads.sizes).toEqual([size]);

        scene.update({ annotation, scale: 2, selection: { x: 110, y: 100 } });
        scene.frame();
        expect(reads.sizes).toEqual([size, size]);
    });

    it("drawn out as a draft, is filtered at the frame's resolution once it is finished", () => {
        const annotation = blur(300, 200);
        const scene = mount({ annotation, moving: true });
        scene.frame();
        scene.update({ annotation, moving: false });
        scene.frame();
        scene.frame();
        expect(reads.sizes).toHaveLength(2);
        expect(reads.sizes[1]).toEqual([348, 248]);
    });
});
