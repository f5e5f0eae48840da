// Where a blur or pixelate region takes its pixels from. A region shows the frozen frame under it,
// filtered: it crops the frame to its own box plus a margin, so that a blur has real neighbouring
// pixels at the box's sides, and clips the margin away again.

import { DEFAULT_STRENGTH } from "../editor/store";
import type { Annotation } from "../editor/annotation";
import type { Point } from "../geometry";

export type RegionFilter = "blur" | "pixelate";

export interface CropRect {
    x: number;
    y: number;
    width: number;
    height: number;
}

export interface FilterRegionLayout {
    filter: RegionFilter;
    // The box's top-left corner relative to the selection, whichever way it was dragged, and its
    // size (never below one pixel, so the clip and the cache always have an area).
    left: number;
    top: number;
    width: number;
    height: number;
    strength: number;
    margin: number;
    // The frame image, in the box's unrotated coordinates (origin at left, top), CSS pixels.
    image: CropRect;
    // The same image's source rectangle in frame pixels.
    crop: CropRect;
    // Konva's filter parameter: the blur radius in CSS pixels, or the block size that Konva
    // multiplies by the cache's pixel ratio once more.
    blurRadius: number;
    pixelSize: number;
}

// The axis-aligned extent, relative to the box's corner, of the box turned by its rotation about
// that corner. An unrotated box is its own extent; a rotated one needs the frame under its whole
// turned outline, which the clip then trims to the box.
function rotatedExtent(width: number, height: number, degrees: number): CropRect {
    if (degrees % 360 === 0) return { x: 0, y: 0, width, height };
    const angle = (degrees * Math.PI) / 180;
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    const corners = [
        [0, 0],
        [width, 0],
        [width, height],
        [0, height],
    ].map(([x, y]) => ({ x: x * cos - y * sin, y: x * sin + y * cos }));
    const xs = corners.map((corner) => corner.x);
    const ys = corners.map((corner) => corner.y);
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

export function filterRegionLayout(annotation: Annotation, selection: Point, scale: number): FilterRegionLayout {
    const w = annotation.w ?? 0;
    const h = annotation.h ?? 0;
    const left = w < 0 ? annotation.x + w : annotation.x;
    const top = h < 0 ? annotation.y + h : annotation.y;
    const width = Math.max(1, Math.abs(w));
    const height = Math.max(1, Math.abs(h));
    const strength = annotation.strength ?? DEFAULT_STRENGTH;
    const filter: RegionFilter = annotation.type === "pixelate" ? "pixelate" : "blur";
    const margin = filter === "blur" ? 2 * strength : 0;
    const extent = rotatedExtent(width, height, annotation.rotation);
    const image = {
        x: extent.x - margin,
        y: extent.y - margin,
        width: extent.width + 2 * margin,
        height: extent.height + 2 * margin,
    };
    return {
        filter,
        left,
        top,
        width,
        height,
        strength,
        margin,
        image,
        crop: {
            x: (selection.x + left + image.x) * scale,
            y: (selection.y + top + image.y) * scale,
            width: image.width * scale,
            height: image.height * scale,
        },
        blurRadius: strength,
        // Math.round takes halves up, as the block size wants.
        pixelSize: Math.max(2, Math.round(strength * scale)),
    };
}

// Everything the cached, filtered bitmap depends on: a change of any of these re-rasterises it,
// and nothing else does, so redraws reuse the filtered pixels.
export function regionCacheKey(layout: FilterRegionLayout, scale: number): string {
    const { crop, image } = layout;
    return [layout.filter, layout.strength, scale, crop.x, crop.y, crop.width, crop.height, image.x, image.y].join(" ");
}

// A blur's pixels change smoothly, so while a region's pixels change with every pointer move (it
// is being drawn, or the selection dragged) it is blurred on a coarser bitmap, with a few pixels to
// the blur's radius, and stretched to the region's size: it looks the same at a fraction of the
// cost (the blur's cost grows with the bitmap's area). At rest, and in an export, the region is
// blurred at the frame's resolution. Pixelate is cheap by comparison, and its blocks would lose
// their sharp edges when stretched, so it keeps the frame's resolution throughout.
const COARSE_BLUR_RADIUS = 4;
const COARSE_MAX_REDUCTION = 4;

export function coarsePixelRatio(layout: FilterRegionLayout, scale: number): number {
    if (layout.filter !== "blur") return scale;
    return Math.min(scale, Math.max(scale / COARSE_MAX_REDUCTION, COARSE_BLUR_RADIUS / layout.blurRadius));
}
