// A blur or pixelate shape: the frozen frame under its box, filtered once into Konva's node cache
// and redrawn from there, over a black underlay where the frame has no pixels (beyond the monitor's
// edge).

import Konva from "konva";
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { Group, Image, Rect } from "react-konva";
import type { Annotation } from "../editor/annotation";
import type { Point } from "../overlay/geometry";
import { filterRegionLayout, regionCacheKey } from "./filterRegion";
import type { NodeHandlers } from "./AnnotationNode";

// One array each for the life of the page: a new filters array makes Konva run the filter again.
const blurFilters = [Konva.Filters.Blur];
const pixelateFilters = [Konva.Filters.Pixelate];

export interface FilterRegionProps {
    annotation: Annotation;
    selection: Point;
    scale: number;
    frame: HTMLCanvasElement;
    handlers: NodeHandlers;
}

export function FilterRegion({ annotation, selection, scale, frame, handlers }: FilterRegionProps) {
    const layout = useMemo(() => filterRegionLayout(annotation, selection, scale), [annotation, selection, scale]);
    const groupRef = useRef<Konva.Group>(null);
    const imageRef = useRef<Konva.Image>(null);
    const { width, height, image, crop } = layout;

    // The transformer frames a node by its children's extent, which here includes the blur margin
    // that the clip hides; the region's own box is what the user sees and resizes.
    useLayoutEffect(() => {
        const group = groupRef.current;
        if (!group) return;
        const measure = Konva.Group.prototype.getClientRect;
        group.getClientRect = function (config) {
            return config?.skipTransform ? { x: 0, y: 0, width, height } : measure.call(this, config);
        };
    }, [width, height]);

    const cacheKey = regionCacheKey(layout, scale);
    useEffect(() => {
        const node = imageRef.current;
        if (!node) return;
        // The filter runs on the cached bitmap, at the frame's own resolution.
        node.cache({ pixelRatio: scale });
        node.getLayer()?.batchDraw();
        // The key holds every input of the bitmap.
    }, [cacheKey, frame]);

    return (
        <Group
            ref={groupRef}
            {...handlers}
            x={layout.left}
            y={layout.top}
            rotation={annotation.rotation}
            scaleX={annotation.scaleX}
            scaleY={annotation.scaleY}
            clipX={0}
            clipY={0}
            clipWidth={width}
            clipHeight={height}
        >
            <Rect x={0} y={0} width={width} height={height} fill="#000" />
            {/* Turned back by the region's rotation, so the frame's pixels line up with the
                background whatever the box's angle. */}
            <Group rotation={-annotation.rotation}>
                <Image
                    ref={imageRef}
                    image={frame}
                    x={image.x}
                    y={image.y}
                    width={image.width}
                    height={image.height}
                    cropX={crop.x}
                    cropY={crop.y}
                    cropWidth={crop.width}
                    cropHeight={crop.height}
                    filters={layout.filter === "blur" ? blurFilters : pixelateFilters}
                    blurRadius={layout.blurRadius}
                    pixelSize={layout.pixelSize}
                />
            </Group>
        </Group>
    );
}
