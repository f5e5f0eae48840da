import { useSyncExternalStore } from "react";
import { wheelHintStore, type WheelHintStore } from "./hintStore";
import { WheelHintBubble } from "./WheelHintBubble";

export interface WheelHintLayerProps {
    // The page's hint store unless a test hands in its own.
    store?: WheelHintStore;
}

// The current hint, or nothing; the overlay view keeps this mounted and it re-renders only when the
// hint changes.
export function WheelHintLayer({ store = wheelHintStore }: WheelHintLayerProps) {
    const hint = useSyncExternalStore(store.subscribe, () => store.getState().hint);
    return hint ? <WheelHintBubble hint={hint} /> : null;
}
