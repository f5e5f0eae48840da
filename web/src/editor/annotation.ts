// The annotation record, the tool table and the small numeric rules that the scene, the chrome and
// the wheel share.

export type ToolId =
    "select" | "pen" | "line" | "arrow" | "rect" | "ellipse" | "marker" | "text" | "step" | "blur" | "pixelate";

// A shape's type is the tool that made it; the select tool makes nothing.
export type AnnotationType = Exclude<ToolId, "select">;

// How each type of shape keeps its geometry: a box (w, h), points, a text, or a lone position (a
// step marker). Every type is listed: a new one is a type error here until it says which.
const shapeGeometry = {
    pen: "points",
    line: "points",
    arrow: "points",
    rect: "box",
    ellipse: "box",
    marker: "points",
    text: "text",
    step: "position",
    blur: "box",
    pixelate: "box",
} as const satisfies Record<AnnotationType, "box" | "points" | "text" | "position">;

export type BoxType = { [T in AnnotationType]: (typeof shapeGeometry)[T] extends "box" ? T : never }[AnnotationType];

// One shape. Positions are relative to the selection's top-left corner, so shapes travel with the
// selection. Which optional keys a shape carries depends on its type:
// - strength: the shapes made by dragging (only blur and pixelate use it);
// - w, h: the box types;
// - points: pen, marker, line and arrow, as flat x, y pairs relative to (x, y);
// - text, fontSize: text.
export interface Annotation {
    id: string;
    type: AnnotationType;
    color: string;
    stroke: number;
    strength?: number;
    x: number;
    y: number;
    rotation: number;
    scaleX: number;
    scaleY: number;
    w?: number;
    h?: number;
    points?: number[];
    text?: string;
    fontSize?: number;
}

// What an update may change: everything but the identity and the kind of shape.
export type AnnotationPatch = Partial<Omit<Annotation, "id" | "type">>;

// How a tool acts on the scene: pick and transform shapes, draw by dragging, open the text editor
// on a click, or place a numbered marker on a click.
export type ToolInput = "select" | "drag" | "text-click" | "step-click";

export interface ToolInfo {
    id: ToolId;
    label: string;
    key: string;
    // lucide icon name
    icon: string;
    input: ToolInput;
}

// Every tool, in palette order: a new tool is a type error here until it has its entry.
const toolTable = {
    select: { label: "Move area / select shapes", key: "V", icon: "mouse-pointer-2", input: "select" },
    pen: { label: "Pen", key: "P", icon: "pencil", input: "drag" },
    line: { label: "Line", key: "L", icon: "minus", input: "drag" },
    arrow: { label: "Arrow", key: "A", icon: "arrow-up-right", input: "drag" },
    rect: { label: "Rectangle", key: "R", icon: "square", input: "drag" },
    ellipse: { label: "Ellipse", key: "E", icon: "circle", input: "drag" },
    marker: { label: "Marker", key: "M", icon: "highlighter", input: "drag" },
    text: { label: "Text", key: "T", icon: "type", input: "text-click" },
    step: { label: "Step number", key: "N", icon: "list-ordered", input: "step-click" },
    blur: { label: "Blur", key: "B", icon: "droplet", input: "drag" },
    pixelate: { label: "Pixelate", key: "X", icon: "grid-3x3", input: "drag" },
} as const satisfies Record<ToolId, Omit<ToolInfo, "id">>;

// The tools drawn by dragging, as the tool table says.
export type DrawTool = { [T in ToolId]: (typeof toolTable)[T]["input"] extends "drag" ? T : never }[ToolId];

// Palette order.
export const tools: readonly ToolInfo[] = (Object.keys(toolTable) as ToolId[]).map((id) => ({ id, ...toolTable[id] }));

// Lower-case shortcut letter → tool.
export const toolByKey: Readonly<Record<string, ToolId>> = Object.fromEntries(
    tools.map((tool) => [tool.key.toLowerCase(), tool.id]),
);

export const drawTools: readonly DrawTool[] = tools
    .filter((tool) => tool.input === "drag")
    .map((tool) => tool.id as DrawTool);

// The types that carry w and h.
export function isBoxType(type: string): type is BoxType {
    return Object.hasOwn(shapeGeometry, type) && shapeGeometry[type as AnnotationType] === "box";
}

export function isDrawTool(tool: string | null): tool is DrawTool {
    return tool !== null && (drawTools as readonly string[]).includes(tool);
}

// The first is the colour of last resort.
export const paletteColors: readonly string[] = [
    "#FF3B30",
    "#FF9500",
    "#FFCC00",
    "#34C759",
    "#0A84FF",
    "#7702FF",
    "#FFFFFF",
    "#000000",
];

export const FALLBACK_COLOR = paletteColors[0];

export interface StrokePreset {
    label: string;
    value: number;
}

export const strokePresets: readonly StrokePreset[] = [
    { label: "S", value: 2 },
    { label: "M", value: 4 },
    { label: "L", value: 8 },
];

// Text size follows the stroke so one control sizes every kind of shape; halves go up.
export function fontSizeForStroke(stroke: number): number {
    return Math.round(10 + 3 * stroke);
}

// Radius of a step marker; not rounded.
export function stepRadius(stroke: number): number {
    return 10 + 1.5 * stroke;
}

// The number a step marker shows: its position among the step markers of the list, counted from 1;
// 0 when no step marker has that id. Numbers are derived, never stored, so removing a marker
// renumbers the ones after it.
export function stepNumber(annotations: readonly Annotation[], id: string): number {
    let count = 0;
    for (const annotation of annotations) {
        if (annotation.type !== "step") continue;
        count += 1;
        if (annotation.id === id) return count;
    }
    return 0;
}

let idCounter = 0;

// Unique within the page: the counter alone would be, and the time makes ids from two overlays (two
// pages with their own counters) unlikely to meet in a log.
export function newAnnotationId(): string {
    idCounter += 1;
    return `a${Date.now().toString(36)}${idCounter}`;
}
