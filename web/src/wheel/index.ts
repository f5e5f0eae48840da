// The wheel adjustment as the overlay view plugs it in: one adjuster for the page's store and hint.

import { annotationStore } from "../editor/store";
import type { WheelPlugin } from "../overlay/plugins";
import { createWheelAdjuster } from "./adjust";
import { wheelHintStore } from "./hintStore";
import { WheelHintLayer } from "./WheelHintLayer";

export { createWheelAdjuster, wheelOutcome, type WheelAdjuster, type WheelInput, type WheelOutcome } from "./adjust";
export { annotationSize, scaleAnnotation } from "./size";
export { createWheelHintStore, wheelHintStore, type WheelHint, type WheelHintStore } from "./hintStore";
export { WheelHintLayer } from "./WheelHintLayer";
export { WheelHintBubble } from "./WheelHintBubble";
export { WheelHintPreview } from "./WheelHintPreview";

const adjuster = createWheelAdjuster({ store: annotationStore, hints: wheelHintStore });

export const wheelPlugin: WheelPlugin = {
    wheelAdjust: adjuster.wheelAdjust,
    WheelHintLayer,
    dispose: adjuster.dispose,
};
