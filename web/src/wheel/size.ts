// How big a shape is and how to make it bigger or smaller about its middle. Rotation and the scale
// fields are left alone: the wheel sizes the drawn geometry, the transformer owns the rest.

import type { Annotation, AnnotationPatch } from "../editor/annotation";

// A box never shrinks below this many pixels a side, so it stays visible and can be grown back.
export const MIN_BOX_SIDE = 4;

export interface ShapeSize {
    width: number;
    height: number;
}

interface Bounds {
    minX: number;
    minY: number;
    maxX: number;
    maxY: number;
}

function pointBounds(points: readonly number[]): Bounds {
    const bounds = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
    for (let i = 0; i + 1 < points.length; i += 2) {
        bounds.minX = Math.min(bounds.minX, points[i]);
        bounds.maxX = Math.max(bounds.maxX, points[i]);
        bounds.minY = Math.min(bounds.minY, points[i + 1]);
        bounds.maxY = Math.max(bounds.maxY, points[i + 1]);
    }
    return bounds;
}

function hasPoints(shape: Annotation): shape is Annotation & { points: number[] } {
    return shape.points !== undefined && shape.points.length >= 2;
}

// Width and height of a shape's points' bounding box, or of its box.
export function annotationSize(shape: Annotation): ShapeSize {
    if (hasPoints(shape)) {
        const { minX, minY, maxX, maxY } = pointBounds(shape.points);
        return { width: maxX - minX, height: maxY - minY };
    }
    return { width: Math.abs(shape.w ?? 0), height: Math.abs(shape.h ?? 0) };
}

// The partial record that scales a point or box shape by factor about the middle of its bounds.
// Points move away from the middle of their bounding box; a box keeps its centre and at least
// MIN_BOX_SIDE per side. Shapes with neither points nor a box give an empty patch.
export function scaleAnnotation(shape: Annotation, factor: number): AnnotationPatch {
    if (hasPoints(shape)) {
        const { minX, minY, maxX, maxY } = pointBounds(shape.points);
        const cx = (minX + maxX) / 2;
        const cy = (minY + maxY) / 2;
        // A trailing odd number is no point: it is kept as it is.
        const points = shape.points.map((value, i) => {
            if (i + 1 >= shape.points.length && i % 2 === 0) return value;
            return i % 2 === 0 ? cx + (value - cx) * factor : cy + (value - cy) * factor;
        });
        return { points };
    }
    if (shape.w === undefined && shape.h === undefined) return {};
    const w = shape.w ?? 0;
    const h = shape.h ?? 0;
    const newW = Math.max(MIN_BOX_SIDE, w * factor);
    const newH = Math.max(MIN_BOX_SIDE, h * factor);
    return { x: shape.x + (w - newW) / 2, y: shape.y + (h - newH) / 2, w: newW, h: newH };
}
