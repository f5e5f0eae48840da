// The annotated selection as a PNG: the scene rendered at the frame's resolution, without the
// transformer, onto a canvas of exactly the size the native side crops for the selection.

import { physicalSize, type CssRect } from "../geometry";
import type { SceneStage } from "../overlay/plugins";
import { BACKGROUND_NAME } from "./nodes";
import { withExactRegions } from "./regionCache";

export const CANVAS_UNAVAILABLE = "Canvas is not available";
export const ENCODE_FAILED = "Could not encode image";

export interface ExportNode {
    visible(): boolean;
    hide(): unknown;
    show(): unknown;
}

// What the export needs of a Konva stage.
export interface ExportStage extends SceneStage {
    find(selector: string): readonly ExportNode[];
    toCanvas(config: { pixelRatio: number }): HTMLCanvasElement;
}

export type CanvasFactory = (width: number, height: number) => HTMLCanvasElement;

function documentCanvas(width: number, height: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return canvas;
}

function encodePng(canvas: HTMLCanvasElement): Promise<Blob | null> {
    return new Promise((resolve) => {
        try {
            canvas.toBlob(resolve, "image/png");
        } catch {
            resolve(null);
        }
    });
}

// The stage is rendered whole (w × h CSS pixels) at the frame's scale; because the native side
// snaps each edge of the selection to a pixel on its own, the target can differ by a pixel from the
// rendered size, so the render is stretched onto it rather than copied.
export async function exportAnnotatedPng(
    stage: ExportStage,
    selection: CssRect,
    scale: number,
    createCanvas: CanvasFactory = documentCanvas,
): Promise<Uint8Array> {
    const size = physicalSize(selection, scale);
    const transformers = stage.find("Transformer");
    // On screen the scene may leave its background to the page underneath; the image needs it.
    const backgrounds = stage.find(`.${BACKGROUND_NAME}`).filter((node) => !node.visible());
    let rendered: HTMLCanvasElement;
    for (const transformer of transformers) transformer.hide();
    for (const background of backgrounds) background.show();
    try {
        rendered = withExactRegions(() => stage.toCanvas({ pixelRatio: scale }));
    } finally {
        for (const transformer of transformers) transformer.show();
        for (const background of backgrounds) background.hide();
    }

    const target = createCanvas(size.w, size.h);
    const context = target.getContext("2d");
    if (!context) throw new Error(CANVAS_UNAVAILABLE);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    context.drawImage(rendered, 0, 0, size.w, size.h);

    const blob = await encodePng(target);
    if (!blob) throw new Error(ENCODE_FAILED);
    return new Uint8Array(await blob.arrayBuffer());
}
