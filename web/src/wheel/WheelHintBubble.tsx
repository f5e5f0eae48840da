// The hint centred on the pointer: the preview on a glass tile, the value on a chip under it. The
// pointer goes through it, so the wheel keeps reaching the overlay below.

import type { WheelHint } from "./hintStore";
import { WheelHintPreview } from "./WheelHintPreview";

export function WheelHintBubble({ hint }: { hint: WheelHint }) {
    return (
        <div
            data-testid="wheel-hint"
            className="pointer-events-none absolute flex -translate-x-1/2 -translate-y-1/2 flex-col items-center gap-1.5"
            style={{ left: hint.x, top: hint.y }}
        >
            <div className="glass rounded-[18px] p-2.5">
                <WheelHintPreview hint={hint} />
            </div>
            <div
                data-testid="wheel-hint-label"
                className="glass-chip rounded-full px-2.5 py-0.5 text-[11px] font-semibold whitespace-nowrap text-white tabular-nums"
            >
                {hint.label}
            </div>
        </div>
    );
}
