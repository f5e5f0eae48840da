// A blur or pixelate shape: the frozen frame under its box, filtered once into Konva's node cache
// and redrawn from there, over a black underlay where the frame has no pixels (beyond the monitor's
// edge).

import Konva from "konva";
import { useLayoutEffect, useMemo, useRef } from "react";
import { Group, Image, Rect } from "react-konva";
import { errorText } from "../bridge/errorText";
import type { Annotation } from "../editor/annotation";
import type { Point } from "../geometry";
import { logError } from "../shell";
import { coarsePixelRatio, filterRegionLayout, regionCacheKey } from "./filterRegion";
import type { NodeHandlers } from "./nodes";
import { RegionCache } from "./regionCache";

// One array each for the life of the page: a new filters array makes Konva run the filter again.
const blurFilters = [Konva.Filters.Blur];
const pixelateFilters = [Konva.Filters.Pixelate];

export interface FilterRegionProps {
    annotation: Annotation;
    selection: Point;
    scale: number;
    frame: HTMLCanvasElement;
    handlers: NodeHandlers;
    // The region is being drawn or the selection dragged: its bitmap changes with every pointer move.
    moving?: boolean;
}

// Making the bitmap asks Konva for another draw of the layer, which is drawing already.
function withoutAutoDraw(run: () => void): void {
    const enabled = Konva.autoDrawEnabled;
    Konva.autoDrawEnabled = false;
    try {
        run();
    } finally {
        Konva.autoDrawEnabled = enabled;
    }
}

export function FilterRegion({ annotation, selection, scale, frame, handlers, moving = false }: FilterRegionProps) {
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

    // The bitmap is made right before the layer draws (see regionCache.ts).
    const cacheRef = useRef<RegionCache | null>(null);
    useLayoutEffect(() => {
        const node = imageRef.current;
        const layer = node?.getLayer();
        if (!node || !layer) return;
        const cache = new RegionCache(node);
        cacheRef.current = cache;
        const refresh = () =>
            withoutAutoDraw(() => {
                try {
                    cache.refresh();
                } catch (error) {
                    logError(`filter region failed: ${errorText(error)}`);
                }
            });
        layer.on("beforeDraw", refresh);
        return () => {
            layer.off("beforeDraw", refresh);
            cacheRef.current = null;
        };
    }, []);

    // The filter runs on the cached bitmap, at the frame's own resolution once the region is at
    // rest. The key holds every other input of the bitmap.
    const cacheKey = regionCacheKey(layout, scale);
    const pixelRatio = moving ? coarsePixelRatio(layout, scale) : scale;
    useLayoutEffect(() => {
        if (cacheRef.current?.want({ key: cacheKey, source: frame, pixelRatio, exactRatio: scale })) {
            imageRef.current?.getLayer()?.batchDraw();
        }
    }, [cacheKey, frame, pixelRatio, scale]);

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
