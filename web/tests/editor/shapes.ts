import type { Annotation, AnnotationType } from "../../src/editor/annotation";

// A shape as the scene would add it, with only what a test cares about spelled out.
export function shape(id: string, type: AnnotationType = "rect", extra: Partial<Annotation> = {}): Annotation {
    return { id, type, color: "#FF3B30", stroke: 4, x: 0, y: 0, rotation: 0, scaleX: 1, scaleY: 1, ...extra };
}
