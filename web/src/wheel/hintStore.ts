// The hint the wheel shows beside the pointer: one per page, read by the hint layer.

import type { AnnotationType } from "../editor/annotation";
import { createExternalStore, type ExternalStore } from "../editor/externalStore";

export interface WheelHint {
    // The pointer in the overlay's client coordinates.
    x: number;
    y: number;
    // The adjusted shape's type, or the current tool's id.
    kind: AnnotationType;
    stroke: number;
    strength: number;
    fontSize: number;
    color: string;
    // The value chip's text.
    label: string;
}

export interface WheelHintState {
    hint: WheelHint | null;
}

export type WheelHintStore = ExternalStore<WheelHintState>;

export function createWheelHintStore(): WheelHintStore {
    return createExternalStore<WheelHintState>({ hint: null });
}

export const wheelHintStore: WheelHintStore = createWheelHintStore();
