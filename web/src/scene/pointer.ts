// What the scene does with the pointer and with the transformer's gestures, as plain functions of
// the tool, the press and the node's new place: the component only forwards Konva's events here
// and hands the results to the store.

import {
    isBoxType,
    isDrawTool,
    newAnnotationId,
    type Annotation,
    type AnnotationPatch,
    type ToolId,
} from "../editor/annotation";
import { startDraft } from "../editor/draft";
import type { Point } from "../geometry";
import { filterRegionLayout } from "./filterRegion";

// What the store gives a new shape.
export interface PenState {
    color: string;
    stroke: number;
    strength: number;
}

export type StagePress =
    | { kind: "none" }
    // The select tool pressed beside every shape: nothing stays selected.
    | { kind: "deselect" }
    | { kind: "text"; point: Point }
    | { kind: "step"; shape: Annotation }
    | { kind: "draft"; draft: Annotation };

// A press that reached the stage, at a stage position (null when Konva has none). onBackground:
// the press hit the empty stage or the frame behind the shapes, not a shape or the transformer.
export function stagePress(
    tool: ToolId | null,
    point: Point | null,
    onBackground: boolean,
    pen: PenState,
    newId: () => string = newAnnotationId,
): StagePress {
    if (tool === null || point === null) return { kind: "none" };
    if (tool === "select") return onBackground ? { kind: "deselect" } : { kind: "none" };
    if (tool === "text") return { kind: "text", point };
    if (tool === "step") {
        return {
            kind: "step",
            shape: {
                id: newId(),
                type: "step",
                color: pen.color,
                stroke: pen.stroke,
                x: point.x,
                y: point.y,
                rotation: 0,
                scaleX: 1,
                scaleY: 1,
            },
        };
    }
    if (isDrawTool(tool)) {
        // Only the pen's fields: the caller may pass the whole store state.
        const base = { id: newId(), color: pen.color, stroke: pen.stroke, strength: pen.strength };
        return { kind: "draft", draft: startDraft(tool, point, base) };
    }
    return { kind: "none" };
}

// With no tool the stage lets the pointer through to the overlay, which moves and resizes the
// selection.
export function stageTakesPointer(tool: ToolId | null): boolean {
    return tool !== null;
}

export function stageCursor(tool: ToolId | null): "default" | "text" | "crosshair" {
    if (tool === null || tool === "select") return "default";
    return tool === "text" ? "text" : "crosshair";
}

// Where the scene placed a shape's node. A blur or pixelate region stands at its box's top-left
// corner, which is not the shape's origin when the box was turned inside out by a transform.
export function nodeOrigin(annotation: Annotation): Point {
    if (annotation.type === "blur" || annotation.type === "pixelate") {
        const layout = filterRegionLayout(annotation, { x: 0, y: 0 }, 1);
        return { x: layout.left, y: layout.top };
    }
    return { x: annotation.x, y: annotation.y };
}

// A shape dragged with the select tool: its origin follows the node.
export function dragEndPatch(annotation: Annotation, node: Point): AnnotationPatch {
    const origin = nodeOrigin(annotation);
    return { x: annotation.x + node.x - origin.x, y: annotation.y + node.y - origin.y };
}

export interface NodeTransform {
    x: number;
    y: number;
    rotation: number;
    scaleX: number;
    scaleY: number;
}

export interface TransformEnd {
    patch: AnnotationPatch;
    // The node's scale goes back to 1 before the store redraws it: a box keeps its stroke width
    // and takes the scale into its size instead.
    resetScale: boolean;
}

export function transformEndPatch(annotation: Annotation, node: NodeTransform): TransformEnd {
    const { x, y, rotation, scaleX, scaleY } = node;
    if (!isBoxType(annotation.type)) {
        return { patch: { x, y, rotation, scaleX, scaleY }, resetScale: false };
    }
    let w = annotation.w ?? 0;
    let h = annotation.h ?? 0;
    if (annotation.type === "blur" || annotation.type === "pixelate") {
        // The region's node is drawn at its box's corner with the box's size, so the scale applies
        // to that box and the node's place becomes the shape's origin.
        const layout = filterRegionLayout(annotation, { x: 0, y: 0 }, 1);
        w = layout.width;
        h = layout.height;
    }
    return { patch: { x, y, w: w * scaleX, h: h * scaleY, rotation }, resetScale: true };
}
