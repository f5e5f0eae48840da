// One annotation as Konva nodes, from the drawing rules of nodes.ts.

import { memo } from "react";
import { Arrow, Circle, Ellipse, Group, Line, Rect, Text } from "react-konva";
import type { Annotation } from "../editor/annotation";
import type { Point } from "../geometry";
import { FilterRegion } from "./FilterRegion";
import { shapeNode, type NodeHandlers } from "./nodes";

export interface AnnotationNodeProps {
    annotation: Annotation;
    annotations: readonly Annotation[];
    selection: Point;
    scale: number;
    frame: HTMLCanvasElement;
    handlers: NodeHandlers;
    // The shape is being drawn or the selection dragged: its pixels change with every pointer move.
    moving?: boolean;
}

// Memoised: a shape whose record, list, selection origin, scale and handlers are unchanged keeps
// its nodes untouched while the draft beside it is redrawn.
export const AnnotationNode = memo(function AnnotationNode({
    annotation,
    annotations,
    selection,
    scale,
    frame,
    handlers,
    moving,
}: AnnotationNodeProps) {
    const node = shapeNode(annotation, annotations);
    switch (node.kind) {
        case "line":
            return <Line {...node.props} {...handlers} />;
        case "arrow":
            return <Arrow {...node.props} {...handlers} />;
        case "rect":
            return <Rect {...node.props} {...handlers} />;
        case "ellipse":
            return <Ellipse {...node.props} {...handlers} />;
        case "text":
            return <Text {...node.props} {...handlers} />;
        case "step":
            return (
                <Group {...node.props} {...handlers}>
                    <Circle {...node.circle} />
                    <Text {...node.label} />
                </Group>
            );
        case "region":
            return (
                <FilterRegion
                    annotation={annotation}
                    selection={selection}
                    scale={scale}
                    frame={frame}
                    handlers={handlers}
                    moving={moving}
                />
            );
    }
});
