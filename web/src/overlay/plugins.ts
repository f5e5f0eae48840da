// What the annotation scene, the chrome beside the selection and the wheel adjustment provide to
// plug into the overlay view. Each is optional: with none of them the view still selects, finishes
// and cancels, and a finish sends no image (the native side crops the frame itself). Types only: the
// page hands the view its plug-ins (main.tsx), a test hands it its own.

import type { ComponentType, Ref } from "react";
import type { CssRect, Point, Size } from "../geometry";

export type FinishAction = "copy" | "save" | "save_as" | "pin";

// The part of a scene stage (Konva) that the hit test needs: the topmost shape at a stage position,
// and each node's id and parent.
export interface HitNode {
    id(): string;
    getParent(): HitNode | null;
}

export interface HitStage {
    getIntersection(pos: Point): HitNode | null;
}

// The scene's stage object as the view uses it: hit tests here, export in the scene's own code.
export type SceneStage = HitStage;

export interface AnnotationStageProps {
    x: number;
    y: number;
    w: number;
    h: number;
    // Frame pixels per CSS pixel.
    scale: number;
    // The whole frozen monitor image.
    frame: HTMLCanvasElement;
    // A click of the text tool, at a point relative to the selection.
    onTextRequest: (point: Point) => void;
    // Hands the view the scene's stage, for hit tests and the export.
    stageRef: Ref<SceneStage | null>;
}

export interface ScenePlugin {
    AnnotationStage: ComponentType<AnnotationStageProps>;
    // Resolves to the PNG of the annotated selection at exactly its size in image pixels.
    exportAnnotatedPng(stage: SceneStage, selection: CssRect, scale: number): Promise<Uint8Array>;
}

export type PanelSide = "right" | "left" | "inside" | "below" | "above";

export interface ChromeLayout {
    tool: { x: number; y: number; side: PanelSide };
    action: { x: number; y: number; side: PanelSide };
    label: Point;
}

export interface OverlayChromeProps {
    layout: ChromeLayout;
    view: Size;
    busy: boolean;
    onAction: (action: FinishAction) => void;
    onClose: () => void;
}

export interface ChromePlugin {
    OverlayChrome: ComponentType<OverlayChromeProps>;
    layoutOverlayChrome(selection: CssRect, palette: Size, actionBar: Size, label: Size, view: Size): ChromeLayout;
    // Estimated sizes of the panels, which the layout places before they are rendered.
    paletteSize: Size;
    actionBarSize: Size;
}

export interface WheelPlugin {
    // The view's wheel handler. hit maps client coordinates to the annotation under them, or null.
    wheelAdjust(enabled: boolean, hit: (x: number, y: number) => string | null): (event: WheelEvent) => void;
    WheelHintLayer: ComponentType;
    // Called when the view goes away, so no hint timer outlives it.
    dispose?(): void;
}

export interface OverlayPlugins {
    scene: ScenePlugin | null;
    chrome: ChromePlugin | null;
    wheel: WheelPlugin | null;
}
