// How each annotation type is drawn: the Konva node and its properties, derived from the shape alone
// (and, for a step marker, from its place among the other markers). Kept free of React and of a
// canvas so that the drawing rules can be checked without one.

import type { ArrowConfig } from "konva/lib/shapes/Arrow";
import type { CircleConfig } from "konva/lib/shapes/Circle";
import type { EllipseConfig } from "konva/lib/shapes/Ellipse";
import type { LineConfig } from "konva/lib/shapes/Line";
import type { RectConfig } from "konva/lib/shapes/Rect";
import type { TextConfig } from "konva/lib/shapes/Text";
import type { KonvaEventObject, NodeConfig } from "konva/lib/Node";
import { fontSizeForStroke, stepNumber, stepRadius, type Annotation } from "../editor/annotation";

// The scene's Image node of the frame under the selection.
export const BACKGROUND_NAME = "background";

export const TEXT_FONT_FAMILY = "-apple-system, Segoe UI, Roboto, sans-serif";
export const DEFAULT_TEXT_SIZE = fontSizeForStroke(4);

// Thin outlines would be hard to pick with the pointer: hits use at least this band.
const MIN_LINE_HIT = 12;
const MIN_BOX_HIT = 14;

// A text in exactly black gets a white halo, every other colour a dark one, so it stays readable on
// the screenshot behind it whatever that shows.
export function textShadowColor(color: string): string {
    return color === "#000000" ? "#fff" : "#000";
}

// The number on a step marker: black on the two light palette colours, white on the others.
export function stepNumberFill(color: string): string {
    return color === "#FFFFFF" || color === "#FFCC00" ? "#000" : "#fff";
}

export function arrowHeadSize(stroke: number): number {
    return 6 + 2.5 * stroke;
}

// What the scene adds to a shape's node: its id (the overlay's hit test finds shapes by it),
// dragging with the select tool and the handlers that write gestures back to the store. The draft
// gets none of it and does not listen, so hit tests while drawing look through it.
export interface NodeHandlers {
    id?: string;
    draggable?: boolean;
    listening?: boolean;
    onPointerDown?(event: KonvaEventObject<PointerEvent>): void;
    onDragEnd?(event: KonvaEventObject<DragEvent>): void;
    onTransformEnd?(event: KonvaEventObject<Event>): void;
}

// The node properties every annotation carries from its record.
export type TransformProps = Required<Pick<NodeConfig, "x" | "y" | "rotation" | "scaleX" | "scaleY">>;

export function transformProps(annotation: Annotation): TransformProps {
    return {
        x: annotation.x,
        y: annotation.y,
        rotation: annotation.rotation,
        scaleX: annotation.scaleX,
        scaleY: annotation.scaleY,
    };
}

export type ShapeNode =
    | { kind: "line"; props: LineConfig }
    | { kind: "arrow"; props: ArrowConfig }
    | { kind: "rect"; props: RectConfig }
    | { kind: "ellipse"; props: EllipseConfig }
    | { kind: "text"; props: TextConfig }
    // A group at the shape's origin holding the disc and its number.
    | { kind: "step"; props: NodeConfig; circle: CircleConfig; label: TextConfig }
    // Blur and pixelate draw the frame under them; see filterRegion.ts.
    | { kind: "region"; props: NodeConfig };

// The node of one shape, with its transform; the id, dragging and handlers are the scene's to add.
export function shapeNode(annotation: Annotation, annotations: readonly Annotation[]): ShapeNode {
    const { color, stroke } = annotation;
    const base = transformProps(annotation);
    const stroked = { ...base, stroke: color, strokeWidth: stroke };
    const points = annotation.points ?? [];
    const w = annotation.w ?? 0;
    const h = annotation.h ?? 0;
    switch (annotation.type) {
        case "pen":
            return {
                kind: "line",
                props: {
                    ...stroked,
                    points,
                    tension: 0.4,
                    lineCap: "round",
                    lineJoin: "round",
                    hitStrokeWidth: Math.max(MIN_LINE_HIT, stroke),
                },
            };
        case "marker":
            return {
                kind: "line",
                props: {
                    ...stroked,
                    points,
                    strokeWidth: 4 * stroke,
                    opacity: 0.4,
                    tension: 0.4,
                    lineCap: "round",
                    lineJoin: "round",
                    globalCompositeOperation: "multiply",
                    hitStrokeWidth: 4 * stroke,
                },
            };
        case "line":
            return {
                kind: "line",
                props: { ...stroked, points, lineCap: "round", hitStrokeWidth: Math.max(MIN_LINE_HIT, stroke) },
            };
        case "arrow": {
            const head = arrowHeadSize(stroke);
            return {
                kind: "arrow",
                props: {
                    ...stroked,
                    points,
                    pointerAtBeginning: false,
                    pointerAtEnding: true,
                    pointerLength: head,
                    pointerWidth: head,
                    fill: color,
                    lineCap: "round",
                    lineJoin: "round",
                    hitStrokeWidth: Math.max(MIN_LINE_HIT, stroke),
                },
            };
        }
        case "rect":
            // No fill, not even in the hit graph, which Konva fills whatever the fill colour: the
            // inside stays part of the screenshot, for the pointer too.
            return {
                kind: "rect",
                props: {
                    ...stroked,
                    fillEnabled: false,
                    width: w,
                    height: h,
                    cornerRadius: 2,
                    hitStrokeWidth: Math.max(MIN_BOX_HIT, stroke),
                },
            };
        case "ellipse":
            // An ellipse is drawn around its centre; the offset puts the shape's origin at its box's
            // corner, as for a rectangle, so both rotate and move alike.
            return {
                kind: "ellipse",
                props: {
                    ...stroked,
                    fillEnabled: false,
                    radiusX: Math.abs(w) / 2,
                    radiusY: Math.abs(h) / 2,
                    offsetX: -w / 2,
                    offsetY: -h / 2,
                    hitStrokeWidth: Math.max(MIN_BOX_HIT, stroke),
                },
            };
        case "text":
            return {
                kind: "text",
                props: {
                    ...base,
                    text: annotation.text ?? "",
                    fontSize: annotation.fontSize ?? DEFAULT_TEXT_SIZE,
                    fontStyle: "600",
                    fontFamily: TEXT_FONT_FAMILY,
                    fill: color,
                    shadowColor: textShadowColor(color),
                    shadowBlur: 2,
                    shadowOpacity: 0.5,
                },
            };
        case "step": {
            const r = stepRadius(stroke);
            return {
                kind: "step",
                props: base,
                circle: {
                    x: 0,
                    y: 0,
                    radius: r,
                    fill: color,
                    stroke: "#fff",
                    strokeWidth: 2,
                    shadowBlur: 3,
                    shadowOpacity: 0.3,
                },
                label: {
                    x: -r,
                    y: -r,
                    width: 2 * r,
                    height: 2 * r,
                    text: String(stepNumber(annotations, annotation.id)),
                    fontSize: 1.1 * r,
                    fontStyle: "bold",
                    fill: stepNumberFill(color),
                    align: "center",
                    verticalAlign: "middle",
                },
            };
        }
        case "blur":
        case "pixelate":
            return { kind: "region", props: base };
    }
}

// Whether a shape blends with what lies under it in the scene's own canvas (a marker multiplies).
// Every other shape paints over it, which looks the same over the page's copy of the frame under
// the scene as over the scene's own background.
export function blendsWithBackground(annotation: Annotation): boolean {
    const operation = shapeNode(annotation, [annotation]).props.globalCompositeOperation;
    return operation !== undefined && operation !== "source-over";
}
