// The hint centred on the pointer: the preview on a glass tile, the value on a chip under it. The
// pointer goes through it, so the wheel keeps reaching the overlay below. It is centred by a flex box
// of no size at the pointer, which its content overflows evenly, rather than by a transform: the
// glass shows the frosted screen fixed to the window, which the browser draws relative to the box
// instead inside a transformed one.

import type { WheelHint } from "./hintStore";
import { WheelHintPreview } from "./WheelHintPreview";

export function WheelHintBubble({ hint }: { hint: WheelHint }) {
    return (
        <div
            data-testid="wheel-hint"
            className="pointer-events-none absolute flex h-0 w-0 flex-col items-center justify-center gap-1.5"
            style={{ left: hint.x, top: hint.y }}
        >
            <div className="glass shrink-0 rounded-[18px] p-2.5">
                <WheelHintPreview hint={hint} />
            </div>
            <div
                data-testid="wheel-hint-label"
                className="glass-chip shrink-0 rounded-full px-2.5 py-0.5 text-[11px] font-semibold whitespace-nowrap text-white tabular-nums"
            >
                {hint.label}
            </div>
        </div>
    );
}
