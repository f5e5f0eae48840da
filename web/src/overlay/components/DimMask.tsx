import type { CssRect } from "../geometry";
import { placeAt } from "./place";

const DIM = "rgba(0,0,0,0.35)";

export interface DimMaskProps {
    selection: CssRect | null;
}

// Darkens the frozen frame. With a selection, a box at its place casts a shadow far wider than any
// screen, so everything but the selection is dimmed by one element without cutting holes.
export function DimMask({ selection }: DimMaskProps) {
    if (!selection) {
        return <div data-testid="dim-mask" className="pointer-events-none absolute inset-0" style={{ background: DIM }} />;
    }
    return (
        <div
            data-testid="dim-mask"
            className="pointer-events-none absolute"
            style={{
                ...placeAt(selection),
                boxShadow: `0 0 0 100000px ${DIM}`,
            }}
        />
    );
}
