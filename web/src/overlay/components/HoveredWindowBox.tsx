import type { CssRect } from "../../geometry";
import { placeAt } from "./place";

export interface HoveredWindowBoxProps {
    rect: CssRect;
}

// Window mode's candidate under the pointer: the window a click would pick.
export function HoveredWindowBox({ rect }: HoveredWindowBoxProps) {
    return (
        <div
            data-testid="hovered-window"
            className="pointer-events-none absolute"
            style={{
                ...placeAt(rect),
                background: "rgba(255,255,255,0.15)",
                outline: "2px solid rgba(255,255,255,0.85)",
            }}
        />
    );
}
