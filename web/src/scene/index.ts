// The annotation scene as the overlay view plugs it in.

import type { ScenePlugin } from "../overlay/plugins";
import { AnnotationStage } from "./AnnotationStage";
import { exportAnnotatedPng } from "./exportPng";

export { AnnotationStage } from "./AnnotationStage";
export { exportAnnotatedPng, CANVAS_UNAVAILABLE, ENCODE_FAILED, type ExportStage } from "./exportPng";

export const scenePlugin: ScenePlugin = { AnnotationStage, exportAnnotatedPng };
